/*
 * Carries a request from its collected parts to a sent HTTP call and keeps the session cookies in
 * step with the replies. The builder loads the cookie file into a jar; to_http_request reads that
 * jar for the Cookie header and the encrypted body, and request sends the result and passes
 * Set-Cookie values to remember_cookies. That step updates the jar first and then, if the file's
 * generation is still the one read at build time, the file. The jar has its own mutex and the file
 * has its path lock, and neither is held while the network call runs.
 */
#include "netease_account_client/api_client.hpp"

#include <mutex>
#include <random>

#include "netease_account_client/encryption.hpp"
#include "netease_account_client/routes.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/common/text.hpp"
#include "url.hpp"

namespace qb::account {

// Lives behind a shared_ptr, so copies of one ApiClient share the same cookies and the same mutex.
// The mutex guards every use of the jar once the client is built.
struct ApiClient::Jar {
  mutable std::mutex mutex;
  CookieJar jar;
};

namespace {

using nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr auto kCookieFileMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// The cookie file's text read into a jar: each "; "-separated piece is one Set-Cookie value
// received from the web origin. Text that is not UTF-8 counts as no cookies; a line end left
// at the end by another writer is not part of the last value.
void load_cookie_text(CookieJar& jar, std::string_view text, const std::string& base_url, CookieClock::time_point now) {
  if (!text::is_valid_utf8(text)) return;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return;
  std::size_t start = 0;
  // For "a=1; b=2" the first find gives 3, so "a=1" is stored and start moves to 5; the next find
  // fails, the rest "b=2" is stored and the loop ends. A piece the jar refuses is skipped and the
  // others still load.
  while (true) {
    const auto next = text.find("; ", start);
    jar.store(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start), base_url,
              now);
    if (next == std::string_view::npos) break;
    start = next + 2;
  }
}

// The caller must already hold the path's lock, because this function does not take it. An empty
// path and a failed write give the same error.
std::expected<void, ApiErr> write_cookies_locked(const std::filesystem::path& path, std::string_view text) {
  if (path.empty()) return std::unexpected(ApiErr::WriteCookieErr);
  if (!files::write_atomic(path, text, kCookieFileMode)) return std::unexpected(ApiErr::WriteCookieErr);
  return {};
}

// A cookie pair that can go into a Cookie header without changing its meaning.
bool safe_cookie_pair(std::string_view name, std::string_view value) {
  // A semicolon would start a new pair, and an equals sign in a name would move the split between
  // name and value; in a value it is harmless, so "x=y" passes there. The cast to unsigned
  // matters: with a signed char, bytes from 0x80 up would be negative and count as control bytes.
  auto bad = [](std::string_view s, bool is_name) {
    for (char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && u != '\t') || u == 0x7f || c == ';' || (is_name && c == '=')) return true;
    }
    return false;
  };
  return !name.empty() && !bad(name, true) && !bad(value, false);
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Text that is not valid UTF-8 gets replacement characters here, where the default handler of the
// JSON library would throw out of the call.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string random_request_suffix() {
  // One generator per thread, seeded on first use, so concurrent calls need no lock around it.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> dist(0, 999);
  std::string n = std::to_string(dist(rng));
  // The number has one to three digits, so the subtraction cannot wrap and the result is four
  // characters: 7 gives "0007" and 999 gives "0999".
  return std::string(4 - n.size(), '0') + n;
}

// Whether a request address is on one of the NetEase hosts (they all get the web Referer).
bool is_netease_address(std::string_view url, const ServiceSettings& settings) {
  auto parts = parse_http_url(url);
  if (!parts) return false;
  const std::string authority = text::to_lower_ascii(parts->authority);
  for (const char* role : {"netease_web", "netease_api", "netease_api3"})
    if (authority == text::to_lower_ascii(settings.endpoint_host(role))) return true;
  auto web = parse_http_url(settings.endpoint("netease_web"));
  // The added dot makes the suffix match whole labels: with a web host of example.com,
  // a.example.com matches and badexample.com does not. IP addresses have no subdomains and are
  // left out.
  return web && !parts->ip_host && parts->host.ends_with("." + web->host);
}

}  // namespace

ApiClientBuilder::ApiClientBuilder(std::filesystem::path cookie_path, std::shared_ptr<const ServiceSettings> settings)
    : cookie_path_(std::move(cookie_path)), settings_(std::move(settings)) {}

ApiClientBuilder& ApiClientBuilder::set_cookie_path(std::filesystem::path cookie_path) {
  cookie_path_ = std::move(cookie_path);
  return *this;
}

ApiClientBuilder& ApiClientBuilder::set_http_client(std::shared_ptr<const http::Client> client) {
  http_ = std::move(client);
  return *this;
}

ApiClient ApiClientBuilder::build() const {
  ApiClient c;
  c.cookie_path_ = cookie_path_;
  // Null settings become a default-constructed object, so the rest of the client can dereference
  // settings_ without a check.
  c.settings_ = settings_ ? settings_ : std::make_shared<const ServiceSettings>();
  c.base_url_ = c.settings_->endpoint("netease_web") + "/";
  if (http_) {
    c.http_ = http_;
  } else {
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.timeout = std::chrono::seconds(30);
    options.extra_ca_file = c.settings_->ca_file();
    c.http_ = std::make_shared<const http::Client>(std::move(options));
  }
  c.jar_ = std::make_shared<ApiClient::Jar>();
  // With an empty path the client works from memory alone: nothing is read here, and
  // remember_cookies returns before it touches a file.
  if (!cookie_path_.empty()) {
    // The generation is read with the file, so a login or logout is either wholly before
    // this client (its cookies read here) or after it (this client must not write back).
    std::lock_guard lock(files::path_lock(cookie_path_));
    c.generation_ = files::path_generation(cookie_path_).load();
    if (auto text = files::read_file(cookie_path_)) load_cookie_text(c.jar_->jar, *text, c.base_url_, CookieClock::now());
  }
  return c;
}

// If several cookies share the name, the first in sending order wins, which is the one with the
// longest path. The value is returned as a copy, so it stays valid after the lock is released.
std::optional<std::string> ApiClient::cookie(std::string_view name, std::string_view url) const {
  std::lock_guard lock(jar_->mutex);
  for (auto& [n, v] : jar_->jar.pairs_for(url))
    if (n == name) return v;
  return std::nullopt;
}

std::optional<std::string> ApiClient::cookie_header(std::string_view url) const {
  std::lock_guard lock(jar_->mutex);
  return jar_->jar.header_for(url);
}

std::map<std::string, std::string> ApiClient::eapi_header() const {
  Pairs jar_pairs;
  {
    // The pairs are copied once under the lock, so all the fields below reflect one moment of the
    // jar even if another call stores cookies meanwhile.
    std::lock_guard lock(jar_->mutex);
    jar_pairs = jar_->jar.pairs_for(base_url_);
  }
  auto from_jar = [&](std::string_view name) -> std::optional<std::string> {
    for (auto& [n, v] : jar_pairs)
      if (n == name) return v;
    return std::nullopt;
  };
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto unix_s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();

  std::map<std::string, std::string> m;
  // A cookie in the jar beats the fallback even when its value is empty; the fallback is used only
  // when the name is absent.
  auto put = [&](const char* name, std::string fallback) { m[name] = from_jar(name).value_or(std::move(fallback)); };
  put("osver", "undefined");
  put("deviceId", "undefined");
  put("appver", settings_->text("netease_account_appver"));
  put("versioncode", settings_->text("netease_account_versioncode"));
  put("mobilename", "undefined");
  put("buildver", std::to_string(unix_s));
  put("resolution", "1920x1080");
  put("__csrf", "");
  put("os", "android");
  put("channel", "undefined");
  // Milliseconds plus the padded random number, such as "1700000000123_0042", which keeps requests
  // made in the same millisecond likely to differ.
  m["requestId"] = std::to_string(unix_ms) + "_" + random_request_suffix();
  // These have no default: when the jar lacks one, its key stays out of the map and is not sent
  // empty.
  for (const char* name : {"MUSIC_U", "MUSIC_A"})
    if (auto v = from_jar(name)) m[name] = *v;
  return m;
}

// Builds the whole request without sending it or changing the jar.
std::expected<http::Request, ApiErr> ApiClient::to_http_request(const ApiRequest& r) const {
  const ServiceSettings& s = *settings_;
  // Broken preconditions are refused before anything is sent.
  if (r.params && !r.params->is_object()) return std::unexpected(ApiErr::HttpErr);
  if (r.crypto == CryptoKind::Eapi && !r.api_url) return std::unexpected(ApiErr::HttpErr);
  if (r.real_ip && !text::is_safe_header_value(*r.real_ip)) return std::unexpected(ApiErr::HttpErr);

  // Pairs that could break the header are dropped one by one and the call goes on; the Cookie
  // header and the eapi body both use this filtered list.
  Pairs own;
  if (r.cookies)
    for (const auto& [n, v] : *r.cookies)
      if (safe_cookie_pair(n, v)) own.emplace_back(n, v);

  http::Request out;
  out.method = r.method;
  out.headers.add("User-Agent", std::string(user_agent(r.user_agent)));
  if (r.method == "POST") out.headers.add("Content-Type", "application/x-www-form-urlencoded");
  // The check uses the route's own address, before the rewrite further down.
  if (is_netease_address(r.url, s)) out.headers.add("Referer", s.endpoint("netease_web"));
  if (r.real_ip) out.headers.add("X-Real-IP", *r.real_ip);

  std::string cookie;
  switch (r.crypto) {
    case CryptoKind::Weapi:
      cookie = cookie_header(base_url_).value_or("");
      if (!own.empty()) cookie += "; " + join_cookie_pairs(own);
      break;
    case CryptoKind::Eapi: {
      auto header = eapi_header();
      // The request's own cookies replace jar values and defaults of the same name, so os=pc
      // overrides "android". The map keeps one entry per name.
      for (const auto& [n, v] : own) header[n] = v;
      cookie = join_cookie_pairs(Pairs(header.begin(), header.end()));
      break;
    }
    case CryptoKind::Linuxapi:
      cookie = cookie_header(base_url_).value_or("");
      break;
  }
  out.headers.add("Cookie", std::move(cookie));

  // Works on a copy, so the additions below do not reach the caller's request.
  json params = r.params.value_or(json::object());
  std::vector<std::pair<std::string, std::string>> form;
  switch (r.crypto) {
    case CryptoKind::Weapi: {
      // The token repeats the __csrf cookie of the web origin and overwrites a csrf_token the
      // caller may have set. Without that cookie the field is sent as an empty string.
      params["csrf_token"] = this->cookie("__csrf", base_url_).value_or("");
      auto enc = weapi_encrypt(dump(params), s);
      if (!enc) return std::unexpected(ApiErr::HttpErr);
      form = {{"params", std::move(enc->params)}, {"encSecKey", std::move(enc->enc_sec_key)}};
      break;
    }
    case CryptoKind::Eapi: {
      auto header = eapi_header();
      for (const auto& [n, v] : own) header[n] = v;
      // The header has to be in the parameters before they are dumped, because the digest and the
      // encryption cover the dumped text.
      params["header"] = header;
      auto enc = eapi_encrypt(*r.api_url, dump(params), s);
      if (!enc) return std::unexpected(ApiErr::HttpErr);
      form = {{"params", std::move(*enc)}};
      break;
    }
    case CryptoKind::Linuxapi: {
      // The request goes to the forward address, so the real method and address travel inside the
      // encrypted text; the address here is the one before the rewrite.
      const json outer{{"method", upper_ascii(r.method)}, {"params", params}, {"url", r.url}};
      auto enc = linuxapi_encrypt(dump(outer), s);
      if (!enc) return std::unexpected(ApiErr::HttpErr);
      form = {{"eparams", std::move(*enc)}};
      break;
    }
  }
  out.body = text::form_encode(form);

  out.url = rewrite_api_url(r.url, r.crypto, s);
  // The check comes after the rewrite because this is the address that will be used.
  if (!parse_http_url(out.url)) return std::unexpected(ApiErr::ParseUrlErr);
  return out;
}

std::expected<std::string, ApiErr> ApiClient::request(const ApiRequest& r) {
  auto http_request = to_http_request(r);
  if (!http_request) return std::unexpected(http_request.error());
  auto response = http_->send(*http_request);
  if (!response)
    return std::unexpected(response.error().kind == http::Error::Kind::TooLarge ? ApiErr::ReplyTooLarge : ApiErr::HttpErr);
  if (!response->headers.all("set-cookie").empty()) {
    // Domain and path matching need an address, so a response without one is treated as coming
    // from the address requested.
    if (response->url.empty()) response->url = http_request->url;
    remember_cookies(*response);
  }
  // The status is the caller's to judge.
  return std::move(response->body);
}

void ApiClient::remember_cookies(const http::Response& response) {
  const auto set_cookies = response.headers.all("set-cookie");
  const auto now = CookieClock::now();
  // The file holds only what the web origin would be sent, so cookies for other hosts stay in
  // memory. store also returns a cookie that arrived expired, and applies_to ignores expiry, so a
  // deletion reaches the file too.
  bool touches_origin = false;
  {
    std::lock_guard lock(jar_->mutex);
    for (auto value : set_cookies) {
      auto c = jar_->jar.store(value, response.url, now);
      if (c && c->applies_to(base_url_)) touches_origin = true;
    }
  }
  if (!touches_origin || cookie_path_.empty()) return;

  // The jar's mutex has been released by now, so this function never holds both locks.
  std::lock_guard lock(files::path_lock(cookie_path_));
  // A login or logout replaced the session since this client read the file: its cookies
  // belong to the old session and must not come back.
  if (files::path_generation(cookie_path_).load() != generation_) return;
  // Replay only this reply's cookies over what is on disk now, so that concurrent clients
  // do not undo each other's changes.
  const auto current = files::read_file(cookie_path_);
  CookieJar view;
  if (current) load_cookie_text(view, *current, base_url_, now);
  for (auto value : set_cookies) view.store(value, response.url, now);
  // If the file holds "a=1; b=2" and the reply expires b for the same domain and path, the new
  // text is "a=1". When no cookie is left, the text is empty and the file is emptied.
  const std::string text = view.header_for(base_url_, now).value_or("");
  // Skips rewriting identical content; a file that could not be read has nothing to compare with
  // and is written.
  if (current && *current == text) return;
  // A failed write is not the call's failure; this client keeps the cookies in memory.
  (void)write_cookies_locked(cookie_path_, text);
}

// Leaves the generation alone, so clients built earlier may still write their reply cookies to the
// file afterwards.
std::expected<void, ApiErr> write_cookies(const std::filesystem::path& path, std::string_view text) {
  if (path.empty()) return std::unexpected(ApiErr::WriteCookieErr);
  std::lock_guard lock(files::path_lock(path));
  return write_cookies_locked(path, text);
}

std::expected<void, ApiErr> replace_session_cookies(const std::filesystem::path& path, std::string_view text) {
  if (path.empty()) return std::unexpected(ApiErr::WriteCookieErr);
  std::lock_guard lock(files::path_lock(path));
  // A client built at generation 4 now finds 5 and skips its write. The raise comes before the
  // write and is not undone if the write fails, so earlier clients stay shut out either way.
  files::path_generation(path).fetch_add(1);
  return write_cookies_locked(path, text);
}

}  // namespace qb::account
