#pragma once
// What every operation of the client shares: the two HTTP clients, the service addresses and
// the protocol constants, all fixed once the client is built.

#include <memory>
#include <string>

#include "music_client/login_channel.hpp"
#include "platform/netease/eapi.hpp"
#include "platform/tencent/signed_request.hpp"
#include "quillbeat/common/http_client.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::music::detail {

struct Core {
  std::shared_ptr<const ServiceSettings> settings;
  std::shared_ptr<const http::Client> netease_client;
  std::shared_ptr<const http::Client> tencent_client;
  netease::EapiConstants eapi;
  tencent::SignConstants sign;
  std::string qq_signed_base;
  std::string qq_image_base;
  std::string qq_stream_base;
  push::ChannelConfig login_channel;  // QQ Music QR logins
};

}  // namespace qb::music::detail
