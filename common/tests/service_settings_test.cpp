/*
 * Checks the table of service endpoints and constants: its built-in defaults, overrides read from
 * JSON text, and the refusal of mistakes. Values are looked up by name through a getter for their
 * type. A bad document is returned as an error text, whereas asking the code's own getter for an
 * unknown endpoint throws.
 */
#include "quillbeat/common/service_settings.hpp"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(ServiceSettings, DefaultsCarryTheStatedValues) {
  ServiceSettings s;
  EXPECT_EQ(s.endpoint("netease_web"), "https://music.163.com");
  EXPECT_EQ(s.endpoint_host("qq_signed"), "u.y.qq.com");
  // The values the services accept.
  for (auto [key, value] : {std::pair{"weapi_preset_key", "0CoJUm6Qyw8W8jud"},
                            {"weapi_iv", "0102030405060708"},
                            {"eapi_key", "e89zgcqt8slpwft8"},
                            {"linuxapi_key", "rFgB&h#%2?^eDg:Q"},
                            {"netease_like_appver", "2.7.1.198277"},
                            {"kugou_tracker_salt", "kgcloudv2"}})
    EXPECT_EQ(s.text(key), value) << key;
  EXPECT_EQ(s.endpoint("qq_push"), "wss://mu.y.qq.com");
  EXPECT_EQ(s.texts("eapi_digest_words"), (std::vector<std::string>{"nobody", "use", "md5forencrypt"}));
  // Long values are checked by length, which catches a truncated or extended literal without
  // repeating it here.
  EXPECT_EQ(s.numbers("qq_sign_mask").size(), 20u);
  EXPECT_EQ(s.text("netease_device_id").size(), 52u);
  EXPECT_EQ(s.text("netease_client_sign").size(), 169u);
  EXPECT_THROW(s.endpoint("nowhere"), std::out_of_range);
}

TEST(ServiceSettings, FileOverridesRolesConstantsAndCaFile) {
  auto s = ServiceSettings::from_json_text(R"({
      "endpoints": {"netease_api": "http://127.0.0.1:18080", "qq_push": "ws://127.0.0.1:9"},
      "constants": {"eapi_key": "0123456789abcdef", "qq_sign_head": [1, 2]},
      "ca_file": "/tmp/extra.pem"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->endpoint("netease_api"), "http://127.0.0.1:18080");
  EXPECT_EQ(s->endpoint("qq_push"), "ws://127.0.0.1:9");
  // Overrides merge by key, so an endpoint the document does not mention keeps its default.
  EXPECT_EQ(s->endpoint("netease_web"), "https://music.163.com");
  EXPECT_EQ(s->text("eapi_key"), "0123456789abcdef");
  // A list is replaced whole, not merged item by item: two numbers given means two numbers held.
  EXPECT_EQ(s->numbers("qq_sign_head"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(s->ca_file(), std::filesystem::path("/tmp/extra.pem"));
}

// An endpoint is a scheme and host with nothing after it, so even a lone trailing slash is
// refused. Constants must keep the type of their default: 5 is no text, and "1" in a number list
// is no number.
TEST(ServiceSettings, MistakesAreErrorsNamingTheKey) {
  struct Case {
    const char* text;
    const char* names;
  } cases[] = {
      {R"({"colour": 1})", "colour"},
      {R"({"endpoints": {"netease_wbe": "http://x"}})", "netease_wbe"},
      {R"({"endpoints": {"netease_web": "http://x/path"}})", "netease_web"},
      {R"({"endpoints": {"netease_web": "http://x/"}})", "netease_web"},
      {R"({"endpoints": {"netease_web": "ftp://x"}})", "netease_web"},
      {R"({"constants": {"eapi_kee": "x"}})", "eapi_kee"},
      {R"({"constants": {"eapi_key": 5}})", "eapi_key"},
      {R"({"constants": {"qq_sign_head": ["1"]}})", "qq_sign_head"},
      {R"([1])", "JSON object"},
      {R"({"endpoints": 1)", "JSON object"},
  };
  for (const auto& c : cases) {
    auto s = ServiceSettings::from_json_text(c.text);
    ASSERT_FALSE(s) << c.text;
    // Searching for the key rather than comparing the whole message leaves the wording free to
    // change.
    EXPECT_NE(s.error().find(c.names), std::string::npos) << c.text << " -> " << s.error();
  }
}

}  // namespace
}  // namespace qb
