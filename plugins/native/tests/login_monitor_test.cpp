// The QR-login monitor's state machine against a scripted loopback HTTP fake.
#include "plugin_fixture.hpp"

namespace qb::plugin {
namespace {

// Drives the monitor through page commands while the test plays the HTTP server: start, advance
// the fake clock to get a request, answer it, then read the event or state.
struct LoginMonitor : PluginFixture {
  // Returns the state that the command answers with. The defaults form an accepted start, so a
  // test need name only what it varies.
  json start_monitor(std::string provider = "netease", std::string key = "k-1",
                     std::string base = "http://127.0.0.1:47865") {
    return call_with("start_native_login_monitor", {{"provider", provider}, {"key", key}, {"baseUrl", base}});
  }
  // Answers the newest request and lets the result reach the page. At least one request must have
  // been made, or the index wraps around.
  void answer_last(std::string body) {
    f.http.answer_body(f.http.calls.size() - 1, std::move(body));
    f.settle();
  }
  json last_event() { return details("native-login-state").back(); }
};

TEST_F(LoginMonitor, RefusedStartsChangeNothing) {
  struct Case {
    const char* provider;
    const char* key;
    const char* base;
  };
  const Case refused[] = {{"QQ", "k", "http://127.0.0.1:1"},     {"netease", "", "http://127.0.0.1:1"},
                          {"qq", "k", "https://127.0.0.1:1"},     {"qq", "k", "http://192.168.1.2:1"},
                          {"qq", "k", "http://[::1]:1"},          {"qq", "k", "not a url"},
                          {"qq", "k", "http://127.0.0.1.evil:1"},
                          {"qq", "k", "http://user@127.0.0.1:1"}, {"qq", "k", "HTTP://127.0.0.1:1"}};
  for (const auto& c : refused) {
    json state = start_monitor(c.provider, c.key, c.base);
    EXPECT_EQ(state, (json{{"active", false}, {"provider", ""}, {"status", "idle"}, {"code", nullptr}, {"loggedIn", false},
                           {"message", nullptr}}))
        << c.provider << " " << c.base;
  }
  EXPECT_TRUE(f.page.sent.empty());

  // A path and a query in the base are no reason to refuse it, and localhost counts as loopback.
  EXPECT_EQ(start_monitor("kugou", "k", "http://localhost/some/path?x=1").at("active"), true);
  EXPECT_EQ(start_monitor("QQ").at("provider"), "kugou") << "a refused start leaves the running monitor alone";
}

TEST_F(LoginMonitor, PollsOnceASecondAndReportsEveryAnswer) {
  // Only the origin of the base is kept: `/app?q=1` is gone from the request address below, and
  // the key's space, ampersand and equals sign are percent-encoded.
  json state = start_monitor("qq", "key with space&=", "http://localhost:5000/app?q=1");
  EXPECT_EQ(state.at("status"), "waiting");
  EXPECT_EQ(details("native-login-state").size(), 1u);
  EXPECT_TRUE(f.http.calls.empty()) << "no request at the start";
  // The `t` parameter is the fake clock at the tick, in milliseconds. The tick is due exactly one
  // second after the start, even though the two advances below add up to 1.01 s.
  const auto ms = static_cast<std::int64_t>((f.main.now() + 1) * 1000);
  f.main.advance(0.99);
  EXPECT_TRUE(f.http.calls.empty());
  f.main.advance(0.02);
  ASSERT_EQ(f.http.calls.size(), 1u);
  EXPECT_EQ(f.http.calls[0].url,
            "http://localhost:5000/api/qq/login/qr/check?key=key%20with%20space%26%3D&t=" + std::to_string(ms));
  EXPECT_EQ(f.http.calls[0].timeout, 12.0);

  f.main.advance(3);
  EXPECT_EQ(f.http.calls.size(), 1u) << "ticks wait while a request is in flight";

  struct Step {
    const char* body;
    json want;  // the event's detail
  };
  // The same answer twice still gives two events, and an answer without a code counts as
  // "waiting". Event details leave out `code` and `message` when there is none, whereas command
  // answers carry them as null.
  const Step steps[] = {
      {R"({"code":801})", {{"active", true}, {"provider", "qq"}, {"status", "waiting"}, {"code", 801}, {"loggedIn", false}}},
      {R"({"code":801})", {{"active", true}, {"provider", "qq"}, {"status", "waiting"}, {"code", 801}, {"loggedIn", false}}},
      {R"({"error":"upstream"})", {{"active", true}, {"provider", "qq"}, {"status", "waiting"}, {"loggedIn", false}}},
      {R"({"code":802,"message":"已扫码"})",
       {{"active", true}, {"provider", "qq"}, {"status", "scanned"}, {"code", 802}, {"loggedIn", false}, {"message", "已扫码"}}},
      {R"({"code":803,"hasCookie":true})",
       {{"active", false}, {"provider", "qq"}, {"status", "success"}, {"code", 803}, {"loggedIn", true}}},
  };
  for (const auto& step : steps) {
    const auto events = details("native-login-state").size();
    answer_last(step.body);
    ASSERT_EQ(details("native-login-state").size(), events + 1) << step.body;
    EXPECT_EQ(last_event(), step.want) << step.body;
    // Moves to the next tick, which sends the request that the next step answers. After the
    // success step no request follows.
    f.main.advance(1);
  }
  const auto requests = f.http.calls.size();
  f.main.advance(5);
  EXPECT_EQ(f.http.calls.size(), requests) << "no requests after success";
  EXPECT_EQ(call("reconcile_native_login_monitor").at("status"), "success") << "nothing pending: answered at once";
}

TEST_F(LoginMonitor, FinishingAnswers) {
  struct Case {
    const char* body;
    const char* status;
    json message;
  };
  // A confirmed code is not enough for success: with `loggedIn` false it becomes an error, with
  // the server's message if there is one and a built-in text otherwise. `loggedIn` true is enough
  // even when `hasCookie` is false.
  const Case cases[] = {
      {R"({"code":800,"message":"二维码已过期"})", "expired", "二维码已过期"},
      {R"({"code":803,"loggedIn":false})", "error", "扫码已确认，但没有取得登录凭证，请刷新二维码"},
      {R"({"code":803,"loggedIn":false,"message":"风控"})", "error", "风控"},
      {R"({"code":803,"loggedIn":true,"hasCookie":false})", "success", nullptr},
  };
  for (const auto& c : cases) {
    // The previous case has ended its monitor, so each case starts a new one and waits a second
    // for its first request.
    start_monitor();
    f.main.advance(1);
    answer_last(c.body);
    json state = call("get_native_login_monitor_state");
    EXPECT_EQ(state.at("status"), c.status) << c.body;
    EXPECT_EQ(state.at("active"), false);
    EXPECT_EQ(state.at("message"), c.message) << c.body;
  }
}

TEST_F(LoginMonitor, UnreadableAnswersAndTransportFailures) {
  start_monitor();
  f.main.advance(1);
  // Reconciling while a request is in flight waits for that request's outcome instead of sending
  // another, so the reply stays open until the answer below.
  auto waiting = start("reconcile_native_login_monitor");
  f.settle();
  EXPECT_FALSE(waiting->settled);
  EXPECT_EQ(f.http.calls.size(), 1u) << "no second request while one is in flight";
  const auto events = details("native-login-state").size();
  answer_last("<html>not json</html>");
  ASSERT_TRUE(waiting->settled);
  EXPECT_EQ(waiting->value.at("status"), "waiting");
  EXPECT_EQ(waiting->value.at("message"), "登录状态响应无效，请返回后重试");
  EXPECT_EQ(details("native-login-state").size(), events) << "no event for an unreadable answer";

  f.main.advance(1);
  // A failed transport has an error text and no response. Unlike the unreadable body above, it
  // does send an event, with the text passed on unchanged.
  f.http.answer(f.http.calls.size() - 1, HttpResult{"Could not connect to the server.", std::nullopt});
  f.settle();
  EXPECT_EQ(last_event().at("message"), "Could not connect to the server.");
  f.main.advance(1);
  EXPECT_EQ(f.http.calls.size(), 3u) << "polling goes on";
}

TEST_F(LoginMonitor, ANewStartOrAStopEndsTheSessionAndDropsLateAnswers) {
  start_monitor("qq", "old");
  f.main.advance(1);
  auto waiting = start("reconcile_native_login_monitor");
  f.settle();
  f.page.clear();
  // Starting again settles the open reconcile of the old session as cancelled, with an empty
  // provider. The page hears just the new session's "waiting", with no event for the one replaced.
  start_monitor("netease", "new");
  ASSERT_TRUE(waiting->settled);
  EXPECT_EQ(waiting->value.at("status"), "cancelled");
  EXPECT_EQ(waiting->value.at("provider"), "");
  EXPECT_EQ(details("native-login-state"),
            (std::vector<json>{{{"active", true}, {"provider", "netease"}, {"status", "waiting"}, {"loggedIn", false}}}));
  // Request 0 belongs to the replaced session. Its success must not be credited to the new one,
  // which stays at "waiting".
  f.http.answer_body(0, R"({"code":803,"loggedIn":true})");  // the old session's answer
  f.settle();
  EXPECT_EQ(call("get_native_login_monitor_state").at("status"), "waiting");

  f.page.clear();
  json stopped = call("stop_native_login_monitor");
  EXPECT_EQ(stopped, (json{{"active", false}, {"provider", ""}, {"status", "cancelled"}, {"code", nullptr},
                           {"loggedIn", false}, {"message", nullptr}}));
  EXPECT_EQ(details("native-login-state"),
            (std::vector<json>{{{"active", false}, {"provider", ""}, {"status", "cancelled"}, {"loggedIn", false}}}));
}

TEST_F(LoginMonitor, BackgroundWindowSuspendsAfter28Seconds) {
  start_monitor();
  plugin->app_will_resign_active();
  EXPECT_EQ(f.app.held(), std::vector<std::string>{"QuillbeatQRLogin"});
  auto waiting = start("reconcile_native_login_monitor");
  f.settle();
  std::size_t answered = 0;
  // Answers whatever has been sent before each second passes, because an unanswered request would
  // hold up later polls. After 27 rounds the window is still open.
  for (int i = 0; i < 27; ++i) {
    while (answered < f.http.calls.size()) f.http.answer_body(answered++, R"({"code":801})");
    f.settle();
    f.main.advance(1);
  }
  EXPECT_TRUE(waiting->settled) << "answered by the first poll outcome";
  f.page.clear();
  // 27 s plus 1.5 s passes the 28 s limit. The monitor then suspends, releases its background task
  // and reports this with one event.
  f.main.advance(1.5);
  EXPECT_EQ(call("get_native_login_monitor_state").at("status"), "suspended");
  EXPECT_EQ(call("get_native_login_monitor_state").at("active"), false);
  EXPECT_TRUE(f.app.held().empty());
  EXPECT_EQ(details("native-login-state").size(), 1u);

  // Back in the foreground: reconciling with an immediate request.
  const auto requests = f.http.calls.size();
  plugin->app_did_become_active();
  // The return sends its request at once, without waiting for the next one-second tick.
  EXPECT_EQ(f.http.calls.size(), requests + 1);
  EXPECT_EQ(call("get_native_login_monitor_state").at("status"), "reconciling");
  answer_last(R"({"code":802})");
  EXPECT_EQ(last_event().at("status"), "scanned");
}

TEST_F(LoginMonitor, ReturningEarlyEndsTheWindowAndItsLateStepDoesNothing) {
  start_monitor();
  plugin->app_will_resign_active();
  f.main.advance(10);
  for (std::size_t i = 0; i < f.http.calls.size(); ++i) f.http.answer_body(i, R"({"code":801})");
  f.settle();
  plugin->app_did_become_active();
  EXPECT_TRUE(f.app.held().empty());
  EXPECT_EQ(call("get_native_login_monitor_state").at("status"), "reconciling");
  answer_last(R"({"code":801})");
  // A new window opened later must not be closed by the first window's 28 s step.
  plugin->app_will_resign_active();
  // The first window opened at 0 s, so its step is due at 28 s; the second opened at 10 s and runs
  // to 38 s. At 29 s the old step has passed and the new window must still be held.
  f.main.advance(19);
  EXPECT_EQ(f.app.held(), std::vector<std::string>{"QuillbeatQRLogin"});
  EXPECT_NE(call("get_native_login_monitor_state").at("status"), "suspended");
}

}  // namespace
}  // namespace qb::plugin
