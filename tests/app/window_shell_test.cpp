// The window shell end to end, on the display xvfb-run provides: the page loads from the
// server, calls go through the bridge and the permission check, native events reach page
// listeners, and closing the window ends run() with status 0.

#include <gtest/gtest.h>

#ifdef QB_WITH_WEBKIT

#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "app_config.hpp"
#include "quillbeat/test/process.hpp"
#include "quillbeat/test/temp_dir.hpp"
#include "webkit_shell.hpp"
#include "window_test_helpers.hpp"
#include "x11_windows.hpp"

namespace qb::mobile {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using window_test::binary_dir;
using window_test::eventually;
using window_test::in_page;

// Answers haptic from another thread (as a plug-in with its own queue would), rejects
// open_qq_login with a text, and answers anything else with a text holding U+2028.
class TestPlugin final : public InvokeHandler {
 public:
  ~TestPlugin() override {
    for (auto& t : threads_) t.join();
  }
  void invoke(std::string command, std::string args_json, InvokeReply reply) override {
    std::lock_guard lock(mu_);
    commands_.push_back(command);
    if (command == "haptic") {
      threads_.emplace_back([reply, args_json] { reply(true, R"({"available":true,"args":)" + args_json + "}"); });
    } else if (command == "open_qq_login") {
      reply(false, R"("the login window is closed")");
    } else {
      reply(true, R"({"text":"line\u2028break"})");
    }
  }
  // The commands this test sent; the page's own (its native integration starts in the window and
  // configures the audio session) are left out.
  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    std::vector<std::string> sent;
    for (const auto& c : commands_)
      if (c != "configure_audio_session") sent.push_back(c);
    return sent;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> commands_;
  std::vector<std::thread> threads_;
};

// Runs an async function body in the page and answers its value.
bool distinct_colours(const std::filesystem::path& png, std::size_t at_least) {
  GdkPixbuf* pixels = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pixels) return false;
  std::set<std::uint32_t> seen;
  const int n = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  for (int y = 0; y < gdk_pixbuf_get_height(pixels) && seen.size() < at_least; ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x) {
      const guchar* p = data + y * stride + x * n;
      seen.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
  }
  g_object_unref(pixels);
  return seen.size() >= at_least;
}

// Waits until the window shows a loaded page from the server's root; answers its port (0 when
// it never did). Set-up has run by then, so the caller may read App::port.
std::uint16_t wait_for_server_page(WebKitShell& shell) {
  static const std::string prefix = "http://127.0.0.1:";
  std::uint16_t port = 0;
  eventually([&] {
    json state = in_page(shell, "return [location.href, document.readyState];");
    if (!state.is_array() || state[1] != "complete" || !state[0].is_string()) return false;
    const std::string href = state[0];
    if (!href.starts_with(prefix) || !href.ends_with("/")) return false;
    const std::string digits = href.substr(prefix.size(), href.size() - prefix.size() - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    port = static_cast<std::uint16_t>(std::stoi(digits));
    return true;
  });
  return port;
}

const char* kInvoke = R"(
  try { return { ok: await window.quillbeatShell.invoke(cmd, args) }; }
  catch (e) { return { rejected: e }; })";

json call(WebKitShell& shell, const std::string& cmd, const json& args = nullptr) {
  std::string body = "const cmd = " + json(cmd).dump() + ";\n";
  body += args.is_null() ? "const args = undefined;\n" : "const args = " + args.dump() + ";\n";
  return in_page(shell, body + kInvoke);
}

void drive(WebKitShell& shell, App& app, TestPlugin& plugin) {
  // The bundled page shows first, then the server's root.
  ASSERT_EQ(wait_for_server_page(shell), app.port);

  // A granted command resolves with the plug-in's answer, also when it answers from another thread.
  EXPECT_EQ(call(shell, "plugin:quillbeat-mobile|haptic", {{"payload", {{"kind", "light"}}}}),
            json::parse(R"({"ok":{"available":true,"args":{"payload":{"kind":"light"}}}})"));
  EXPECT_EQ(in_page(shell, "return window.quillbeatShell.core.invoke === window.quillbeatShell.invoke;"), true);
  // Answers keep U+2028 intact.
  EXPECT_EQ(call(shell, "plugin:quillbeat-mobile|sync_native_chrome"), json::parse(R"({"ok":{"text":"line\u2028break"}})"));
  // The plug-in's rejection, then the carrier's own refusals.
  EXPECT_EQ(call(shell, "plugin:quillbeat-mobile|open_qq_login"), json::parse(R"({"rejected":"the login window is closed"})"));
  EXPECT_EQ(call(shell, "plugin:window|set_size", {{"width", 1}}),
            json::parse(R"({"rejected":{"code":"NOT_ALLOWED","message":"command not allowed: plugin:window|set_size"}})"));
  EXPECT_EQ(call(shell, "clear_music_cache")["rejected"]["code"], "NOT_ALLOWED");
  EXPECT_EQ(call(shell, "plugin:app|version")["rejected"]["code"], "unavailable");
  EXPECT_EQ(plugin.commands(), (std::vector<std::string>{"haptic", "sync_native_chrome", "open_qq_login"}));

  // Page scripts cannot post to the native handler themselves, and subframes get no bridge.
  EXPECT_EQ(in_page(shell, "return typeof (window.webkit && window.webkit.messageHandlers && "
                           "window.webkit.messageHandlers.quillbeatShell);"),
            "undefined");
  EXPECT_EQ(in_page(shell, R"(
    const frame = document.createElement('iframe');
    await new Promise((done) => { frame.onload = done; frame.src = '/index.html?frame'; document.body.appendChild(frame); });
    const kind = typeof frame.contentWindow.quillbeatShell;
    frame.remove();
    return kind;)"),
            "undefined");

  // A native event reaches a page listener with its detail.
  ASSERT_EQ(in_page(shell, R"(
    window.__events = [];
    window.addEventListener('native-login-state', (e) => window.__events.push(e.detail));
    return true;)"),
            true);
  shell.emit_event("native-login-state", R"({"status":"waiting","message":"扫码\u2028中"})");
  shell.emit_event("bad name\");alert(1", "{}");
  shell.emit_event("native-login-state", "{not json");
  json events;
  EXPECT_TRUE(eventually([&] {
    events = in_page(shell, "return window.__events;");
    return events.is_array() && !events.empty();
  })) << in_page(shell, "return [location.href, document.readyState, typeof window.__events];").dump();
  EXPECT_EQ(events, json::parse(R"([{"status":"waiting","message":"扫码\u2028中"}])"));

  // The window as a person sees it on the display, and the web view's own snapshot.
  const auto artifacts = binary_dir() / "test-artifacts";
  std::filesystem::create_directories(artifacts);
  const auto screen = artifacts / "window-shell-screen.png";
  EXPECT_TRUE(eventually([&] { return test::save_screen_png(screen, 800, 600) && distinct_colours(screen, 3); }, 60s))
      << "the window shows a blank page";
  auto shot = shell.save_screenshot(artifacts / "window-shell.png");
  ASSERT_EQ(shot.wait_for(60s), std::future_status::ready);
  auto saved = shot.get();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(distinct_colours(artifacts / "window-shell.png", 3)) << "the web view's snapshot is blank";

  // The same server under another host name is not the app's page: calls are refused and
  // events are not delivered.
  const std::string other = "http://localhost:" + std::to_string(app.port) + "/";
  in_page(shell, "location.href = " + json(other).dump() + "; return true;");
  ASSERT_TRUE(eventually([&] {
    json state = in_page(shell, "return [location.href, document.readyState];");
    return state.is_array() && state[0] == other && state[1] == "complete";
  }));
  ASSERT_EQ(in_page(shell, R"(
    window.__events = [];
    window.addEventListener('native-login-state', (e) => window.__events.push(e.detail));
    return true;)"),
            true);
  shell.emit_event("native-login-state", R"({"status":"success"})");
  EXPECT_EQ(call(shell, "plugin:quillbeat-mobile|haptic", {{"payload", {{"kind", "light"}}}})["rejected"]["code"],
            "NOT_ALLOWED");
  // The refusal above was settled after the event was handled, so an event would be here now.
  EXPECT_EQ(in_page(shell, "return window.__events.length;"), 0);
  EXPECT_EQ(plugin.commands().size(), 3u);
}

bool connects(std::uint16_t port) {
  auto fd = bind_loopback(0);
  if (!fd) return false;
  ::close(*fd);
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

// Runs the window shell with the app's set-up on a free port until `drive` has run and closed
// the window; answers run()'s status.
int run_window(const std::filesystem::path& public_dir, const std::filesystem::path& data_dir,
               std::shared_ptr<InvokeHandler> plugin, const std::function<void(WebKitShell&, App&)>& drive, App& app) {
  auto config = build_app_config();
  EXPECT_TRUE(config) << config.error();
  WebKitShell shell(ShellOptions{data_dir, public_dir, binary_dir()}, *config);
  shell.register_plugin("quillbeat-mobile", std::move(plugin));
  AppOptions options;
  options.port = 0;
  shell.set_setup([&](Shell& s) { return setup_app(s, options, app); });
  shell.on_exit([&] { app.stop(); });
  std::thread driver([&] {
    drive(shell, app);
    shell.close_main_window();
  });
  const int status = shell.run();
  driver.join();
  return status;
}

TEST(WindowShell, PageCallsEventsAndCloseEndToEnd) {
  ASSERT_TRUE(WebKitShell::open_display()) << "no display: run this test under xvfb-run";
  test::TempDir dir;
  auto plugin = std::make_shared<TestPlugin>();
  App app;
  const int status = run_window(binary_dir() / "public", dir / "data", plugin,
                                [&](WebKitShell& shell, App& app) { drive(shell, app, *plugin); }, app);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(connects(app.port)) << "the server still takes connections after the window closed";
}

// Closing the window leaves the page first, so what the page sends on pagehide (its settings
// flush) reaches the server before it stops.
TEST(WindowShell, ClosingLetsThePageSendItsExitFlush) {
  ASSERT_TRUE(WebKitShell::open_display()) << "no display: run this test under xvfb-run";
  test::TempDir dir;
  dir.write("public/index.html", "<!doctype html><title>t</title><p>page</p>");
  App app;
  const int status = run_window(dir / "public", dir / "data", std::make_shared<TestPlugin>(),
                                [&](WebKitShell& shell, App& app) {
                                  ASSERT_EQ(wait_for_server_page(shell), app.port);
                                  in_page(shell, R"(
      addEventListener('pagehide', () => navigator.sendBeacon('/api/user-settings',
        new Blob([JSON.stringify({ settings: { 'quillbeat-close-test-v1': 'flushed' } })], { type: 'application/json' })));
      return true;)");
                                },
                                app);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "data" / "user-settings.json")) << "the page's exit flush was lost";
  const std::string stored = test::read_file(dir / "data" / "user-settings.json");
  EXPECT_NE(stored.find("flushed"), std::string::npos) << stored;
}

TEST(WindowShell, BinaryOpensTheWindowWhenADisplayIsThereAndNotWithHeadless) {
  test::TempDir dir;
  auto has_window = [] {
    auto titles = test::top_level_window_titles();
    return std::find(titles.begin(), titles.end(), "Quillbeat") != titles.end();
  };
  ASSERT_FALSE(has_window());
  {
    auto p = test::ServerProcess::start({"--port", "0", "--data-dir", (dir / "data").string()}, 120s);
    ASSERT_TRUE(p.listening()) << p.stderr_text();
    EXPECT_TRUE(eventually(has_window, 60s)) << "no window titled Quillbeat";
    EXPECT_EQ(p.stop(), 0) << p.stderr_text();
  }
  EXPECT_TRUE(eventually([&] { return !has_window(); }, 60s));
  {
    auto p = test::ServerProcess::start({"--port", "0", "--data-dir", (dir / "data").string(), "--headless"}, 120s);
    ASSERT_TRUE(p.listening()) << p.stderr_text();
    EXPECT_FALSE(has_window());
    EXPECT_EQ(p.stop(), 0);
  }
}

}  // namespace
}  // namespace qb::mobile

#else

TEST(WindowShell, NeedsWebKit) { GTEST_SKIP() << "built without the WebKitGTK window shell (libwebkit2gtk-4.1-dev)"; }

#endif
