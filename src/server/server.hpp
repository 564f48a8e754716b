#pragma once
// The local API server: start-up of the shared state and the HTTP serving loop.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/data_paths.hpp"
#include "core/http_server.hpp"
#include "quillbeat/common/service_settings.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// The file's text trimmed of white space at both ends; empty when missing, unreadable or not UTF-8.
std::string read_cookie_file(const std::filesystem::path& file);

// Builds ApiState and serves HTTP on the listening socket (which it owns from now on) until
// stopped. Answers only with an error text, or success after a stop.
std::expected<void, std::string> run_api_server(int listener_fd, const std::filesystem::path& public_dir,
                                                const DataPaths& paths,
                                                std::shared_ptr<const ServiceSettings> settings,
                                                std::shared_ptr<ServerControl> control = nullptr,
                                                std::function<void(const StatePtr&)> on_ready = nullptr);

// Runs run_api_server and reports its failure on standard error.
void api_server_task(int listener_fd, std::filesystem::path public_dir, std::filesystem::path data_dir,
                     std::shared_ptr<const ServiceSettings> settings, std::shared_ptr<ServerControl> control);

}  // namespace qb::server
