/*
 * Starts the application and ties its parts together. run builds the configuration, chooses a
 * window or headless shell and registers setup_app as that shell's set-up step. The step binds a
 * loopback socket, hands it to the server thread, probes the port and then sends the main window
 * there. The socket belongs to setup_app until the thread starts; from then on App::stop ends the
 * server, called from the exit hook and again by App's destructor.
 */
#include "app.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <type_traits>

#include <boost/url/parse.hpp>

#include "app_config.hpp"
#include "headless_shell.hpp"
#include "window_launch.hpp"
#ifdef QB_WITH_PLUGIN
#include "mobile_plugin.hpp"
#endif
#ifdef QB_WITH_WEBKIT
#include "webkit_shell.hpp"
#endif

namespace qb::mobile {
namespace {

std::string errno_text() { return std::strerror(errno); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Probes the port with a connection that is closed at once; no data is sent.
bool try_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto addr = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Creates the folder and its missing parents with owner-only access; an existing folder is
// left as it is.
std::expected<void, std::string> create_data_dir(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // Tries each prefix in turn: "/a/b" gives "/", "/a" and "/a/b". EEXIST is also reported when a
    // plain file has the name, which is why the final path is checked below.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text());
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_text());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("data folder is not a folder"));
  return {};
}

// The application context: the configuration record with its permission tables, built on its
// own thread with an 8 MiB stack, as the generated context function expects, and checked
// before anything else starts.
AppConfig create_context() {
  std::expected<AppConfig, std::string> built = std::unexpected(std::string());
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  // Captures nothing, so it converts to the function pointer pthread_create needs; the result
  // travels through the void pointer to the caller's local.
  auto body = [](void* out) -> void* {
    auto& result = *static_cast<std::expected<AppConfig, std::string>*>(out);
    result = build_app_config();
    if (result) {
      // A failed check replaces the configuration with its error, so the single test after the
      // join covers both building and checking.
      if (auto checked = check_app_config(*result); !checked) result = std::unexpected(checked.error());
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &built) != 0) {
    std::cerr << "unable to create thread with 8MiB stack" << std::endl;
    std::abort();
  }
  // The thread writes into a local of this function, so it must have ended before that local is
  // read or goes out of scope.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (!built) {
    std::cerr << "creating the application context failed: " << built.error() << std::endl;
    std::exit(101);
  }
  return std::move(*built);
}

// The set-up and exit callbacks refer to the local app and to options, so both must stay alive
// while the shell runs.
template <class LinuxShellType>
int run_shell(LinuxShellType& shell, const AppOptions& options) {
  App app;
  shell.set_setup([&](Shell& s) { return setup_app(s, options, app); });
  shell.on_exit([&] { app.stop(); });
#ifdef QB_WITH_PLUGIN
  MobilePluginOptions plugin_options;
  // The shell type is a template argument, so this is decided per instantiation: false for
  // HeadlessShell, true otherwise.
  plugin_options.has_window = !std::is_same_v<LinuxShellType, HeadlessShell>;
  plugin_options.qq_web = options.settings->endpoint("qq_web");
#ifdef QB_WITH_WEBKIT
  if constexpr (std::is_same_v<LinuxShellType, WebKitShell>) plugin_options.parent = [&shell] { return shell.gtk_window(); };
#endif
  // Held in a local so that it lasts until shell.run() returns.
  const auto mobile_plugin = attach_mobile_plugin(shell, std::move(plugin_options));
#endif
  return shell.run();
}

}  // namespace

// The server is told to stop before the join, which would otherwise wait on a server still
// running. After one join the thread is no longer joinable, so a second call does not join again.
void App::stop() {
  if (server) server->stop();
  if (server_thread.joinable()) server_thread.join();
}

std::expected<int, std::string> bind_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text());
  // Allows a quick restart to bind the port while connections from an earlier run are still in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto addr = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Taken before close, which may change errno.
    std::string err = errno_text();
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

// The order of steps follows the socket's ownership. Errors before step 6 go through fail, which
// closes it; later errors return without closing, because the server thread has it, and leave the
// shutdown to App::stop.
std::expected<void, std::string> setup_app(Shell& shell, const AppOptions& options, App& app) {
  // 1. Bind the preferred port, else any free port.
  const auto bind = options.bind ? options.bind : bind_loopback;
  auto listener = bind(options.port);
  // Port 0 lets the system choose. If the caller already asked for 0, a second identical attempt
  // is skipped.
  if (!listener && options.port != 0) listener = bind(0);
  if (!listener) return std::unexpected(listener.error());
  const int fd = *listener;
  auto fail = [fd](std::string text) -> std::expected<void, std::string> {
    ::close(fd);
    return std::unexpected(std::move(text));
  };

  // 2. The port actually bound.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  // After a bind to port 0 only the kernel knows the number chosen, and the page address needs it.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fail(errno_text());
  app.port = ntohs(bound.sin_port);

  // 3. Non-blocking, as the server adopts it.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno_text());

  // 4. The data folder.
  auto data_dir = shell.app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  if (auto made = create_data_dir(*data_dir); !made) return fail(made.error());

  // 5. The front-end root.
  auto public_dir = shell.resolve_resource("public");
  if (!public_dir) return fail(public_dir.error());

  // 6. The server task; from here on the listener is the task's.
  app.server_thread = std::thread(server::api_server_task, fd, *public_dir, *data_dir, options.settings, app.server);

  // 7. Readiness: the port takes connections.
  bool ready = false;
  // 80 attempts with 100 ms pauses allow about 8 seconds; the first success ends the loop.
  for (int attempt = 0; attempt < kReadinessAttempts && !ready; ++attempt) {
    ready = try_connect(app.port);
    if (!ready) std::this_thread::sleep_for(kReadinessPause);
  }
  if (!ready) return std::unexpected(std::string("the API server's start-up timed out"));

  // 8. The main window.
  Window* main = shell.window("main");
  if (!main) return std::unexpected(std::string("MAIN_WINDOW_MISSING"));

  // 9. The page address.
  const std::string address = "http://127.0.0.1:" + std::to_string(app.port);
  auto parsed = boost::urls::parse_absolute_uri(address);
  if (!parsed) return std::unexpected("invalid Quillbeat URL: " + parsed.error().message());

  // 10. Navigate; the page's native calls are accepted from this port from now on.
  shell.commands().set_bound_port(app.port);
  // Comes after the port is registered, since a page loading earlier could make calls while its
  // port was still unknown.
  return main->navigate(address);
}

int run(const AppOptions& options, const std::filesystem::path& resource_dir) {
  // Standard output goes to the log line by line.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  const AppConfig config = create_context();
  const ShellOptions paths{options.data_dir, options.public_dir, resource_dir};

  // When the display cannot be opened, or WebKit support is not built in, control falls through to
  // the headless shell.
  if (!options.headless && display_named()) {
#ifdef QB_WITH_WEBKIT
    if (WebKitShell::open_display()) {
      WebKitShell shell(paths, config);
      return run_shell(shell, options);
    }
    std::cerr << "Quillbeat: cannot open the display; running without a window" << std::endl;
#endif
  }
  HeadlessShell shell(paths);
  // The headless shell is constructed from the paths alone, so it receives the command table
  // separately.
  shell.commands().set_table(config.commands);
  return run_shell(shell, options);
}

}  // namespace qb::mobile
