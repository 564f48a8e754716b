#pragma once
// Placeholder entry object of the client library; the full client replaces this file.

#include <expected>
#include <memory>
#include <string>

#include "quillbeat/common/service_settings.hpp"

namespace qb::music {

struct LoginSession;

class MusicClient {
 public:
  static std::expected<std::shared_ptr<MusicClient>, std::string> create(std::shared_ptr<const ServiceSettings> settings) {
    auto c = std::make_shared<MusicClient>();
    c->settings_ = std::move(settings);
    return c;
  }

 private:
  std::shared_ptr<const ServiceSettings> settings_;
};

}  // namespace qb::music
