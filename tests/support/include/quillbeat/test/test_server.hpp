#pragma once
// The real API server in-process on a free port, with temporary data and public folders.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "quillbeat/common/http_client.hpp"
#include "quillbeat/common/service_settings.hpp"
#include "quillbeat/test/temp_dir.hpp"
#include "server.hpp"
#include "state/api_state.hpp"

namespace qb::test {

class TestServer {
 public:
  // `prepare` runs on the data folder before the server starts (cookie files and the like).
  explicit TestServer(ServiceSettings settings = ServiceSettings(),
                      std::function<void(const std::filesystem::path& data_dir)> prepare = nullptr);
  ~TestServer();

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path_and_query = "/") const;
  const std::filesystem::path& data_dir() const { return data_.path(); }
  const std::filesystem::path& public_dir() const { return public_.path(); }
  server::ApiState& state() const { return *state_; }

  // Requests with the Host header the server expects; no redirects, no content decoding.
  std::expected<http::Response, http::Error> get(std::string_view path_and_query, http::Headers headers = {}) const;
  std::expected<http::Response, http::Error> request(std::string method, std::string_view path_and_query,
                                                     std::optional<std::string> body = std::nullopt,
                                                     http::Headers headers = {}) const;

  void stop();

 private:
  TempDir data_;
  TempDir public_;
  std::uint16_t port_ = 0;
  std::shared_ptr<server::ServerControl> control_ = std::make_shared<server::ServerControl>();
  server::StatePtr state_;
  std::thread thread_;
  std::unique_ptr<http::Client> client_;
};

}  // namespace qb::test
