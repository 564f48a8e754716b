/*
 * Checks how membership replies from Kugou, NetEase and QQ are reduced to one record of type,
 * level, two flags and a label. The first tests cover the shared readers: lenient conversion of a
 * JSON value to an unsigned number, and the search for label strings inside a reply. The service
 * tests then combine types, flags, labels and expiry times, and compare the complete record. Each
 * service has its own rule for which field wins and its own label for "no membership", so the
 * expectations cannot be carried from one table to another.
 */
#include "accounts/membership.hpp"

#include <gtest/gtest.h>

namespace qb::server {
namespace {

using nlohmann::json;

// Throws on malformed text, so a typing mistake in a case fails the test instead of passing as an
// empty value.
json parse(std::string_view text) { return json::parse(text); }

// Both flags are derived from the level, so a case cannot state a contradiction. The type is
// independent of them: type 0 with level "svip" is a valid record, used where a flag or label
// proves the membership but no number was sent.
json record(std::uint64_t vip_type, std::string_view level, std::string_view label) {
  return json{{"vipType", vip_type},
              {"vipLevel", level},
              {"isVip", level != "none"},
              {"isSvip", level == "svip"},
              {"vipLabel", label}};
}

TEST(JsonU64, ReadsOnlyPlainUnsignedIntegers) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  // Strings may carry one plus sign but no blank, minus or fraction. JSON numbers must be integers
  // as parsed: 7.0 and 1e2 are floating-point values to the parser and give 0, and so does
  // 18446744073709551616, which no longer fits 64 bits. True counts as 1; null, arrays and objects
  // count as 0.
  const Case cases[] = {
      {R"("42")", 42},   {R"("+42")", 42},  {R"("-1")", 0},   {R"(" 42")", 0},   {R"("4.0")", 0},
      {R"("")", 0},      {R"("+")", 0},     {R"("-")", 0},    {R"("18446744073709551615")", 18446744073709551615ull},
      {R"("18446744073709551616")", 0},     {"7", 7},         {"-7", 0},         {"7.5", 0},
      {"7.0", 0},        {"1e2", 0},        {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},          {"true", 1},      {"false", 0},      {"null", 0},
      {"[1]", 0},        {R"({"a":1})", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(json_u64(parse(c.value)), c.expected) << c.value;
  EXPECT_EQ(json_u64(nullptr), 0u);
  EXPECT_EQ(member_u64(parse(R"({"a":"3"})"), "a"), 3u);
  EXPECT_EQ(member_u64(parse(R"({"a":"3"})"), "b"), 0u);
  // An array has no named members, so the lookup gives 0 instead of failing.
  EXPECT_EQ(member_u64(parse(R"(["3"])"), "a"), 0u);
  // Zero is judged after conversion: 0 and "0" do not count, and true, read as 1, does. In the
  // next check the unreadable "x" and the missing name count as zero too.
  EXPECT_TRUE(has_nonzero_key(parse(R"({"a":0,"b":"0","c":true})"), {"a", "b", "c"}));
  EXPECT_FALSE(has_nonzero_key(parse(R"({"a":0,"b":"x"})"), {"a", "b", "missing"}));
  EXPECT_FALSE(has_nonzero_key(parse("[1]"), {"0"}));
}

TEST(VipLabels, CollectsLowerCaseStringsUnderMembershipNamesInKeyOrder) {
  std::vector<std::string> out;
  // Objects are walked in byte order of their keys, so VIPLabel comes before zz and "a" before
  // "b", whatever the order in the text. Under a matching name every non-empty string is taken at
  // any depth, whatever the inner names are; the number, the null and the empty string are
  // skipped. Lower-casing reaches beyond ASCII, as the umlauts and Greek letters show.
  collect_vip_labels(parse(R"({
      "zz": {"Title": ["ÄÖÜ ΑΒΓ Straße", "", 5, null, {"b": "SECOND", "a": "FIRST"}]},
      "VIPLabel": "Gold",
      "name": "not collected",
      "list": [{"vip": "arrays under other names are not searched"}],
      "note": "x"
  })"),
                     out);
  EXPECT_EQ(out, (std::vector<std::string>{"gold", "äöü αβγ straße", "first", "second"}));

  // Nested four levels below the reply (under names without any of the words) is searched,
  // five levels is not.
  auto nested = [](int levels) {
    json v = json{{"vipName", "Deep"}};
    // Each turn wraps the value in one more object, so nested(4) puts the object holding vipName
    // four levels below the reply.
    for (int i = 0; i < levels; ++i) v = json{{"x", v}};
    return v;
  };
  out.clear();
  collect_vip_labels(nested(4), out);
  EXPECT_EQ(out, std::vector<std::string>{"deep"});
  out.clear();
  collect_vip_labels(nested(5), out);
  EXPECT_TRUE(out.empty());
}

TEST(VipLabels, ArbitrarilyDeepValuesAreWalkedWithoutRecursion) {
  // The level limit applies only while looking for a matching name; below "label" there is none. A
  // search calling itself once per level would need 200000 stack frames here.
  const int depth = 200000;
  std::string text = R"({"label":)" + std::string(depth, '[') + R"("DEEP")" + std::string(depth, ']') + "}";
  json reply = json::parse(text);
  std::vector<std::string> out;
  collect_vip_labels(reply, out);
  EXPECT_EQ(out, std::vector<std::string>{"deep"});
}

TEST(KugouMembership, NeedsRemainingDaysARoleAndNoExpiry) {
  struct Case {
    const char* reply;
    json expected;
  };
  const json none = record(0, "none", "无 VIP");
  // All conditions must hold: no error code, remaining days, a role and no expiry mark. The type
  // is the user type if one is present, otherwise the role: role 1 with user_type "29" gives 29,
  // role 3 alone gives 3. A user type of 0 is raised to 1, since an active member must not show
  // type 0. Remaining days of "-3" are unreadable as an unsigned number and count as none.
  const Case cases[] = {
      {"null", none},
      {R"({"data":{"vipRemains":30,"role":1}})", record(1, "vip", "酷狗 VIP")},
      {R"({"data":{"vipRemains":30,"role":1,"user_type":"29"}})", record(29, "vip", "酷狗 VIP")},
      {R"({"data":{"vipRemains":30,"role":3}})", record(3, "vip", "酷狗 VIP")},
      {R"({"data":{"vipRemains":30,"role":3,"userType":0}})", record(1, "vip", "酷狗 VIP")},
      {R"({"data":{"vip_remains":"5","role":"1"}})", record(1, "vip", "酷狗 VIP")},
      {R"({"data":{"vipRemains":0,"vip_remains":5,"role":1}})", none},  // the first name present decides
      {R"({"data":{"vipRemains":30,"role":1,"isExpiredMember":true}})", none},
      {R"({"data":{"vipRemains":30,"role":1,"is_expired_member":1}})", none},
      {R"({"errno":20010,"data":{"vipRemains":30,"role":1}})", none},
      {R"({"error_code":"7","data":{"vipRemains":30,"role":1}})", none},
      {R"({"data":{"vipRemains":30,"role":0}})", none},
      {R"({"data":{"vipRemains":"-3","role":1}})", none},
      {R"({"vipRemains":30,"role":2})", record(2, "vip", "酷狗 VIP")},  // read from the reply itself
      {R"({"data":null,"vipRemains":30,"role":2})", none},              // "data" present decides
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_kugou_membership(parse(c.reply)), c.expected) << c.reply;
}

TEST(NeteaseMembership, ReadsTypesFlagsLabelsAndTheRedPlusMembership) {
  // A fixed time in milliseconds keeps the expiry cases independent of the day the tests run: 1000
  // lies behind it, 1800000000000 ahead.
  constexpr std::uint64_t now = 1'700'000'000'000;
  struct Case {
    const char* name;
    // Passed on in this order: profile, account, reply. The text "null" means that part is absent.
    const char* profile;
    const char* account;
    const char* reply;
    json expected;
  };
  // The account is read before the profile, and a zero does not end the search: vipType 0 is
  // passed over for vip_type "7", which beats the profile's 5. "SVIP" contains "VIP", so the
  // higher level has to be recognised first. A running red-plus membership means SVIP; an expired
  // one only loses that claim, so type 11 still gives VIP. An expiry of -5 is unreadable and does
  // not count as expired.
  const Case cases[] = {
      {"nothing", "null", "null", "null", record(0, "none", "无VIP")},
      {"account type", "null", R"({"vipType":11})", "null", record(11, "vip", "VIP")},
      {"account before profile", R"({"vipType":"5"})", R"({"vipType":0,"vip_type":"7"})", "null",
       record(7, "vip", "VIP")},
      {"membership object", R"({"vipinfo":{"redVipLevel":"+6"}})", "null", "null", record(6, "vip", "VIP")},
      {"svip flag in data", "null", "null", R"({"data":{"is_svip":1}})", record(0, "svip", "SVIP")},
      {"vip flag", "null", R"({"vipFlag":true})", "null", record(0, "vip", "VIP")},
      {"package label", "null", "null", R"({"data":{"packages":{"name":"黑胶VIP月卡"}}})", record(0, "vip", "VIP")},
      {"package label svip", "null", "null", R"({"data":{"packages":{"name":"黑胶SVIP"}}})",
       record(0, "svip", "SVIP")},
      {"kelvin sign lowers to k", "null", "null", "{\"title\":\"BLAC\u212A_VIP\"}", record(0, "svip", "SVIP")},
      {"redplus running", "null", "null", R"({"data":{"redplus":{"vipCode":1}}})", record(0, "svip", "SVIP")},
      {"redplus expired", "null", "null", R"({"data":{"redplus":{"vipCode":1,"expireTime":1000}}})",
       record(0, "none", "无VIP")},
      {"redplus future", "null", "null", R"({"data":{"redPlus":{"isActive":1,"expire_time":"1800000000000"}}})",
       record(0, "svip", "SVIP")},
      {"redplus unreadable expiry", "null", "null", R"({"data":{"redplus":{"vipLevel":2,"expireTime":-5}}})",
       record(0, "svip", "SVIP")},
      {"redplus inactive", "null", "null", R"({"data":{"redplus":{"vipCode":0}}})", record(0, "none", "无VIP")},
      {"redplus expired keeps vip", R"({"vipType":11})", "null",
       R"({"data":{"redplus":{"vipCode":1,"expireTime":"1000"}}})", record(11, "vip", "VIP")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_netease_vip_at(parse(c.profile), parse(c.account), parse(c.reply), now), c.expected)
        << c.name;
  // With the real clock: year 2100 is still ahead, 1970 long gone.
  EXPECT_EQ(normalize_netease_vip(json(), json(),
                                  parse(R"({"data":{"redplus":{"vipCode":1,"expireTime":4102444800000}}})")),
            record(0, "svip", "SVIP"));
  EXPECT_EQ(normalize_netease_vip(json(), json(), parse(R"({"data":{"redplus":{"vipCode":1,"expireTime":1000}}})")),
            record(0, "none", "无VIP"));
}

TEST(QqMembership, ReadsTypesFlagsAndLabels) {
  struct Case {
    const char* data;
    const char* user;
    const char* reply;
    json expected;
  };
  // Here the number can decide the level: type 12 gives SVIP, type 3 only VIP. A vipInfo that is
  // present but null in the first argument hides the user's vipinfo, so nothing is found. The
  // label 豪华绿钻 contains 绿钻, so the longer word must be tested before the shorter one. Without a
  // membership the label is empty, unlike the other two services.
  const Case cases[] = {
      {"null", "null", "null", record(0, "none", "")},
      {R"({"vip_info":{"vipType":"12"}})", "null", "null", record(12, "svip", "SVIP")},
      {"null", R"({"isvip":1})", "null", record(0, "vip", "VIP")},
      {"null", R"({"vipinfo":{"greenVipLevel":3}})", "null", record(3, "vip", "VIP")},
      {R"({"vipInfo":null})", R"({"vipinfo":{"greenVipLevel":3}})", "null", record(0, "none", "")},
      {"null", "null", R"({"data":{"iconTitle":"豪华绿钻"}})", record(0, "svip", "SVIP")},
      {"null", "null", R"({"data":{"iconTitle":"绿钻"}})", record(0, "vip", "VIP")},
      {R"({"super_vip":"1"})", "null", "null", record(0, "svip", "SVIP")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_qq_vip(parse(c.data), parse(c.user), parse(c.reply)), c.expected)
        << c.data << " " << c.user << " " << c.reply;
}

}  // namespace
}  // namespace qb::server
