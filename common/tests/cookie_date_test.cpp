/*
 * Checks that cookie dates become signed Unix seconds and that impossible or out-of-range ones
 * give no value.
 */
#include <gtest/gtest.h>

#include "quillbeat/common/cookie_date.hpp"

namespace qb::http {
namespace {

TEST(CookieDate, UnixSecondsOfValidDatesOnly) {
  EXPECT_EQ(parse_cookie_date("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  EXPECT_EQ(parse_cookie_date("Fri, 31 Dec 9999 23:59:59 GMT"), 253402300799);
  EXPECT_EQ(parse_cookie_date("Tue, 29 Feb 2000 12:00:00 GMT"), 951825600);
  // One second before the epoch is a real result, so -1 cannot double as a failure mark.
  EXPECT_EQ(parse_cookie_date("Wed, 31 Dec 1969 23:59:59 GMT"), -1);
  EXPECT_FALSE(parse_cookie_date("Thu, 29 Feb 2001 12:00:00 GMT"));
  EXPECT_FALSE(parse_cookie_date("Thu, 01 Jan 1600 00:00:00 GMT"));
  EXPECT_FALSE(parse_cookie_date("Thu, 01 Jan 2020 24:00:00 GMT"));
  EXPECT_FALSE(parse_cookie_date(""));
}

}  // namespace
}  // namespace qb::http
