/*
 * Turns Set-Cookie texts into cookies tied to the address they came from, keeps them in memory and
 * picks the ones to send with a request. Storing parses first and then inserts, and inserting an
 * expired cookie removes its stored twin. Sending goes the other way: the entries are filtered by
 * expiry, domain, path and the secure flag, ordered, then joined into one header value. The caller
 * passes in the current time, so the same calls with the same times give the same result.
 */
#include "netease_account_client/cookie_jar.hpp"

#include <algorithm>

#include "quillbeat/common/cookie_date.hpp"
#include "quillbeat/common/set_cookie.hpp"
#include "url.hpp"

namespace qb::account {
namespace {

using namespace std::chrono;

// Control bytes other than tab would let a cookie break the header it is sent in.
bool has_control_byte(std::string_view s) {
  // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and
  // count as control bytes.
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// The clock spans roughly 1678 to 2262; anything outside is simply past or far future.
CookieClock::time_point clock_time(std::int64_t unix_seconds) {
  // Times before 1970 collapse to the clock's epoch, since for an expiry only "already past"
  // matters.
  if (unix_seconds < 0) return CookieClock::time_point{};
  const sys_seconds far_future{sys_days{std::chrono::year{2201} / 1 / 1}};
  if (unix_seconds >= far_future.time_since_epoch().count())
    return CookieClock::time_point{sys_days{std::chrono::year{2200} / 1 / 1}};
  return CookieClock::time_point{sys_seconds{seconds{unix_seconds}}};
}

// RFC 6265 5.1.3. An IP address matches only itself.
bool domain_match(const UrlParts& url, std::string_view domain) {
  if (url.host == domain) return true;
  // The length check also keeps the index on the next line from wrapping below zero.
  if (url.ip_host || domain.empty() || url.host.size() <= domain.size()) return false;
  // The byte before the suffix must be a dot: for "music.example.com" and "example.com" it is
  // index 17 - 11 - 1 = 5, a dot, while "badexample.com" has 'd' there and fails.
  return url.host.ends_with(domain) && url.host[url.host.size() - domain.size() - 1] == '.';
}

// RFC 6265 5.1.4.
std::string default_path(std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return "/";
  // Cuts at the last slash: "/a/b" gives "/a", and "/a" gives "/". The leading slash checked above
  // means rfind finds something.
  auto last = request_path.rfind('/');
  if (last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // Equal paths have returned already, so the request path is longer and the index is valid.
  // Cookie path "/api" covers "/api/x" but not "/apix".
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

bool applies(const Cookie& c, const UrlParts& url) {
  const bool domain_ok = c.host_only ? url.host == c.domain : domain_match(url, c.domain);
  return domain_ok && path_match(url.path, c.path) && (!c.secure || is_secure_origin(url));
}

}  // namespace

std::optional<CookieClock::time_point> parse_cookie_date(std::string_view text) {
  auto unix_seconds = http::parse_cookie_date(text);
  if (!unix_seconds) return std::nullopt;
  return clock_time(*unix_seconds);
}

// Expiry plays no part here, and an address that doesn't parse gives false.
bool Cookie::applies_to(std::string_view url) const {
  auto parts = parse_http_url(url);
  return parts && applies(*this, *parts);
}

std::optional<Cookie> parse_set_cookie(std::string_view set_cookie, std::string_view url, CookieClock::time_point now) {
  auto origin = parse_http_url(url);
  if (!origin) return std::nullopt;
  auto read = http::parse_set_cookie(set_cookie);
  if (!read || has_control_byte(read->name) || has_control_byte(read->value)) return std::nullopt;

  Cookie c;
  c.name = std::move(read->name);
  c.value = std::move(read->value);
  c.secure = read->secure;
  c.http_only = read->http_only;
  // Max-Age wins over Expires when both are present. Zero or less becomes the clock's epoch, which
  // makes insert drop the cookie; large values are capped so the addition to now stays in the
  // clock's range.
  if (read->max_age) {
    constexpr std::int64_t kCap = 100LL * 366 * 24 * 3600;  // far enough to mean "keep"
    c.expires = *read->max_age <= 0 ? CookieClock::time_point{} : now + seconds{std::min(*read->max_age, kCap)};
  } else if (read->expires) {
    c.expires = clock_time(*read->expires);
  }

  // An empty Domain counts as absent and gives a host-only cookie. A given one must cover the
  // sending host: "a.example.com" may set "example.com" but not "b.example.com".
  if (read->domain && !read->domain->empty()) {
    const std::string& domain = *read->domain;
    if (has_control_byte(domain) || !domain_match(*origin, domain)) return std::nullopt;
    // Without a public-suffix list, at least refuse single-label domains ("com") set from below.
    if (domain.find('.') == std::string::npos && domain != origin->host) return std::nullopt;
    c.host_only = false;
    c.domain = domain;
  } else {
    c.host_only = true;
    c.domain = origin->host;
  }
  // Without a Path, the request's own folder is used, so a reply from "/weapi/x" yields "/weapi".
  c.path = (read->path && !read->path->empty()) ? *read->path : default_path(origin->path);
  if (has_control_byte(c.path)) return std::nullopt;
  return c;
}

// Name, domain and path together identify a cookie; host_only is not compared, so a host-only and
// a domain cookie with the same three replace each other.
void CookieJar::insert(Cookie cookie, CookieClock::time_point now) {
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.cookie.name == cookie.name && e.cookie.domain == cookie.domain && e.cookie.path == cookie.path;
  });
  if (cookie.expired(now)) {
    if (same != entries_.end()) entries_.erase(same);
    return;
  }
  if (same != entries_.end()) {
    same->cookie = std::move(cookie);  // keeps its creation order
    return;
  }
  entries_.push_back(Entry{std::move(cookie), next_++});
}

// The parsed cookie is returned even when it had expired and insert removed the stored one, so the
// caller can see the deletion.
std::optional<Cookie> CookieJar::store(std::string_view set_cookie, std::string_view url, CookieClock::time_point now) {
  auto c = parse_set_cookie(set_cookie, url, now);
  if (c) insert(*c, now);
  return c;
}

std::vector<std::pair<std::string, std::string>> CookieJar::pairs_for(std::string_view url,
                                                                      CookieClock::time_point now) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto parts = parse_http_url(url);
  if (!parts) return out;
  // Pointers avoid copying cookies and stay valid because nothing here changes entries_.
  std::vector<const Entry*> hits;
  for (const auto& e : entries_)
    if (!e.cookie.expired(now) && applies(e.cookie, *parts)) hits.push_back(&e);
  // Longer paths go first, so "/weapi" precedes "/"; equal lengths go by creation number, oldest
  // first.
  std::stable_sort(hits.begin(), hits.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) return a->cookie.path.size() > b->cookie.path.size();
    return a->created < b->created;
  });
  out.reserve(hits.size());
  for (const Entry* e : hits) out.emplace_back(e->cookie.name, e->cookie.value);
  return out;
}

std::optional<std::string> CookieJar::header_for(std::string_view url, CookieClock::time_point now) const {
  auto pairs = pairs_for(url, now);
  // An empty optional lets the caller tell "no cookie to send" from an empty header value.
  if (pairs.empty()) return std::nullopt;
  return join_cookie_pairs(pairs);
}

std::string join_cookie_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += "; ";
    out.append(name).append("=").append(value);
  }
  return out;
}

}  // namespace qb::account
