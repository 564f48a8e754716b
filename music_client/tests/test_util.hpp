#pragma once
// Helpers shared by the client-library tests.

#include <gtest/gtest.h>

#include <memory>

#include "music_client/client.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::music::testing {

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
