/*
 * Starts the local API server on a socket that is already listening and runs it until it stops.
 * Start-up goes in a fixed order: leftovers of interrupted writes, stored cookies, the outgoing
 * clients, then paths and origin, all gathered in one shared ApiState. The HTTP server is built on
 * that state last, so no request is served while it is half filled.
 */
#include "server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

#include "core/reply_limits.hpp"
#include "kugou/device.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/common/http_client.hpp"
#include "quillbeat/common/text.hpp"
#include "storage/interrupted_writes.hpp"

namespace qb::server {

namespace {


// Asks the socket itself, so a port the system picked at bind time is found too; 0 when the socket
// can't be queried.
std::uint16_t local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

}  // namespace

// The values go to the members by position, so their order here must follow the declaration of
// DataPaths.
DataPaths DataPaths::in(const std::filesystem::path& data_dir) {
  return DataPaths{data_dir / ".cookie",      data_dir / ".qq-cookie", data_dir / ".kugou-cookie",
                   data_dir / "user-settings.json", data_dir / "user-assets", data_dir / "beatmaps",
                   data_dir / "updates"};
}

std::string read_cookie_file(const std::filesystem::path& file) {
  auto content = files::read_file(file);
  if (!content || !text::is_valid_utf8(*content)) return {};
  return std::string(text::trim(*content));
}

std::expected<void, std::string> run_api_server(int listener_fd, const std::filesystem::path& public_dir,
                                                const DataPaths& paths,
                                                std::shared_ptr<const ServiceSettings> settings,
                                                std::shared_ptr<ServerControl> control,
                                                std::function<void(const StatePtr&)> on_ready) {
  // Runs before the files are read or written below, so none of this server's own writes can be
  // under way. The suffix is added to the whole file name: "user-settings.json.bak".
  sweep_interrupted_writes({{paths.netease_cookie_path, paths.qq_cookie_path, paths.kugou_cookie_path,
                             paths.user_settings_path, paths.user_settings_path.native() + ".bak"},
                            paths.user_assets_dir,
                            paths.beatmap_dir,
                            paths.updates_dir});
  auto state = std::make_shared<ApiState>();
  // Cookies first, one file after the other, before anything else.
  state->cookies.set_files(paths);
  state->cookies.put(Provider::netease, read_cookie_file(paths.netease_cookie_path));
  state->cookies.put(Provider::qq, read_cookie_file(paths.qq_cookie_path));
  std::string kugou = read_cookie_file(paths.kugou_cookie_path);
  if (!kugou.empty()) {
    // Written back under the path's lock and then put into memory, so both hold the same text. A
    // failed write doesn't stop start-up, and an empty cookie skips this block, so no file is made
    // for it.
    kugou = ensure_kugou_device_cookie(kugou, *settings);
    std::lock_guard lock(files::path_lock(paths.kugou_cookie_path));
    (void)files::write_atomic(paths.kugou_cookie_path, kugou);
  }
  state->cookies.put(Provider::kugou, std::move(kugou));

  music::MusicClientOptions music_options;
  music_options.max_reply_bytes = kServiceReplyLimit;
  auto music = music::MusicClient::create(settings, music_options);
  // The socket belongs to this function from the call on, and no HttpServer exists yet to take it
  // over, so this early return has to close it.
  if (!music) {
    ::close(listener_fd);
    return std::unexpected(music.error());
  }
  state->music_client = std::move(*music);

  http::ClientOptions api;
  api.user_agent = http::kBrowserUserAgent;
  api.max_redirects = 8;
  api.extra_ca_file = settings->ca_file();
  api.max_body_bytes = kServiceReplyLimit;
  state->http_client = std::make_shared<http::Client>(api);

  // A copy of `api`: the user agent, redirects, CA file and body limit carry over, and a change
  // made to `api` above reaches both clients. Only the settings below differ.
  http::ClientOptions media = api;
  media.timeout = std::chrono::milliseconds(0);
  media.decode_content = false;
  media.low_speed_bytes = 1;
  media.low_speed_time = std::chrono::seconds(60);
  state->media_client = std::make_shared<http::Client>(media);

  state->public_dir = public_dir;
  state->paths = paths;
  state->settings = settings;
  const std::uint16_t port = local_port(listener_fd);
  state->own_origin = "http://127.0.0.1:" + std::to_string(port);

  HttpServer server(listener_fd, state, port);
  // Called on this thread with the state complete but before serving starts, so a slow callback
  // delays the first reply.
  if (on_ready) on_ready(state);
  return server.serve(control.get());
}

// Everything is taken by value, so the task doesn't depend on the caller's variables and can run
// on a thread of its own.
void api_server_task(int listener_fd, std::filesystem::path public_dir, std::filesystem::path data_dir,
                     std::shared_ptr<const ServiceSettings> settings, std::shared_ptr<ServerControl> control) {
  auto result = run_api_server(listener_fd, public_dir, DataPaths::in(data_dir), std::move(settings), control);
  if (!result) std::cerr << "Quillbeat API server failed: " << result.error() << std::endl;
}

}  // namespace qb::server
