/*
 * Sends a POST to a path routed for GET and expects a 405 whose Allow header names GET and HEAD.
 */
#include <gtest/gtest.h>

#include "quillbeat/test/test_server.hpp"

namespace qb::test {
namespace {

TEST(Router, GetRouteRefusesPostWith405) {
  TestServer server;
  auto r = server.request("POST", "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->headers.find("allow"), "GET,HEAD");
}

}  // namespace
}  // namespace qb::test
