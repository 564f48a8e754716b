#pragma once
// Helpers shared by the client-library tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "client/core.hpp"
#include "decode/strict_json.hpp"
#include "music_client/client.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::music::testing {

// A reply read only for its "code", for tests of the request layers.
struct Code {
  std::uint64_t code = 0;
};
constexpr auto fields_of(decode::Type<Code>) { return decode::record<Code>("Code", decode::field("code", &Code::code)); }

inline std::shared_ptr<MusicClient> make_client(const ServiceSettings& settings, MusicClientOptions options = {}) {
  auto client = MusicClient::create(std::make_shared<ServiceSettings>(settings), options);
  EXPECT_TRUE(client) << (client ? "" : client.error());
  return client ? *client : nullptr;
}

// Settings pointing every role of both services at the given fakes' configure().
template <class... Fakes>
ServiceSettings settings_for(const Fakes&... fakes) {
  ServiceSettings s;
  (fakes.configure(s), ...);
  return s;
}

}  // namespace qb::music::testing

#include "quillbeat/test/music_fixtures.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/qq_fake.hpp"

namespace qb::music::testing {

// One client in front of both service fakes.
class ServicesTest : public ::testing::Test {
 protected:
  test::NeteaseFake netease;
  test::QqFake qq;
  std::shared_ptr<MusicClient> client = make_client(settings_for(netease, qq));

  void TearDown() override {
    EXPECT_TRUE(netease.errors().empty()) << netease.errors().front();
    EXPECT_TRUE(qq.errors().empty()) << qq.errors().front();
  }

  std::size_t requests() const { return netease.calls().size() + qq.calls().size(); }

  static TencentLoginToken qq_token() {
    TencentLoginToken t;
    t.musicid = 2233;
    t.musickey = "Q_H_L_key";
    t.login_type = 2;
    return t;
  }
  static NeteaseLoginToken netease_token() {
    NeteaseLoginToken t;
    t.music_u = "mu";
    t.music_r_u = "mu";
    t.csrf = "cs";
    return t;
  }
};

inline const std::string kRequestFailed = "failed to connect to server";
inline const std::string kNeteaseGotTencent = "token platform mismatch: expected `netease`, got `tencent` token";
inline const std::string kTencentGotNetease = "token platform mismatch: expected `tencent`, got `netease` token";

}  // namespace qb::music::testing
