/*
 * Reduces the differently shaped membership replies of three services to one small record. The
 * normalize functions gather the objects where a service may keep its fields, read numbers through
 * json_u64, and for NetEase and QQ Music also search label texts collected from the reply. They
 * test the highest level first and hand the outcome to membership_json. Missing or oddly typed
 * members read as 0, so absent data leads towards "none" instead of an error. The functions share
 * no mutable state.
 */
#include "accounts/membership.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/json_pick.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

using json = nlohmann::json;

// Plain substring search, case-sensitive: callers pass text already in lower case, and "vip" is
// also found within "svip".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

// Joins the labels with a space so that a search word cannot match across two of them: "sv" and
// "ip" give "sv ip", which does not contain "svip".
std::string label_text(const json& reply) {
  std::vector<std::string> labels;
  collect_vip_labels(reply, labels);
  std::string joined;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined += labels[i];
  }
  return joined;
}

// The first non-zero json_u64 over the objects in order and, within each, the names in order.
std::uint64_t first_nonzero(std::initializer_list<const json*> objects, std::initializer_list<std::string_view> names) {
  // The object order outranks the name order: a non-zero value under the last name in the first
  // object wins over the first name in the second. Zeros are passed over, so an account with
  // vipType 0 and a profile with 11 give 11.
  for (const json* object : objects)
    for (auto name : names)
      if (auto v = member_u64(*object, name)) return v;
  return 0;
}

bool any_nonzero_key(std::initializer_list<const json*> objects, std::initializer_list<std::string_view> names) {
  for (const json* object : objects)
    if (has_nonzero_key(*object, names)) return true;
  return false;
}

// Stands in for a missing membership object. It has no members, so lookups in it read as 0 and the
// object lists need no null pointers.
const json kNull;

}  // namespace

std::string_view vip_level_text(VipLevel level) {
  switch (level) {
    case VipLevel::Svip:
      return "svip";
    case VipLevel::Vip:
      return "vip";
    case VipLevel::None:
      break;
  }
  return "none";
}

MembershipJson membership_json(std::uint64_t vip_type, VipLevel level, std::string_view label) {
  return json{{"vipType", vip_type},
              {"vipLevel", vip_level_text(level)},
              {"isVip", level != VipLevel::None},
              {"isSvip", level == VipLevel::Svip},
              {"vipLabel", label}};
}

// The type decides the reading, so no conversion can throw: "11" and 11 both give 11, while "-1",
// -1, 1.5 and "1.5" give 0.
std::uint64_t json_u64(const json* value) {
  if (!value) return 0;
  switch (value->type()) {
    case json::value_t::string:
      return text::parse_u64(value->get_ref<const std::string&>()).value_or(0);
    case json::value_t::number_unsigned:
      return value->get<std::uint64_t>();
    // A signed integer may still hold a positive value, for instance in JSON built from an int, so
    // only negatives become 0 here.
    case json::value_t::number_integer: {
      auto v = value->get<std::int64_t>();
      return v < 0 ? 0 : static_cast<std::uint64_t>(v);
    }
    case json::value_t::boolean:
      return value->get<bool>() ? 1 : 0;
    default:  // null, arrays, objects, and numbers written with a fraction or exponent
      return 0;
  }
}

std::uint64_t json_u64(const json& value) { return json_u64(&value); }

std::uint64_t member_u64(const json& object, std::string_view name) { return json_u64(member(object, name)); }

bool has_nonzero_key(const json& value, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (member_u64(value, name) != 0) return true;
  return false;
}

void collect_lower_strings(const json& value, std::vector<std::string>& out) {
  // An explicit stack: service replies may nest arbitrarily deep.
  std::vector<const json*> stack{&value};
  while (!stack.empty()) {
    const json* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      const auto& s = v->get_ref<const std::string&>();
      // Labels come in Latin, Greek, Cyrillic or CJK (which has no case): all to_lower covers.
      if (!s.empty()) out.push_back(text::to_lower(s));
    } else if (v->is_array() || v->is_object()) {
      // Pushed back to front so they are visited in order (object members in key order).
      const std::size_t mark = stack.size();
      for (const auto& child : *v) stack.push_back(&child);
      // The stack pops from its end, so the new children are reversed. For ["a", ["b"], "c"] the
      // top is then "a", next the inner array, then "c", and the output is a, b, c.
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
  }
}

void collect_vip_labels(const json& value, std::vector<std::string>& out, int depth) {
  // The reply itself has depth 0, so objects down to depth 4 are examined and deeper ones ignored.
  // This bounds the recursion whatever the reply's nesting.
  if (depth > 4 || !value.is_object()) return;
  for (const auto& [name, child] : value.items()) {
    const std::string lower = text::to_lower(name);
    if (contains_any(lower, {"vip", "svip", "member", "associator", "privilege", "right", "level", "package",
                             "redplus", "label", "title", "type"})) {
      collect_lower_strings(child, out);
    } else if (child.is_object()) {
      // Arrays under a name that does not match are not entered, so objects inside them yield no
      // labels.
      collect_vip_labels(child, out, depth + 1);
    }
  }
}

MembershipJson normalize_netease_vip(const json& profile, const json& account, const json& reply) {
  return normalize_netease_vip_at(profile, account, reply, unix_now_ms());
}

MembershipJson normalize_netease_vip_at(const json& profile, const json& account, const json& reply,
                                        std::uint64_t now_ms) {
  // Membership fields may sit under "data" or at the top level. Without "data" both names refer to
  // the reply, which is then merely searched twice.
  const json* data_member = member(reply, "data");
  const json& data = data_member ? *data_member : reply;

  const json* info = nullptr;
  // The profile's membership object is preferred, then the account's, then the reply's; the first
  // one found ends the search.
  for (const json* holder : {&profile, &account, &reply}) {
    info = first_member(*holder, {"vipInfo", "vipinfo"});
    if (info) break;
  }
  const json& membership = info ? *info : kNull;

  // The order matters to first_nonzero: the account's number is reported before the profile's, and
  // the reply's own come last.
  const std::initializer_list<const json*> objects{&account, &profile, &membership, &reply, &data};
  const std::uint64_t vip_type =
      first_nonzero(objects, {"vipType", "vip_type", "viptype", "musicVipType", "music_vip_type", "musicVipLevel",
                              "music_vip_level", "redVipLevel", "red_vip_level", "blackVipLevel", "black_vip_level",
                              "luxuryVipLevel", "luxury_vip_level", "svipType", "svip_type"});
  const std::string labels = label_text(reply);

  auto result = [&](VipLevel level) {
    std::string_view label = level == VipLevel::Svip  ? kNeteaseLabelSvip
                             : level == VipLevel::Vip ? kNeteaseLabelVip
                                                      : kNeteaseLabelNone;
    return membership_json(vip_type, level, label);
  };

  // Red-plus is checked before the general flags because it alone carries an expiry here. An
  // expired one does not settle the answer: control falls through to the tests below, which may
  // still find another membership.
  if (const json* red = first_member(data, {"redplus", "redPlus"})) {
    const bool active = member_u64(*red, "vipCode") != 0 || member_u64(*red, "vipLevel") != 0 ||
                        has_nonzero_key(*red, {"active", "isActive", "is_active"});
    if (active) {
      const json* expire = first_member(*red, {"expireTime", "expire_time"});
      const std::uint64_t expire_ms = json_u64(expire);
      // No usable expiry means the membership is taken as running.
      if (expire_ms == 0 || expire_ms > now_ms) return result(VipLevel::Svip);
    }
  }

  // The Svip test must precede the Vip test: a label "svip" also contains "vip", and a non-zero
  // svipType also makes vip_type non-zero, so the reverse order would report Vip for both.
  if (any_nonzero_key(objects, {"isSvip", "is_svip", "svip", "svipType", "svip_type"}) ||
      contains_any(labels, {"svip", "supervip", "super_vip", "blackvip", "black_vip", "黑胶svip", "超级会员"}))
    return result(VipLevel::Svip);
  if (vip_type != 0 || any_nonzero_key(objects, {"isVip", "is_vip", "vip", "vipFlag", "vipflag"}) ||
      contains_any(labels, {"vip", "黑胶", "会员"}))
    return result(VipLevel::Vip);
  return result(VipLevel::None);
}

MembershipJson normalize_qq_vip(const json& data, const json& user, const json& reply) {
  const json* info = first_member(data, {"vipInfo", "vipinfo", "vip_info"});
  if (!info) info = first_member(user, {"vipInfo", "vipinfo", "vip_info"});
  const json& membership = info ? *info : kNull;

  const std::initializer_list<const json*> objects{&data, &user, &membership, &reply};
  const std::uint64_t vip_type =
      first_nonzero(objects, {"vipType", "vip_type", "viptype", "vip", "musicVipLevel", "music_vip_level",
                              "greenVipLevel", "green_vip_level", "luxuryVipLevel", "luxury_vip_level"});
  const std::string labels = label_text(reply);

  // A type of 11 is Svip by number alone, while 5 goes on to the flags and labels. A non-zero
  // luxuryVipLevel gives Svip even when the type found first is 1.
  if (vip_type >= 10 ||
      any_nonzero_key(objects, {"isSvip", "is_svip", "svip", "svipType", "svip_type", "superVip", "super_vip",
                                "luxuryVipLevel", "luxury_vip_level"}) ||
      contains_any(labels, {"svip", "supervip", "super_vip", "luxuryvip", "豪华", "超级会员"}))
    return membership_json(vip_type, VipLevel::Svip, kQqLabelSvip);
  if (vip_type != 0 || any_nonzero_key(objects, {"isVip", "is_vip", "isvip", "vip", "vipFlag", "vipflag"}) ||
      contains_any(labels, {"vip", "绿钻", "会员"}))
    return membership_json(vip_type, VipLevel::Vip, kQqLabelVip);
  return membership_json(vip_type, VipLevel::None, kQqLabelNone);
}

MembershipJson normalize_kugou_membership(const json& reply) {
  const MembershipJson none = membership_json(0, VipLevel::None, kKugouLabelNone);
  // An error reply is settled first, so membership fields that come along with an error code are
  // not read.
  if (member_u64(reply, "errno") != 0 || member_u64(reply, "error_code") != 0) return none;
  const json* data_member = member(reply, "data");
  const json& source = data_member ? *data_member : reply;

  const json* remains = member(source, "vipRemains");
  if (!remains) remains = member(source, "vip_remains");
  // A missing count reads as 0 and gives none. Membership needs all three: something remaining, no
  // expiry flag, and a non-zero role.
  if (json_u64(remains) == 0) return none;
  const json* expired = member(source, "isExpiredMember");
  if (!expired) expired = member(source, "is_expired_member");
  if (json_u64(expired) != 0) return none;
  if (member_u64(source, "role") == 0) return none;

  std::uint64_t vip_type = json_u64(first_member(source, {"user_type", "userType", "role"}));
  // Past the checks above the user is a member, so the type must not be 0, which would contradict
  // "isVip". A user_type of 0 becomes 1, while 3 stays 3.
  if (vip_type < 2) vip_type = 1;
  return membership_json(vip_type, VipLevel::Vip, kKugouLabelVip);
}

}  // namespace qb::server
