// The client object: error texts, argument checks, token checks and construction.

#include <gtest/gtest.h>

#include "client/checks.hpp"
#include "music_client/client.hpp"

namespace qb::music {
namespace {

// Callers may show these texts to users, so they are compared word for word, through message() and
// through the stream operator, which must agree.
TEST(MusicClientError, TextsOfEveryCase) {
  using E = MusicClientError;
  // The first case is given an address and a cause, but its message has neither. Other cases, such
  // as an invalid id, do repeat the value they were given.
  const std::vector<std::pair<E, std::string>> cases = {
      {E::request("POST 127.0.0.1:1/eapi/x: refused"), "failed to connect to server"},
      {E::missing_keyword(), "missing required search keyword"},
      {E::missing_id(), "missing required id"},
      {E::invalid_id("x1"), "invalid id format: `x1`"},
      {E::missing_category(), "missing required category"},
      {E::invalid_category("c"), "invalid category id: `c`"},
      {E::missing_refresh_token(), "missing required refresh token"},
      {E::tencent_login_canceled(), "tencent login was canceled by user"},
      {E::tencent_login_failed(), "tencent login failed"},
      {E::tencent_mqtt_login("broker closed"), "tencent mqtt login failed: broker closed"},
      {E::netease_login_status(65535), "unexpected netease login status code: 65535"},
      {E::netease_login_cookies(), "netease login token cookies missing or invalid"},
      {E::netease_qr_code("x"), "failed to generate netease login qrcode: x"},
      {E::tencent_token_field("musicid"), "invalid tencent login token response field: `musicid`"},
      {E::token_platform_mismatch(Platform::Netease, Platform::Tencent),
       "token platform mismatch: expected `netease`, got `tencent` token"},
      {E::token_platform_mismatch(Platform::Tencent, Platform::Netease),
       "token platform mismatch: expected `tencent`, got `netease` token"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
    std::ostringstream out;
    out << error;
    EXPECT_EQ(out.str(), text);
  }
}

TEST(MusicClient, RequireIdAndKeyword) {
  // Blank covers more than an empty text: a missing value, ASCII white space, and the Unicode
  // ideographic and no-break spaces are all refused.
  for (std::optional<std::string_view> blank :
       {std::optional<std::string_view>(), std::optional<std::string_view>(""),
        std::optional<std::string_view>(" \t "), std::optional<std::string_view>("\u3000\u00a0")}) {
    ASSERT_FALSE(require_id(blank));
    EXPECT_EQ(require_id(blank).error().message(), "missing required id");
    ASSERT_FALSE(require_keyword(blank));
    EXPECT_EQ(require_keyword(blank).error().message(), "missing required search keyword");
  }
  // Only blankness is tested. Surrounding spaces come back untouched, so callers must not expect a
  // trimmed value.
  EXPECT_EQ(require_id(" 123 "), " 123 ");
  EXPECT_EQ(require_keyword(" abc "), " abc ");
}

TEST(MusicClient, TokenMustBelongToTheAskedService) {
  LoginToken qq = TencentLoginToken{};
  LoginToken ne = NeteaseLoginToken{};
  ASSERT_FALSE(detail::netease_token(&qq));
  EXPECT_EQ(detail::netease_token(&qq).error().message(), "token platform mismatch: expected `netease`, got `tencent` token");
  ASSERT_FALSE(detail::tencent_token(&ne));
  EXPECT_EQ(detail::tencent_token(&ne).error().message(), "token platform mismatch: expected `tencent`, got `netease` token");
  // No token is not an error: the result holds a value, and that value is a null pointer.
  EXPECT_EQ(*detail::netease_token(nullptr), nullptr);
  EXPECT_EQ(*detail::tencent_token(nullptr), nullptr);
  // The pointer leads into the caller's LoginToken and not to a copy, so that token has to outlive
  // its use.
  EXPECT_EQ(*detail::netease_token(&ne), &std::get<NeteaseLoginToken>(ne));
}

TEST(MusicClient, LevelTexts) {
  // Text and back must give the same quality for each level listed, so a new level needs both
  // directions.
  for (auto q : {Quality::Jymaster, Quality::Sky, Quality::Jyeffect, Quality::Hires, Quality::Lossless, Quality::Exhigh,
                 Quality::Standard})
    EXPECT_EQ(quality_from_level(level_text(q)), q);
  EXPECT_EQ(level_text(Quality::Jyeffect), "jyeffect");
  // An unknown level gives no value instead of falling back to a near one.
  EXPECT_FALSE(quality_from_level("higher"));
  EXPECT_EQ(platform_text(Platform::Tencent), "tencent");
}

TEST(MusicClient, ConstantsOfTheWrongShapeAreAStartError) {
  // Settings with no constants set are enough to create a client; a null pointer is refused with
  // an error.
  EXPECT_TRUE(MusicClient::create(std::make_shared<ServiceSettings>()));
  EXPECT_FALSE(MusicClient::create(nullptr));

  // Returns the creation error, or empty text if creation succeeded. Empty text contains no key
  // name, so the checks below fail in that case too. Setting the constant must succeed: the shape
  // is judged at creation.
  auto with = [](const char* key, ConstantValue value) {
    auto s = std::make_shared<ServiceSettings>();
    EXPECT_TRUE(s->set_constant(key, std::move(value)));
    auto c = MusicClient::create(s);
    return c ? std::string() : c.error();
  };
  EXPECT_NE(with("eapi_key", std::string("short")).find("eapi_key"), std::string::npos);
  EXPECT_NE(with("eapi_digest_words", std::vector<std::string>{"a", "b"}).find("eapi_digest_words"), std::string::npos);
  // One entry short of the 20 needed; the next check has the right count but values one above a
  // byte's largest, 255.
  EXPECT_NE(with("qq_sign_mask", std::vector<std::int64_t>(19, 1)).find("qq_sign_mask"), std::string::npos);
  EXPECT_NE(with("qq_sign_mask", std::vector<std::int64_t>(20, 256)).find("qq_sign_mask"), std::string::npos);
  // Positions count from 0, so -1 is the nearest value that must fail.
  EXPECT_NE(with("qq_sign_head", std::vector<std::int64_t>{-1}).find("qq_sign_head"), std::string::npos);
  // A line break inside the device id is refused as well.
  EXPECT_NE(with("netease_device_id", std::string("a\r\nb")).find("netease_device_id"), std::string::npos);
}

}  // namespace
}  // namespace qb::music
