/*
 * Reduces the membership replies of three services to one record: type number, level, two flags
 * and a label. Each normalizer first finds the objects that may hold the answer, then reads their
 * members through json_u64, which turns missing or unusable values into 0. The NetEase and QQ ones
 * test for Svip before Vip and also search the lower-cased label words of the reply. The Kugou one
 * instead requires a series of conditions and has no Svip result. Odd reply shapes lead to a lower
 * level rather than an error.
 */
#include "membership.hpp"

#include <algorithm>
#include <chrono>

#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

using json = nlohmann::json;

// Gives a null pointer for a value that is not an object, so callers need not check the shape of a
// reply first. The result points into `value` and is valid only while that lives unchanged.
const json* member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// The order of the names is their priority, and presence alone decides: a first name holding null
// still hides a later name with a real value.
const json* first_member(const json& value, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (const json* m = member(value, name)) return m;
  return nullptr;
}

// Decodes one UTF-8 sequence at s[i]; its length, or 0 when invalid.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
  // inside the string.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` is the smallest code point that needs this length, which rules out overlong forms: C0 AF
  // decodes to 0x2F, below the 0x80 where two bytes begin. Surrogates and values beyond Unicode
  // are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Expects a valid code point and does not check it; unicode_lower passes values that decode_utf8
// has accepted. U+4F1A takes the three-byte branch and becomes E4 BC 9A.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Unicode lower-case mapping for the scripts membership labels come in: Latin (ASCII,
// Latin-1, Extended-A), Greek, Cyrillic and full-width Latin, plus the two characters
// outside them that lower to ASCII letters (KELVIN SIGN, capital I with dot), which are the
// only ones that could change whether an ASCII label word matches. CJK has no case.
char32_t lower_cp(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  // 0xD7 is the multiplication sign, which sits among the capital letters and has no lower case.
  if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    // The pairing rule below would shift 0x130 and 0x138, which are even but are not followed by
    // their lower-case form. The others would come out unchanged anyway.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // The lower case of this letter lies back in Latin-1, not beside it.
    if (c == 0x178) return 0xFF;
    // Capitals in this block mostly have even code points with the small letter next, as 0x104 and
    // 0x105. In these two ranges the capitals are odd, as 0x141 and 0x142.
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return (c % 2 == (odd_upper ? 1u : 0u)) ? c + 1 : c;
  }
  // 0x3A2 is an unassigned gap in the run of Greek capitals.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  if (c == 0x212A) return 'k';
  if (c == 0x212B) return 0xE5;
  return c;
}

// Works on code points, since changing single bytes could damage multi-byte characters. The result
// can differ in length from the input: KELVIN SIGN shrinks from three bytes to one.
std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) {  // keep stray bytes as they are
      out.push_back(s[i]);
      ++i;
      continue;
    }
    // This capital lowers to two code points, which lower_cp cannot return.
    if (cp == 0x130) {
      out += "i\xCC\x87";  // i + COMBINING DOT ABOVE
    } else {
      append_utf8(out, lower_cp(cp));
    }
    i += len;
  }
  return out;
}

// A plain substring search: "vip" is also found inside "svip", so callers must test their svip
// words first.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

std::string label_text(const json& reply) {
  std::vector<std::string> labels;
  collect_vip_labels(reply, labels);
  std::string joined;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // The space keeps neighbouring labels from forming a word together: "s" and "vip" would
    // otherwise read as "svip".
    if (i > 0) joined.push_back(' ');
    joined += labels[i];
  }
  return joined;
}

// The first non-zero json_u64 over the objects in order and, within each, the names in order.
std::uint64_t first_nonzero(std::initializer_list<const json*> objects, std::initializer_list<std::string_view> names) {
  // The objects outrank the names: a non-zero value under the last name in the first object wins
  // over the first name in the second object. The pointers are dereferenced unchecked, so an
  // absent object must be passed as kNull.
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

std::uint64_t unix_now_ms() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A system clock set before 1970 counts as time 0 instead of wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Takes the place of an absent membership object. It has static lifetime, so references and
// pointers to it stay valid.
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
  // Also covers a level value outside the enumerators.
  return "none";
}

// An Svip record has isVip set as well, so a reader interested in paid membership of either kind
// can test isVip alone.
MembershipJson membership_json(std::uint64_t vip_type, VipLevel level, std::string_view label) {
  return json{{"vipType", vip_type},
              {"vipLevel", vip_level_text(level)},
              {"isVip", level != VipLevel::None},
              {"isSvip", level == VipLevel::Svip},
              {"vipLabel", label}};
}

std::uint64_t json_u64(const json* value) {
  if (!value) return 0;
  switch (value->type()) {
    case json::value_t::string:
      return text::parse_u64(value->get_ref<const std::string&>()).value_or(0);
    case json::value_t::number_unsigned:
      return value->get<std::uint64_t>();
    // The JSON parser stores non-negative integers as unsigned, so parsed numbers that arrive here
    // are negative and give 0. A non-negative value can still come from JSON built in code out of
    // signed integers.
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

// The value counts, not the presence of the key: {"isVip": false} and {"isVip": 0} do not match.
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
      if (!s.empty()) out.push_back(unicode_lower(s));
    } else if (v->is_array() || v->is_object()) {
      // Pushed back to front so they are visited in order (object members in key order).
      const std::size_t mark = stack.size();
      for (const auto& child : *v) stack.push_back(&child);
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
  }
}

// Appends to `out` the strings found under member names that contain one of the words. {"data":
// {"vipName": "Gold"}, "list": [{"vip": "x"}]} yields only "gold": a plain object is entered, but
// an array under a name that does not match is not. The depth limit bounds this recursion.
void collect_vip_labels(const json& value, std::vector<std::string>& out, int depth) {
  if (depth > 4 || !value.is_object()) return;
  for (const auto& [name, child] : value.items()) {
    const std::string lower = unicode_lower(name);
    if (contains_any(lower, {"vip", "svip", "member", "associator", "privilege", "right", "level", "package",
                             "redplus", "label", "title", "type"})) {
      // A matching name takes the strings of its whole subtree, however deep, with no further test
      // of the names inside.
      collect_lower_strings(child, out);
    } else if (child.is_object()) {
      collect_vip_labels(child, out, depth + 1);
    }
  }
}

MembershipJson normalize_netease_vip(const json& profile, const json& account, const json& reply) {
  return normalize_netease_vip_at(profile, account, reply, unix_now_ms());
}

MembershipJson normalize_netease_vip_at(const json& profile, const json& account, const json& reply,
                                        std::uint64_t now_ms) {
  const json* data_member = member(reply, "data");
  const json& data = data_member ? *data_member : reply;

  const json* info = nullptr;
  // The profile's object is preferred to the account's, and the account's to the reply's; one
  // holder is tried under both spellings before the next.
  for (const json* holder : {&profile, &account, &reply}) {
    info = first_member(*holder, {"vipInfo", "vipinfo"});
    if (info) break;
  }
  const json& membership = info ? *info : kNull;

  // The order matters to first_nonzero: a type number in the account wins over one in the profile.
  // When the reply has no "data", its last two entries are the same object, which does no harm.
  const std::initializer_list<const json*> objects{&account, &profile, &membership, &reply, &data};
  const std::uint64_t vip_type =
      first_nonzero(objects, {"vipType", "vip_type", "viptype", "musicVipType", "music_vip_type", "musicVipLevel",
                              "music_vip_level", "redVipLevel", "red_vip_level", "blackVipLevel", "black_vip_level",
                              "luxuryVipLevel", "luxury_vip_level", "svipType", "svip_type"});
  const std::string labels = label_text(reply);

  // The type number is reported as found, whatever the level: a member recognised by label alone
  // is Svip or Vip with vipType 0.
  auto result = [&](VipLevel level) {
    std::string_view label = level == VipLevel::Svip  ? kNeteaseLabelSvip
                             : level == VipLevel::Vip ? kNeteaseLabelVip
                                                      : kNeteaseLabelNone;
    return membership_json(vip_type, level, label);
  };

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

  // Must come before the Vip test, since a non-zero svipType also feeds vip_type and a "svip"
  // label contains "vip"; both would otherwise end as Vip.
  if (any_nonzero_key(objects, {"isSvip", "is_svip", "svip", "svipType", "svip_type"}) ||
      contains_any(labels, {"svip", "supervip", "super_vip", "blackvip", "black_vip", "黑胶svip", "超级会员"}))
    return result(VipLevel::Svip);
  if (vip_type != 0 || any_nonzero_key(objects, {"isVip", "is_vip", "vip", "vipFlag", "vipflag"}) ||
      contains_any(labels, {"vip", "黑胶", "会员"}))
    return result(VipLevel::Vip);
  return result(VipLevel::None);
}

MembershipJson normalize_qq_vip(const json& data, const json& user, const json& reply) {
  // Presence in `data` hides the object in `user`; the reply itself is not searched for one.
  const json* info = first_member(data, {"vipInfo", "vipinfo", "vip_info"});
  if (!info) info = first_member(user, {"vipInfo", "vipinfo", "vip_info"});
  const json& membership = info ? *info : kNull;

  const std::initializer_list<const json*> objects{&data, &user, &membership, &reply};
  const std::uint64_t vip_type =
      first_nonzero(objects, {"vipType", "vip_type", "viptype", "vip", "musicVipLevel", "music_vip_level",
                              "greenVipLevel", "green_vip_level", "luxuryVipLevel", "luxury_vip_level"});
  const std::string labels = label_text(reply);

  // A type of 11 is Svip by its number alone, while 9 needs a flag or a label. A luxury level of 3
  // supplies a small type number when no earlier one is found, but its own flag still makes it
  // Svip.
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

// Every condition must hold for a membership: no error code, a non-zero remainder, no expiry mark
// and a non-zero role. Missing remainder or role counts as 0, so a null reply, as after a failed
// request, gives the record of no membership.
MembershipJson normalize_kugou_membership(const json& reply) {
  const MembershipJson none = membership_json(0, VipLevel::None, kKugouLabelNone);
  // Error codes are read from the outer reply, before "data" is opened.
  if (member_u64(reply, "errno") != 0 || member_u64(reply, "error_code") != 0) return none;
  const json* data_member = member(reply, "data");
  const json& source = data_member ? *data_member : reply;

  const json* remains = member(source, "vipRemains");
  if (!remains) remains = member(source, "vip_remains");
  if (json_u64(remains) == 0) return none;
  const json* expired = member(source, "isExpiredMember");
  if (!expired) expired = member(source, "is_expired_member");
  if (json_u64(expired) != 0) return none;
  if (member_u64(source, "role") == 0) return none;

  // The first present name decides, even with value 0: {"user_type": 0, "role": 3} reads 0, which
  // the next line raises to 1, so a running membership does not carry type 0.
  std::uint64_t vip_type = json_u64(first_member(source, {"user_type", "userType", "role"}));
  if (vip_type < 2) vip_type = 1;
  return membership_json(vip_type, VipLevel::Vip, kKugouLabelVip);
}

}  // namespace qb::server
