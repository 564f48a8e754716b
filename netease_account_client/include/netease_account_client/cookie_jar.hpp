#pragma once
// A small cookie store after RFC 6265: expiry by Expires or Max-Age, Domain and Path matching,
// host-only cookies, the Secure flag, and an already-expired cookie deleting the stored one.
// Names and values holding control bytes (CR, LF, NUL, ...) are refused, so nothing the jar
// hands out can break a header.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::account {

using CookieClock = std::chrono::system_clock;

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, no leading dot
  std::string path;
  bool host_only = true;
  bool secure = false;
  bool http_only = false;
  std::optional<CookieClock::time_point> expires;  // none: lives as long as the jar

  bool expired(CookieClock::time_point now) const { return expires && *expires <= now; }
  // Whether a request to url would carry this cookie, expiry aside.
  bool applies_to(std::string_view url) const;
};

// Reads one Set-Cookie value received from url. Nothing when the value is malformed, holds
// unsafe bytes, or names a Domain the url may not set.
std::optional<Cookie> parse_set_cookie(std::string_view set_cookie, std::string_view url,
                                       CookieClock::time_point now = CookieClock::now());

// RFC 6265 cookie-date; nothing when the text is not a date.
std::optional<CookieClock::time_point> parse_cookie_date(std::string_view text);

class CookieJar {
 public:
  // Stores a cookie; an expired one removes the stored cookie of the same name, domain and path.
  void insert(Cookie cookie, CookieClock::time_point now = CookieClock::now());
  // parse_set_cookie + insert; answers the cookie as read, or nothing when it was refused.
  std::optional<Cookie> store(std::string_view set_cookie, std::string_view url,
                              CookieClock::time_point now = CookieClock::now());

  // The name=value pairs a request to url carries, in sending order (longer paths first,
  // then older cookies first).
  std::vector<std::pair<std::string, std::string>> pairs_for(std::string_view url,
                                                             CookieClock::time_point now = CookieClock::now()) const;
  // Those pairs joined by "; "; nothing when there are none.
  std::optional<std::string> header_for(std::string_view url, CookieClock::time_point now = CookieClock::now()) const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Cookie cookie;
    std::uint64_t created = 0;
  };
  std::vector<Entry> entries_;
  std::uint64_t next_ = 0;
};

// Joins pairs as "name=value; name=value".
std::string join_cookie_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace qb::account
