#pragma once
// Program entry and application set-up: bind the loopback port, start the API server, wait
// until it takes connections and point the main window at it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "quillbeat/common/service_settings.hpp"
#include "server.hpp"
#include "shell.hpp"

namespace qb::mobile {

inline constexpr std::uint16_t API_SERVER_PORT = 47865;
inline constexpr int kReadinessAttempts = 80;
inline constexpr auto kReadinessPause = std::chrono::milliseconds(100);

struct AppOptions {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> public_dir;
  std::uint16_t port = API_SERVER_PORT;  // 0: any free port
  bool headless = false;                 // no window even when a display is there
  std::shared_ptr<const ServiceSettings> settings = std::make_shared<ServiceSettings>();
  // How the loopback listener is bound (replaced in tests to make binds fail).
  std::function<std::expected<int, std::string>(std::uint16_t port)> bind = nullptr;
};

// What the set-up step leaves running.
struct App {
  std::uint16_t port = 0;
  std::shared_ptr<server::ServerControl> server = std::make_shared<server::ServerControl>();
  std::thread server_thread;

  void stop();  // stops the server and waits for its thread
  ~App() { stop(); }
};

// The set-up step. On success the server runs on its own thread in `app`.
std::expected<void, std::string> setup_app(Shell& shell, const AppOptions& options, App& app);

// Binds 127.0.0.1:port with address reuse and backlog 128; answers the socket or the error text.
std::expected<int, std::string> bind_loopback(std::uint16_t port);

// Builds the shell, registers the set-up step and runs the event loop; answers the exit status.
int run(const AppOptions& options, const std::filesystem::path& resource_dir);

}  // namespace qb::mobile
