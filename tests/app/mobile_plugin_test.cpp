// The plug-in as the Linux app registers it: page calls through its invoke handler, answered
// from the GLib main loop, and its events through the shell.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "bridge.hpp"
#include "command_router.hpp"
#include "mobile_plugin.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qb::mobile {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class EventShell final : public Shell {
 public:
  explicit EventShell(std::filesystem::path data) : data_(std::move(data)) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() override { return data_; }
  std::expected<std::filesystem::path, std::string> resolve_resource(std::string_view rel) override { return data_ / rel; }
  // A window lookup finds nothing, even though the test below sets has_window in the options.
  Window* window(std::string_view) override { return nullptr; }
  void set_setup(SetupHook) override {}
  int run() override { return 0; }
  // Parsing on arrival lets tests compare details as JSON values, whatever their spacing or key
  // order; text that isn't JSON throws here instead of being stored.
  void emit_event(std::string name, std::string detail) override { events.emplace_back(name, json::parse(detail)); }
  std::vector<std::pair<std::string, json>> events;

 private:
  std::filesystem::path data_;
};

struct Answer {
  bool ok = false;
  json value;
};

// Turns the callback reply into a return value by running the main loop on this thread until the
// callback has filled answer. After 20 s without one the expectation fails and a default Answer
// (ok false, null value) comes back, so the caller's checks still run.
Answer call(InvokeHandler& handler, std::string command, std::string args) {
  std::optional<Answer> answer;
  handler.invoke(std::move(command), std::move(args), [&](bool ok, std::string text) { answer = Answer{ok, json::parse(text)}; });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!answer && std::chrono::steady_clock::now() < deadline) {
    // FALSE keeps the iteration from blocking when no source is ready, so the deadline is looked
    // at again on each round.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(answer) << "no answer";
  return answer.value_or(Answer{});
}

TEST(MobilePlugin, PageCallsAndEventsGoThroughTheShell) {
  // Has to be set before the plug-in is attached; the last argument replaces an address inherited
  // from the environment.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillbeat-test-bus", 1);  // no media controls here
  // Declared in this order so that destruction runs backwards: the plug-in goes first, then the
  // shell, then the directory.
  test::TempDir dir;
  EventShell shell(dir.path());
  MobilePluginOptions options;
  options.has_window = true;
  MobilePlugin plugin = attach_mobile_plugin(shell, options);
  InvokeHandler& h = *plugin.handler;

  EXPECT_EQ(call(h, "haptic", R"({"payload":{"kind":"light"}})").value, (json{{"available", true}}));
  // A refusal's value is a plain JSON string, while the unknown name "Haptic" below is answered
  // with an object holding a code. The two spellings also show that command names are
  // case-sensitive.
  Answer refused = call(h, "haptic", "");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "invalid args `payload` for command `haptic`: command haptic missing required key payload");
  EXPECT_EQ(call(h, "Haptic", "{}").value.at("code"), "unavailable");
  EXPECT_EQ(call(h, "get_native_login_monitor_state", "").value,
            (json{{"active", false}, {"provider", ""}, {"status", "idle"}, {"code", nullptr}, {"loggedIn", false},
                  {"message", nullptr}}));
  EXPECT_EQ(call(h, "open_qq_login", R"({"payload":{"baseUrl":"http://127.0.0.1:1"}})").value.at("message"),
            "无法打开 QQ 音乐登录窗口");

  // Through the shell's carrier the page gets the reply text in the record's field order.
  {
    // The page address below carries the port given to set_bound_port, and the plug-in is
    // registered under the name that stands between "plugin:" and "|" in the key.
    CommandRouter router;
    auto config = build_app_config();
    ASSERT_TRUE(config) << config.error();
    router.set_table(config->commands);
    router.set_bound_port(40001);
    router.register_plugin("quillbeat-mobile", plugin.handler);
    std::optional<std::string> script;
    router.dispatch(PageCall{"main", "http://127.0.0.1:40001/", true, "plugin:quillbeat-mobile|get_native_login_monitor_state", ""},
                    [&](bool ok, nlohmann::ordered_json value) { script = bridge::settle_script("k-1", ok, value); });
    for (int i = 0; i < 2000 && !script; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    // The text is compared exactly because json sorts object keys and would hide the order:
    // sorted, code would follow active, but here provider does.
    EXPECT_EQ(script.value_or(""), R"(window.__quillbeatShellSettle && window.__quillbeatShellSettle("k-1", true, )"
                                   R"({"active":false,"provider":"","status":"idle","code":null,"loggedIn":false,"message":null});)");
  }

  Answer invalid = call(h, "read_local_library_audio", R"({"payload":{"url":"quillbeat-local://media/../x.mp3"}})");
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.value, "Error Domain=Quillbeat Code=4101 \"Invalid local media URL\" "
                           "UserInfo={NSLocalizedDescription=Invalid local media URL}");

  // Drops what earlier calls emitted, so indexes 0 and 1 below belong to this command.
  shell.events.clear();
  call(h, "set_native_transport", R"({"payload":{"command":"next"}})");
  // The reply can arrive before both events do, so the loop is run on for up to 100 rounds.
  for (int i = 0; i < 100 && shell.events.size() < 2; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0], (std::pair<std::string, json>{"quillbeat-native-transport", {{"command", "next"}}}));
  EXPECT_EQ(shell.events[1].first, "native-playback-state");
}

}  // namespace
}  // namespace qb::mobile

namespace qb::mobile {
namespace {

TEST(MobilePlugin, TheQqDomainIsTheSitesRegistrableDomain) {
  // Case, port and subdomains drop out: a.b.y.qq.com:443 gives qq.com. IP addresses and localhost
  // stay whole, IPv6 with its brackets, and text that isn't a URL gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"https://y.qq.com", "qq.com"},         {"https://Y.QQ.COM/", "qq.com"},
      {"https://a.b.y.qq.com:443", "qq.com"}, {"http://127.0.0.1:18080", "127.0.0.1"},
      {"http://localhost:1", "localhost"},    {"http://[::1]:8", "[::1]"},
      {"not a url", ""},
  };
  for (auto [url, domain] : cases) EXPECT_EQ(qq_domain_of(url), domain) << url;
}

}  // namespace
}  // namespace qb::mobile
