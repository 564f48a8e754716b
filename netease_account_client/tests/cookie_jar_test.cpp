/*
 * Pins down how cookie dates are parsed and what a CookieJar keeps, replaces, drops and sends
 * back. The jar tests start with an empty jar, feed it Set-Cookie texts together with the address
 * they came from, then ask which name and value pairs another address would get. The current time
 * is passed to each call, so lifetimes are tested by moving that argument instead of waiting.
 * Lists are compared in full, which makes the order of the pairs part of the contract.
 */
#include <gtest/gtest.h>

#include "netease_account_client/cookie_jar.hpp"

namespace qb::account {
namespace {

using namespace std::chrono;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A fixed instant keeps the results independent of the day the tests run; the 2015 dates below are
// past and the 2099 one is future relative to it.
const CookieClock::time_point kNow = sys_days{2024y / 6 / 1} + 12h;
constexpr const char* kWeb = "https://music.163.com/";

TEST(CookieDate, ReadsTheUsualFormsAndRefusesTheRest) {
  const auto expect = sys_days{2015y / 10 / 21} + 7h + 28min;
  // One instant in four spellings: a two-digit year (15 becomes 2015), the year after the time,
  // and a full lower-case month name with unpadded fields all have to agree.
  for (const char* text : {"Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15 07:28:00 GMT",
                           "Wed Oct 21 07:28:00 2015", "21 october 2015 7:28:0"}) {
    auto t = parse_cookie_date(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(*t, expect) << text;
  }
  // Each text breaks one rule: nothing to read, no time of day, a day its month lacks, hour 24, an
  // unknown month, or a year too early to accept.
  for (const char* text : {"", "garbage", "21 Oct 2015", "Wed, 30 Feb 2015 07:28:00 GMT", "21 Oct 2015 24:00:00",
                           "21 Foo 2015 07:28:00", "21 Oct 1500 07:28:00"}) {
    EXPECT_FALSE(parse_cookie_date(text)) << text;
  }
  EXPECT_EQ(parse_cookie_date("01 Jan 1969 00:00:00"), CookieClock::time_point{});  // simply long past
  // A far future year must stay in the future; if it wrapped round to a past time, a long-lived
  // cookie would count as expired.
  EXPECT_GT(*parse_cookie_date("01 Jan 9999 00:00:00"), kNow);
  // Dates the clock cannot hold end at its edges; those it can are kept to the second.
  EXPECT_EQ(parse_cookie_date("31 Dec 1969 23:59:59"), CookieClock::time_point{});
  EXPECT_EQ(parse_cookie_date("01 Jan 1970 00:00:01"), CookieClock::time_point{1s});
  EXPECT_EQ(parse_cookie_date("31 Dec 2200 23:59:59"), sys_days{2200y / 12 / 31} + 23h + 59min + 59s);
  // The upper edge is the start of 2200, not its end, so order is not kept across it: the last
  // second of 2200 parses to a later time than the first second of 2201.
  EXPECT_EQ(parse_cookie_date("01 Jan 2201 00:00:00"), CookieClock::time_point{sys_days{2200y / 1 / 1}});
}

TEST(CookieJar, ExpiryByMaxAgeAndExpires) {
  CookieJar jar;
  jar.store("a=1; Max-Age=60", kWeb, kNow);
  jar.store("b=2; Expires=Wed, 21 Oct 2099 07:28:00 GMT", kWeb, kNow);
  // Max-Age wins over Expires, whichever comes first.
  jar.store("c=3; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", kWeb, kNow);
  jar.store("d=4; Expires=Wed, 21 Oct 2015 07:28:00 GMT", kWeb, kNow);  // already expired: not kept
  jar.store("e=5; Max-Age=oops", kWeb, kNow);                           // unreadable: a session cookie
  // c is the proof that Max-Age wins: its Expires lies in 2015, so it would be missing here if
  // that date counted.
  EXPECT_EQ(jar.pairs_for(kWeb, kNow), (Pairs{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"e", "5"}}));
  // One second past the 60 second lifetime of a and c; b has years left and e has no expiry.
  EXPECT_EQ(jar.pairs_for(kWeb, kNow + 61s), (Pairs{{"b", "2"}, {"e", "5"}}));
}

TEST(CookieJar, ExpiredCookieDeletesTheStoredOne) {
  CookieJar jar;
  jar.store("MUSIC_U=abc", kWeb, kNow);
  jar.store("__csrf=x", kWeb, kNow);
  // A server deletes a cookie by sending the same name again already expired. The empty value is
  // not stored in place of the old one.
  jar.store("MUSIC_U=; Max-Age=0", kWeb, kNow);
  EXPECT_EQ(jar.pairs_for(kWeb, kNow), (Pairs{{"__csrf", "x"}}));
  jar.store("__csrf=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kWeb, kNow);
  // With nothing to send, the header is an empty optional and not an empty string.
  EXPECT_FALSE(jar.header_for(kWeb, kNow));
  // Shows that the entries are really removed, not merely filtered out on lookup.
  EXPECT_EQ(jar.size(), 0u);
}

TEST(CookieJar, DomainAndHostOnlyMatching) {
  CookieJar jar;
  // Without a Domain attribute the cookie belongs to this exact host, so it is absent from the
  // interface3 lookup below.
  EXPECT_TRUE(jar.store("host=1", "https://music.163.com/x", kNow));
  EXPECT_TRUE(jar.store("dom=2; Domain=.music.163.com", "https://music.163.com/x", kNow));
  EXPECT_TRUE(jar.store("up=3; Domain=163.com", "https://music.163.com/x", kNow));
  EXPECT_FALSE(jar.store("other=4; Domain=example.com", "https://music.163.com/x", kNow));
  EXPECT_FALSE(jar.store("tld=5; Domain=com", "https://music.163.com/x", kNow));
  // A host may widen a cookie to a parent domain, but not hand it to a name below itself.
  EXPECT_FALSE(jar.store("sub=6; Domain=interface3.music.163.com", "https://music.163.com/x", kNow));
  EXPECT_EQ(jar.pairs_for("https://music.163.com/", kNow), (Pairs{{"host", "1"}, {"dom", "2"}, {"up", "3"}}));
  EXPECT_EQ(jar.pairs_for("https://interface3.music.163.com/", kNow), (Pairs{{"dom", "2"}, {"up", "3"}}));
  EXPECT_EQ(jar.pairs_for("https://y.163.com/", kNow), (Pairs{{"up", "3"}}));
  EXPECT_TRUE(jar.pairs_for("https://notmusic.163.com.evil/", kNow).empty());

  CookieJar ip;
  EXPECT_TRUE(ip.store("a=1", "http://127.0.0.1:8080/", kNow));
  EXPECT_FALSE(ip.store("b=2; Domain=0.0.1", "http://127.0.0.1:8080/", kNow));
  EXPECT_EQ(ip.pairs_for("http://127.0.0.1:9999/", kNow), (Pairs{{"a", "1"}}));  // ports do not matter
}

TEST(CookieJar, PathDefaultsMatchingAndOrder) {
  CookieJar jar;
  jar.store("root=1; Path=/", "https://music.163.com/weapi/song/like/get", kNow);
  jar.store("dflt=2", "https://music.163.com/weapi/song/like/get", kNow);  // path /weapi/song/like
  jar.store("weapi=3; Path=/weapi", kWeb, kNow);
  jar.store("rel=4; Path=relative", "https://music.163.com/a/b", kNow);  // not "/...": default /a
  // Longer paths come first, whatever the order of storing: root was stored first and is sent
  // last.
  EXPECT_EQ(jar.pairs_for("https://music.163.com/weapi/song/like/get", kNow),
            (Pairs{{"dflt", "2"}, {"weapi", "3"}, {"root", "1"}}));
  // "/weapix" begins with "/weapi", yet a path only matches up to a "/" boundary.
  EXPECT_EQ(jar.pairs_for("https://music.163.com/weapix", kNow), (Pairs{{"root", "1"}}));
  EXPECT_EQ(jar.pairs_for("https://music.163.com/a/c", kNow), (Pairs{{"rel", "4"}, {"root", "1"}}));
  EXPECT_EQ(jar.pairs_for("https://music.163.com/", kNow), (Pairs{{"root", "1"}}));
}

TEST(CookieJar, SecureCookiesGoToSecureOriginsOnly) {
  CookieJar jar;
  jar.store("s=1; Secure", "https://music.163.com/", kNow);
  jar.store("s=1; Secure", "http://127.0.0.1:5000/", kNow);
  EXPECT_EQ(jar.pairs_for("https://music.163.com/", kNow).size(), 1u);
  EXPECT_TRUE(jar.pairs_for("http://music.163.com/", kNow).empty());
  EXPECT_EQ(jar.pairs_for("http://127.0.0.1:5000/", kNow).size(), 1u);  // loopback counts as secure
}

TEST(CookieJar, ReplacingKeepsPlaceAndRefusesUnsafeBytes) {
  CookieJar jar;
  jar.store("a=1", kWeb, kNow);
  jar.store("b=2", kWeb, kNow);
  // The new value takes over the old slot, so a stays ahead of b.
  jar.store("a=3", kWeb, kNow);
  EXPECT_EQ(jar.header_for(kWeb, kNow), "a=3; b=2");
  // Two pairs without the blank are one value: the second is an (unknown) attribute.
  jar.store("c=4;d=5", kWeb, kNow);
  EXPECT_EQ(jar.header_for(kWeb, kNow), "a=3; b=2; c=4");
  // The explicit length 5 keeps the NUL and the b after it; without it the string would end at
  // "x=a", which is a valid cookie.
  for (std::string bad : {std::string("x=1\r\nInjected: yes"), std::string("x=a\nb"), std::string("x=a\0b", 5),
                          std::string("x\x01=1"), std::string("=nameless"), std::string("novalue")}) {
    EXPECT_FALSE(jar.store(bad, kWeb, kNow)) << bad;
  }
  EXPECT_EQ(jar.header_for(kWeb, kNow), "a=3; b=2; c=4");
  // Blanks around the name and the value are trimmed, while the one inside "v w" stays.
  EXPECT_TRUE(jar.store("  spaced =  v w  ; Path=/", kWeb, kNow));
  EXPECT_EQ(jar.pairs_for(kWeb, kNow).back(), (std::pair<std::string, std::string>{"spaced", "v w"}));
}

TEST(CookieJar, AddressesThatAreNotHttpHaveNoCookies) {
  CookieJar jar;
  EXPECT_FALSE(jar.store("a=1", "ftp://music.163.com/", kNow));
  EXPECT_FALSE(jar.store("a=1", "not a url", kNow));
  // Stored so that the empty result for the file address comes from its scheme and not from an
  // empty jar.
  jar.store("a=1", kWeb, kNow);
  EXPECT_TRUE(jar.pairs_for("file:///etc/passwd", kNow).empty());
}

}  // namespace
}  // namespace qb::account
