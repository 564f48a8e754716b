/*
 * Builds the client and holds the small pieces its operations share. MusicClient::create turns the
 * service settings into one Core, with constants, base addresses and two HTTP clients, and reports
 * a failure as text. The error factories pair a kind with its details, and message() turns that
 * pair into the text shown to people. The id, keyword and token checks run at the start of an
 * operation, so bad input is answered without a request.
 */
#include "music_client/client.hpp"

#include <array>

#include "client/checks.hpp"
#include "client/core.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::music {
namespace {

// Each service's HTTP client gets its own user agent; create() sets them, and nothing else differs
// between the two clients' options.
constexpr std::string_view kNeteaseUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36 "
    "Chrome/91.0.4472.164 NeteaseMusicDesktop/3.0.18.203152";
constexpr std::string_view kTencentUserAgent = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";

// One table serves both directions, level_text and quality_from_level. A new Quality needs a row
// here and a larger array size; without the row its text would silently become "standard".
constexpr std::array<std::pair<Quality, std::string_view>, 7> kLevels = {{
    {Quality::Jymaster, "jymaster"},
    {Quality::Sky, "sky"},
    {Quality::Jyeffect, "jyeffect"},
    {Quality::Hires, "hires"},
    {Quality::Lossless, "lossless"},
    {Quality::Exhigh, "exhigh"},
    {Quality::Standard, "standard"},
}};

// Absent and blank text both give the error passed in. Other text comes back exactly as given,
// without trimming, as a view into the caller's storage, which must therefore stay alive while the
// result is used.
std::expected<std::string_view, MusicClientError> require_text(std::optional<std::string_view> value,
                                                               MusicClientError missing) {
  if (!value || text::is_blank(*value)) return std::unexpected(std::move(missing));
  return *value;
}

}  // namespace

std::string_view platform_text(Platform platform) { return platform == Platform::Netease ? "netease" : "tencent"; }

std::string_view level_text(Quality quality) {
  for (const auto& [q, t] : kLevels)
    if (q == quality) return t;
  // Reached only for a value that has no row in the table.
  return "standard";
}

// The match is exact and case-sensitive: "hires" gives Quality::Hires, while "Hires" gives
// nothing.
std::optional<Quality> quality_from_level(std::string_view level) {
  for (const auto& [q, t] : kLevels)
    if (t == level) return q;
  return std::nullopt;
}

// The cause does not appear in message(), which answers one fixed text for this kind.
MusicClientError MusicClientError::request(std::string cause) {
  return MusicClientError(Kind::Request, std::move(cause));
}

MusicClientError MusicClientError::invalid_id(std::string id) {
  return MusicClientError(Kind::InvalidId, std::move(id));
}

MusicClientError MusicClientError::invalid_category(std::string category) {
  return MusicClientError(Kind::InvalidCategory, std::move(category));
}

MusicClientError MusicClientError::tencent_mqtt_login(std::string detail) {
  return MusicClientError(Kind::TencentMqttLogin, std::move(detail));
}

// The status code is set after construction, as the constructor used here takes only the kind;
// message() prints it.
MusicClientError MusicClientError::netease_login_status(std::uint16_t code) {
  MusicClientError e(Kind::NeteaseLoginStatus);
  e.code_ = code;
  return e;
}

MusicClientError MusicClientError::netease_qr_code(std::string detail) {
  return MusicClientError(Kind::NeteaseQrCode, std::move(detail));
}

MusicClientError MusicClientError::tencent_token_field(std::string field) {
  return MusicClientError(Kind::TencentTokenField, std::move(field));
}

// `expected` is the service the caller asked for and `got` the one the token belongs to; swapping
// them would turn the message round.
MusicClientError MusicClientError::token_platform_mismatch(Platform expected, Platform got) {
  MusicClientError e(Kind::TokenPlatformMismatch);
  e.expected_ = expected;
  e.got_ = got;
  return e;
}

MusicClientError MusicClientError::service_refused(std::string operation, std::int64_t code) {
  MusicClientError e(Kind::ServiceRefused, std::move(operation));
  e.code_ = code;
  return e;
}

// Only some kinds put their stored text or code into the message. The switch has no default, so a
// compiler can warn when a new kind is left out; such a kind would end at the general text below.
std::string MusicClientError::message() const {
  switch (kind_) {
    case Kind::Request: return "failed to connect to server";
    case Kind::MissingKeyword: return "missing required search keyword";
    case Kind::MissingId: return "missing required id";
    case Kind::InvalidId: return "invalid id format: `" + text_ + "`";
    case Kind::MissingCategory: return "missing required category";
    case Kind::InvalidCategory: return "invalid category id: `" + text_ + "`";
    case Kind::MissingRefreshToken: return "missing required refresh token";
    case Kind::TencentLoginCanceled: return "tencent login was canceled by user";
    case Kind::TencentLoginFailed: return "tencent login failed";
    case Kind::TencentMqttLogin: return "tencent mqtt login failed: " + text_;
    case Kind::NeteaseLoginStatus: return "unexpected netease login status code: " + std::to_string(code_);
    case Kind::NeteaseLoginCookies: return "netease login token cookies missing or invalid";
    case Kind::NeteaseQrCode: return "failed to generate netease login qrcode: " + text_;
    case Kind::TencentTokenField: return "invalid tencent login token response field: `" + text_ + "`";
    case Kind::TokenPlatformMismatch:
      return "token platform mismatch: expected `" + std::string(platform_text(expected_)) + "`, got `" +
             std::string(platform_text(got_)) + "` token";
    case Kind::ServiceRefused: return "the service refused the " + text_ + " (code " + std::to_string(code_) + ")";
  }
  return "failed to connect to server";
}

std::ostream& operator<<(std::ostream& out, const MusicClientError& error) { return out << error.message(); }

// Tests presence only. The format of the id is not looked at here, so "abc" passes.
std::expected<std::string_view, MusicClientError> require_id(std::optional<std::string_view> id) {
  return require_text(id, MusicClientError::missing_id());
}

std::expected<std::string_view, MusicClientError> require_keyword(std::optional<std::string_view> keyword) {
  return require_text(keyword, MusicClientError::missing_keyword());
}

namespace detail {

// No token is a success holding nullptr, so callers test the expected first and then pass the
// pointer on, null or not. The pointer refers into the caller's variant and lives only as long as
// it does.
std::expected<const NeteaseLoginToken*, MusicClientError> netease_token(const LoginToken* token) {
  if (!token) return nullptr;
  if (const auto* t = std::get_if<NeteaseLoginToken>(token)) return t;
  // The variant has just two alternatives, so a token that is not NetEase's is reported as QQ
  // Music's.
  return std::unexpected(MusicClientError::token_platform_mismatch(Platform::Netease, Platform::Tencent));
}

std::expected<const TencentLoginToken*, MusicClientError> tencent_token(const LoginToken* token) {
  if (!token) return nullptr;
  if (const auto* t = std::get_if<TencentLoginToken>(token)) return t;
  return std::unexpected(MusicClientError::token_platform_mismatch(Platform::Tencent, Platform::Netease));
}

}  // namespace detail

MusicClient::MusicClient(std::unique_ptr<detail::Core> core) : core_(std::move(core)) {}
// Defined where detail::Core is a complete type, which a unique_ptr needs to destroy its object.
MusicClient::~MusicClient() = default;

// Loads and checks the constants before making the HTTP clients, so bad settings fail early.
// Failures found by a check and standard exceptions thrown on the way both come back as text
// starting with "music client: ".
std::expected<std::shared_ptr<MusicClient>, std::string> MusicClient::create(
    std::shared_ptr<const ServiceSettings> settings, MusicClientOptions options) {
  if (!settings) return std::unexpected("music client: no service settings");
  try {
    auto core = std::make_unique<detail::Core>();
    auto eapi = netease::load_eapi_constants(*settings);
    if (!eapi) return std::unexpected("music client: " + eapi.error());
    auto sign = tencent::load_sign_constants(*settings);
    if (!sign) return std::unexpected("music client: " + sign.error());
    core->eapi = std::move(*eapi);
    core->sign = std::move(*sign);
    auto channel = login_channel_config(*settings);
    if (!channel) return std::unexpected("music client: " + channel.error());
    core->login_channel = std::move(*channel);
    core->qq_signed_base = settings->endpoint("qq_signed");
    core->qq_image_base = settings->endpoint("qq_image");
    core->qq_stream_base = settings->endpoint("qq_stream");

    // Limits and the extra certificate file are set once and then copied, so both clients share
    // them. A setting meant for both belongs above the copies.
    http::ClientOptions common;
    common.connect_timeout = options.connect_timeout;
    common.timeout = options.timeout;
    common.extra_ca_file = settings->ca_file();
    common.max_body_bytes = options.max_reply_bytes;
    http::ClientOptions netease = common;
    netease.user_agent = std::string(kNeteaseUserAgent);
    http::ClientOptions tencent = common;
    tencent.user_agent = std::string(kTencentUserAgent);
    core->netease_client = std::make_shared<const http::Client>(std::move(netease));
    core->tencent_client = std::make_shared<const http::Client>(std::move(tencent));
    // Moved last, because the lines above still read through `settings`; moving it earlier would
    // leave them a null pointer.
    core->settings = std::move(settings);
    return std::shared_ptr<MusicClient>(new MusicClient(std::move(core)));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("music client: cannot be built: ") + e.what());
  }
}

}  // namespace qb::music
