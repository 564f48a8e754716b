// The command side: argument checks, the pending-call table, rejection texts and reply decoding.
#include <gtest/gtest.h>

#include "quillbeat/plugin/bridge.hpp"

namespace qb::plugin {
namespace {

// A native side that keeps each call for the test to answer.
struct RecordingNative : NativeSide {
  struct Call {
    std::string method, payload;
    NativeAnswer answer;
  };
  std::vector<Call> calls;
  // Stores the answer without calling it, so a call stays pending until the test settles it.
  void run_method(std::string_view method, std::string payload, NativeAnswer answer) override {
    calls.push_back({std::string(method), std::move(payload), std::move(answer)});
  }
};

struct BridgeTest : ::testing::Test {
  // Declared before bridge because members are initialised in order and the bridge is built from
  // this pointer.
  std::shared_ptr<RecordingNative> native = std::make_shared<RecordingNative>();
  CommandBridge bridge{native};
  std::vector<PageReply> replies;

  // Returns whether the bridge recognised the command, which is separate from success: a rejected
  // call also returns true and adds a reply.
  bool call(std::string_view command, json args = json::object()) {
    return bridge.invoke(command, args, [this](PageReply r) { replies.push_back(std::move(r)); });
  }
  // A rejection travels as a JSON string, so it is parsed to compare the plain text without quotes
  // and escapes.
  std::string rejected_text(std::size_t i = 0) const {
    EXPECT_FALSE(replies.at(i).ok);
    return json::parse(replies.at(i).json).get<std::string>();
  }
};

// Names must match exactly: a capital letter or a plugin prefix makes them unknown. An unknown
// name returns false and produces neither a native call nor a reply.
TEST_F(BridgeTest, OnlyTheFourteenNamesAreHandled) {
  ASSERT_EQ(command_table().size(), 14u);
  EXPECT_FALSE(call("Haptic", json{{"payload", {{"kind", "light"}}}}));
  EXPECT_FALSE(call("plugin:quillbeat-mobile|haptic"));
  EXPECT_FALSE(call("unknown"));
  EXPECT_TRUE(native->calls.empty());
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(find_command("open_qq_login")->method, "openQQLogin");
}

TEST_F(BridgeTest, PayloadFailuresNeverReachTheNativeSide) {
  struct Case {
    const char* command;
    json args;
    const char* want;
  };
  // Null arguments behave like an empty object, with the payload key missing. A payload that is
  // present but null gets a type error instead.
  const Case cases[] = {
      {"haptic", json::object(), "invalid args `payload` for command `haptic`: command haptic missing required key payload"},
      {"haptic", nullptr, "invalid args `payload` for command `haptic`: command haptic missing required key payload"},
      {"haptic", json{{"payload", nullptr}},
       "invalid args `payload` for command `haptic`: invalid type: null, expected struct HapticRequest"},
      {"haptic", json{{"payload", json::object()}}, "invalid args `payload` for command `haptic`: missing field `kind`"},
      {"read_local_library_audio", json{{"payload", "x"}},
       "invalid args `payload` for command `read_local_library_audio`: invalid type: string \"x\", expected struct "
       "LocalLibraryAudioRequest"},
  };
  for (const auto& c : cases) {
    replies.clear();
    EXPECT_TRUE(call(c.command, c.args));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(rejected_text(), c.want);
  }
  EXPECT_TRUE(native->calls.empty());
  // A refused payload must not leave an entry behind in the pending table.
  EXPECT_EQ(bridge.pending().size(), 0u);
}

// The native side receives the payload rebuilt from its record, not the caller's JSON. The unknown
// "extra" is therefore gone, and an absent position is written as null.
TEST_F(BridgeTest, RequestsReachTheNativeSideAsTheirRecords) {
  call("haptic", json{{"payload", {{"kind", "light"}, {"extra", 1}}}});
  call("configure_audio_session", json{{"payload", {{"kind", "light"}}}, {"x", 1}});
  call("set_native_transport", json{{"payload", {{"command", "seek"}}}});
  ASSERT_EQ(native->calls.size(), 3u);
  EXPECT_EQ(native->calls[0].method, "haptic");
  EXPECT_EQ(native->calls[0].payload, R"({"kind":"light"})");
  EXPECT_EQ(native->calls[1].method, "configureAudioSession");
  // This command takes no payload, so what the caller supplied is ignored and null is sent.
  EXPECT_EQ(native->calls[1].payload, "null");
  EXPECT_EQ(native->calls[2].payload, R"({"command":"seek","position":null})");
  // Nothing has been answered yet, so all three calls are still filed.
  EXPECT_EQ(bridge.pending().size(), 3u);
}

TEST_F(BridgeTest, EachCallSettlesOnceAndLateAnswersAreDropped) {
  call("get_native_login_monitor_state");
  call("get_native_login_monitor_state");
  ASSERT_EQ(native->calls.size(), 2u);
  const std::string state = R"({"status":"idle","provider":"","loggedIn":false,"active":false,"more":1})";
  native->calls[1].answer(true, state);  // answers may come in any order
  native->calls[0].answer(true, state);
  // The first answer already took this call's slot, so the second one adds no reply, although it
  // reports a failure.
  native->calls[0].answer(false, R"({"message":"late"})");
  ASSERT_EQ(replies.size(), 2u);
  for (const auto& r : replies) {
    EXPECT_TRUE(r.ok);
    // The reply is re-encoded from the record: "more" is dropped, the missing code and message
    // become null, and the fields follow the record's order instead of the answer's.
    EXPECT_EQ(r.json, R"({"active":false,"provider":"","status":"idle","code":null,"loggedIn":false,"message":null})");
  }
  EXPECT_EQ(bridge.pending().size(), 0u);
}

// Covers both ways to a rejection: a native failure, whose text joins whichever of code and
// message exist, and a reported success whose answer does not fit the expected type.
TEST_F(BridgeTest, RejectionsAndUndecodableAnswersBecomeTexts) {
  struct Case {
    const char* command;
    bool ok;
    const char* answer;
    const char* want;
  };
  const Case cases[] = {
      {"configure_audio_session", false, R"({"code":"E1","message":"no session"})", "[E1] - no session"},
      {"configure_audio_session", false, R"({"code":"E1"})", "[E1]"},
      {"configure_audio_session", false, R"({"message":"no session","other":1})", "no session"},
      {"configure_audio_session", false, R"({})", ""},
      {"pick_local_library_files", true, R"({})", "failed to deserialize response: invalid type: map, expected a sequence"},
      {"configure_audio_session", true, R"({"available":"yes"})",
       "failed to deserialize response: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    replies.clear();
    // Cleared each round so that at(0) is the call just made.
    native->calls.clear();
    call(c.command);
    native->calls.at(0).answer(c.ok, c.answer);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(rejected_text(), c.want) << c.answer;
  }

  replies.clear();
  native->calls.clear();
  call("pick_local_library_files");
  // An empty list is a valid success, unlike the {} answer above, which is not a sequence.
  native->calls.at(0).answer(true, "[]");
  EXPECT_EQ(replies.at(0).json, "[]");
  EXPECT_TRUE(replies.at(0).ok);
}

// Taking an entry removes it, so a second take of the same number fails just as the unfiled number
// 999 does. Only b remains, which gives the size of 1.
TEST(PendingCalls, NumbersAreFreshAndSlotsTakenOnce) {
  PendingCalls table;
  const auto a = table.file([](bool, std::string) {});
  const auto b = table.file([](bool, std::string) {});
  EXPECT_NE(a, b);
  EXPECT_TRUE(table.take(a));
  EXPECT_FALSE(table.take(a));
  EXPECT_FALSE(table.take(999));
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace qb::plugin
