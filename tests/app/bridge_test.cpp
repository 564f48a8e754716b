/*
 * Checks the path of a page's call to native code and back, without a window. A PageCall enters
 * CommandRouter, which tests it against the app's command table and page address, hands it to the
 * plug-in registered under its name, and settles the page's callback with the answer. Recorder
 * stands at the plug-in end and Settled at the page end, so a test can hold a call open and look
 * at both sides. The Bridge tests cover the text at the border: messages read from the page and
 * scripts sent to it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app_config.hpp"
#include "bridge.hpp"
#include "command_router.hpp"

namespace qb::mobile {
namespace {

using nlohmann::json;

// Answers nothing by itself: it keeps each reply callback for the test to run later. Calls and
// replies grow together, so the same index in both belongs to one call.
struct Recorder final : InvokeHandler {
  struct Call {
    std::string command, args;
  };
  std::vector<Call> calls;
  std::vector<InvokeReply> replies;
  void invoke(std::string command, std::string args_json, InvokeReply reply) override {
    calls.push_back({std::move(command), std::move(args_json)});
    replies.push_back(std::move(reply));
  }
};

// Records what the page would receive; count shows a missing or a second settlement.
struct Settled {
  int count = 0;
  bool ok = false;
  json value;
  // The callback captures this, so the Settled must stay in place until the last reply has been
  // run.
  Settle settle() {
    return [this](bool o, json v) {
      ++count;
      ok = o;
      value = std::move(v);
    };
  }
};

// Uses the command table of the real app config, so these tests also depend on what that config
// grants. A failed config stops SetUp, and gtest then skips the test body.
class Router : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = build_app_config();
    ASSERT_TRUE(c);
    router.set_table(c->commands);
    router.set_bound_port(40001);
    router.register_plugin("quillbeat-mobile", plugin);
  }
  // Defaults describe a call that passes the page checks: window "main" and the bound port 40001.
  // Tests change one part at a time to see it refused.
  PageCall call(std::string key, std::string args = "", std::string url = "http://127.0.0.1:40001/") {
    return PageCall{"main", std::move(url), true, std::move(key), std::move(args)};
  }
  CommandRouter router;
  // Created with the fixture, before SetUp registers it; the test keeps its own pointer to look at
  // the recorded calls.
  std::shared_ptr<Recorder> plugin = std::make_shared<Recorder>();
};

TEST_F(Router, GrantedCallReachesThePluginWithoutItsPrefixAndSettlesWithItsAnswer) {
  Settled s;
  router.dispatch(call("plugin:quillbeat-mobile|haptic", R"({"payload":{"kind":"light"}})"), s.settle());
  ASSERT_EQ(plugin->calls.size(), 1u);
  EXPECT_EQ(plugin->calls[0].command, "haptic");
  EXPECT_EQ(json::parse(plugin->calls[0].args), json::parse(R"({"payload":{"kind":"light"}})"));
  EXPECT_EQ(s.count, 0) << "nothing settles before the plug-in answers";

  plugin->replies[0](true, R"({"available":true})");
  // The late reply is dropped: count stays 1 and ok stays true.
  plugin->replies[0](false, R"("late second answer")");
  EXPECT_EQ(s.count, 1);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.value, json::parse(R"({"available":true})"));
}

TEST_F(Router, ArgumentsAndAnswersAreCheckedAsJson) {
  Settled none;
  // Missing arguments reach the plug-in as an empty object, so it can parse them without a special
  // case.
  router.dispatch(call("plugin:quillbeat-mobile|configure_audio_session"), none.settle());
  ASSERT_EQ(plugin->calls.size(), 1u);
  EXPECT_EQ(plugin->calls[0].args, "{}");

  Settled bad_args;
  // Broken arguments are refused before the plug-in sees them. No call is recorded, so index 0
  // below is still the first call and index 1 the login.
  router.dispatch(call("plugin:quillbeat-mobile|haptic", "{payload"), bad_args.settle());
  EXPECT_EQ(plugin->calls.size(), 1u);
  EXPECT_FALSE(bad_args.ok);
  EXPECT_EQ(bad_args.value["code"], "INVALID_ARGS");

  // A success whose text is not JSON turns into a failure, as it could not be passed to the page
  // as a value.
  plugin->replies[0](true, "not json");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value["code"], "INVALID_REPLY");

  Settled rejected;
  router.dispatch(call("plugin:quillbeat-mobile|open_qq_login"), rejected.settle());
  plugin->replies[1](false, R"("the login window is not available")");
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.value, "the login window is not available");
}

// The page reads replies as the plug-in wrote them, members in its records' field order; the
// carrier checks the text is JSON but never re-sorts it.
TEST_F(Router, RepliesReachThePageInTheirFieldOrder) {
  // The keys are not in alphabetical order, so a plain json object, which sorts them, would change
  // the text. The last two literals join into one array reply.
  const char* replies[] = {
      R"({"ok":false,"cookie":null,"cancelled":true,"message":"已取消 QQ 音乐登录"})",
      R"({"active":true,"provider":"netease","status":"waiting","code":801,"loggedIn":false,"message":null})",
      R"({"active":false,"source":"","currentTime":12.5,"duration":180.0,"isPlaying":false,"shouldPlay":false})",
      R"({"base64":"AAEC","mimeType":"audio/mpeg"})",
      R"([{"id":"f1","name":"a.mp3","url":"quillbeat-local://media/f1.mp3","kind":"audio","size":3,"content":null,)"
      R"("title":"T","artist":null,"album":null,"cover":null,"duration":1.5}])",
  };
  for (const char* reply : replies) {
    std::string script;
    router.dispatch(call("plugin:quillbeat-mobile|get_native_login_monitor_state"),
                    [&](bool ok, nlohmann::ordered_json value) { script = bridge::settle_script("k-1", ok, value); });
    // Replies pile up over the loop, so the newest belongs to this round. Running it fills script
    // at once, through the captured reference.
    plugin->replies.back()(true, reply);
    EXPECT_EQ(script, std::string(R"(window.__quillbeatShellSettle && window.__quillbeatShellSettle("k-1", true, )") +
                          reply + ");");
  }
  // Events keep their order too.
  EXPECT_EQ(bridge::event_script("native-login-state", nlohmann::ordered_json::parse(R"({"status":"success","active":false})")),
            R"(window.dispatchEvent(new CustomEvent("native-login-state", { detail: {"status":"success","active":false} }));)");
}

TEST_F(Router, RefusedAndUnhandledCallsRejectWithAnErrorRecord) {
  struct Case {
    PageCall call;
    const char* code;
  };
  // The first four fail a permission check: two commands that are not granted, the wrong host
  // name, and a false third field. The last two get past it but have no registered handler, hence
  // the other code.
  const std::vector<Case> cases = {
      {call("plugin:window|set_size"), "NOT_ALLOWED"},
      {call("clear_music_cache"), "NOT_ALLOWED"},
      {call("plugin:quillbeat-mobile|haptic", "", "http://localhost:40001/"), "NOT_ALLOWED"},
      {PageCall{"main", "http://127.0.0.1:40001/", false, "plugin:quillbeat-mobile|haptic", ""}, "NOT_ALLOWED"},
      {call("plugin:window|title"), "unavailable"},
      {call("plugin:app|version"), "unavailable"},
  };
  for (const Case& k : cases) {
    Settled s;
    router.dispatch(k.call, s.settle());
    // Refusals settle before dispatch() returns, so the page is never left waiting.
    EXPECT_EQ(s.count, 1) << k.call.key;
    EXPECT_FALSE(s.ok) << k.call.key;
    EXPECT_EQ(s.value["code"], k.code) << k.call.key;
    EXPECT_EQ(s.value["message"].get<std::string>().find(k.call.key) != std::string::npos, true) << s.value.dump();
  }
  EXPECT_TRUE(plugin->calls.empty());
}

TEST_F(Router, EventsGoOnlyToTheAppsOwnPages) {
  EXPECT_TRUE(router.page_allowed("main", "http://127.0.0.1:40001/"));
  // A second port is accepted besides the bound one, and the path does not matter.
  EXPECT_TRUE(router.page_allowed("main", "http://127.0.0.1:47865/x"));
  EXPECT_FALSE(router.page_allowed("main", "http://localhost:40001/"));
  EXPECT_FALSE(router.page_allowed("main", "file:///index.html"));
  EXPECT_FALSE(router.page_allowed("other", "http://127.0.0.1:40001/"));
}

TEST(Bridge, JsLiteralEscapesLineAndParagraphSeparators) {
  const json value = {{"text", "a\u2028b\u2029c</script>"}, {"n", 1.5}, {"emoji", "\U0001F3B5"}};
  const std::string literal = bridge::js_literal(value);
  // These are the UTF-8 bytes of U+2028 and U+2029. JSON allows them raw in strings, but older
  // JavaScript engines treat them as line ends there, which would break the script.
  EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_NE(literal.find(R"(a\u2028b\u2029c)"), std::string::npos);
  EXPECT_EQ(json::parse(literal), value) << "still JSON with the same value";
  // Invalid UTF-8 from outside is replaced, never thrown on.
  EXPECT_NO_THROW(bridge::js_literal(json(std::string("bad \xFF byte"))));
}

// The "&&" guard makes the settle script do nothing on a page that has not defined the function.
TEST(Bridge, ScriptsQuoteIdsNamesAndValues) {
  EXPECT_EQ(bridge::settle_script("abc-1", false, json{{"code", "NOT_ALLOWED"}}),
            R"(window.__quillbeatShellSettle && window.__quillbeatShellSettle("abc-1", false, {"code":"NOT_ALLOWED"});)");
  EXPECT_EQ(bridge::event_script("native-login-state", json{{"status", "waiting"}}),
            R"(window.dispatchEvent(new CustomEvent("native-login-state", { detail: {"status":"waiting"} }));)");
  // An event name ends up inside a quoted string in the script, so hyphens and colons pass while
  // quotes, brackets, spaces and non-ASCII text do not.
  for (const char* good : {"native-login-state", "quillbeat-native-audio-resume", "quillbeat:settings-flush"}) {
    EXPECT_TRUE(bridge::valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "a\"b", "x);alert(1", "a b", "名字"}) {
    EXPECT_FALSE(bridge::valid_event_name(bad)) << bad;
  }
}

TEST(Bridge, ReadsOnlyWellFormedMessages) {
  // The call is JSON text inside a JSON envelope, so it is dumped twice and the reader has to
  // parse twice.
  auto msg = [](const json& call, const json& href = "http://127.0.0.1:1/") {
    return json{{"call", call.is_string() ? call : json(call.dump())}, {"href", href}}.dump();
  };
  auto m = bridge::read_message(msg({{"id", "k3x-7"}, {"cmd", "plugin:app|name"}, {"args", "{}"}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "k3x-7");
  EXPECT_EQ(m->key, "plugin:app|name");
  EXPECT_EQ(m->args, "{}");
  EXPECT_EQ(m->href, "http://127.0.0.1:1/");

  // Apart from the first two, each entry has a single flaw: no args, a numeric id, an id with
  // script characters, an id of 65 characters, and an href that is not a string.
  const std::vector<std::string> bad = {
      "not json",
      R"({"call": "{}", "href": "x"})",
      msg({{"id", "k-1"}, {"cmd", "plugin:app|name"}}),
      msg({{"id", 7}, {"cmd", "plugin:app|name"}, {"args", ""}}),
      msg({{"id", "a\");alert(1);//"}, {"cmd", "plugin:app|name"}, {"args", ""}}),
      msg({{"id", std::string(65, 'a')}, {"cmd", "plugin:app|name"}, {"args", ""}}),
      msg({{"id", "k-1"}, {"cmd", "plugin:app|name"}, {"args", ""}}, 5),
  };
  for (const std::string& text : bad) EXPECT_FALSE(bridge::read_message(text)) << text;
}

TEST(Bridge, SameOrigin) {
  EXPECT_TRUE(bridge::same_origin("http://127.0.0.1:4000/a", "http://127.0.0.1:4000/b?c"));
  EXPECT_FALSE(bridge::same_origin("http://127.0.0.1:4000/", "http://127.0.0.1:4001/"));
  EXPECT_FALSE(bridge::same_origin("http://127.0.0.1:4000/", "http://localhost:4000/"));
  EXPECT_FALSE(bridge::same_origin("http://127.0.0.1:4000/", "https://127.0.0.1:4000/"));
  EXPECT_FALSE(bridge::same_origin("about:blank", "about:blank"));
}

}  // namespace
}  // namespace qb::mobile
