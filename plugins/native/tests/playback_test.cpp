// The plug-in object's lifecycle and page events, now playing and transport, the background
// hand-off and the audio session, on the fake platform.
#include "plugin_fixture.hpp"

namespace qb::plugin {
namespace {

using fake::FakePlayer;

// The whole answer expected when there is neither a snapshot nor a native player. `isPlaying` is
// true even here, so `active` and `shouldPlay` are what tell that nothing is running.
const json kIdleState = {{"active", false}, {"source", ""},     {"currentTime", 0.0},
                         {"duration", 0.0}, {"isPlaying", true}, {"shouldPlay", false}};

struct Playback : PluginFixture {
  // The player made last. At least one must exist; earlier ones stay in the list until a test
  // clears it.
  FakePlayer& player() { return *f.players.made.back(); }
};

TEST_F(Playback, PageEventsUseFixedNamesAndSafeDetails) {
  // U+2028 and U+2029 are legal in JSON, but older JavaScript treats them as line ends inside a
  // string, which would break the script. They are therefore sent as escapes.
  plugin->dispatch_page_event("native-interruption", json{{"phase", "a\u2028b\u2029"}});
  // The name is placed between quotes in the script, so a name outside the known set is dropped
  // before it gets there.
  plugin->dispatch_page_event("not-an-event');alert(1);('", json::object());
  plugin->dispatch_page_event("native-interruption", json{{"phase", std::string("\xff\xfe")}});  // not UTF-8
  plugin->dispatch_page_event("native-interruption", json{{"phase", "later"}});
  f.settle();
  // Of four events two arrive: the unknown name and the text that is not UTF-8 are dropped, and
  // neither keeps the later event from being sent.
  ASSERT_EQ(f.page.sent.size(), 2u);
  EXPECT_EQ(f.page.sent[0].second, "{\"phase\":\"a\\u2028b\\u2029\"}");
  EXPECT_EQ(page_event_script("native-interruption", f.page.sent[0].second),
            "window.dispatchEvent(new CustomEvent('native-interruption', {detail: {\"phase\":\"a\\u2028b\\u2029\"}}))");
  EXPECT_EQ(details("native-interruption").at(1), (json{{"phase", "later"}}));

  // With the page gone, neither an event nor a resume may add to what was sent.
  f.page.alive = false;
  plugin->dispatch_page_event("native-interruption", json::object());
  plugin->resume_web_media_playback(true);
  f.settle();
  EXPECT_EQ(f.page.sent.size(), 2u);
}

TEST_F(Playback, LoadFollowsTheAppStateAndTeardownLeavesNoLiveWork) {
  f.app.active = false;
  plugin->load();
  f.settle();
  EXPECT_EQ(f.app.idle_timer_disabled, std::vector<bool>{false});
  EXPECT_EQ(f.now_playing.enabled, 1);
  EXPECT_NE(plugin->chrome(), nullptr);

  sync();
  call("prepare_background_playback");
  plugin->handle_transport_command("release", std::nullopt);
  // Destroys the plug-in in the middle of a fade. Advancing the clock afterwards runs the steps
  // still queued, which must do nothing once their object is gone.
  plugin.reset();  // the fade steps and task ends are still queued
  f.main.advance(10);
  EXPECT_EQ(f.app.idle_timer_disabled.back(), false);
  // With no plug-in left to handle it, the button answers 200 instead of the 0 of a handled
  // command.
  EXPECT_EQ(f.now_playing.press(RemoteCommand::Play), 200);
}

TEST_F(Playback, StateBeforeAnySnapshotAndTheResignDeadline) {
  EXPECT_EQ(call("resume_foreground_playback"), kIdleState);
  EXPECT_TRUE(f.now_playing.infos.empty());

  sync({{"isPlaying", true}});
  EXPECT_EQ(f.now_playing.infos.back().rate, std::nullopt) << "no native player: the rate is the integer 0";
  // Without this, resigning would hand playback to a native player, and the page's reports would
  // no longer be what decides `isPlaying`.
  f.players.fail = true;  // keep the page's own player in charge
  plugin->app_will_resign_active();
  f.main.advance(1);
  // A paused report soon after resigning is ignored, so the earlier playing state survives. The
  // same report 4 s after resigning is accepted, so the deadline lies between the two.
  sync({{"isPlaying", false}, {"title", "paused"}});
  EXPECT_TRUE(plugin->playback_snapshot()->isPlaying) << "a paused report 1 s after resigning is dropped";
  f.main.advance(3);
  sync({{"isPlaying", false}, {"title", "paused"}});
  EXPECT_FALSE(plugin->playback_snapshot()->isPlaying);
}

TEST_F(Playback, HandOffStartsWherePageIsAndCatchesUpAtMostThreeSeconds) {
  struct Case {
    double age;
    double want;
  };
  // The second argument of `sync` below is the snapshot's age. 42.0 plus 1.2 s gives 43.2, an age
  // of 10 s is cut to 3 and gives 45.0, and a snapshot dated 2 s ahead adds nothing.
  for (const Case c : {Case{1.2, 43.2}, Case{10, 45.0}, Case{-2, 42.0}}) {
    // Releases the player of the previous case and lets its fade finish. Otherwise the next start
    // would only refresh that player and would not seek.
    plugin->handle_transport_command("release", std::nullopt);
    f.main.advance(1);
    sync({{"currentTime", 42.0}}, c.age);
    call("prepare_background_playback");
    EXPECT_NEAR(player().seeks.back().first, c.want, 1e-6) << c.age;
    EXPECT_TRUE(player().seeks.back().second) << "the start seeks exactly";
  }
}

TEST_F(Playback, PlayableAddressesAndClampedVolumeAndRate) {
  struct Case {
    json changes;
    std::optional<std::string> address;
  };
  const std::string stored = "0f8fad5b-d9cb-469f-a165-70867728950e.m4a";
  const std::string library = (home.path() / "Quillbeat" / "LocalLibrary" / stored).string();
  // A blank `nativeSource` falls back to `source`, and spaces around an address are trimmed.
  // Local-media and file addresses both resolve to the stored name inside the library folder,
  // whatever folder they gave. Addresses with no playable form make no player.
  const Case cases[] = {
      {{{"nativeSource", "   \n"}}, "https://media.example/track.mp3"},
      {{{"nativeSource", " https://cdn.example/a.m4a "}}, "https://cdn.example/a.m4a"},
      {{{"nativeSource", "quillbeat-local://media/" + stored}}, "file://" + library},
      {{{"source", "file:///somewhere/else/" + stored}}, "file://" + library},
      {{{"source", "blob:http://127.0.0.1/1234"}}, std::nullopt},
      {{{"source", "quillbeat-local://media/.."}}, std::nullopt},
      {{{"source", "no scheme"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    f.players.made.clear();
    // A new plug-in starts without the previous case's snapshot and player. The bridge must be
    // rebuilt with it, because it is tied to the old plug-in's native side.
    plugin = QuillbeatMobilePlugin::create(f.platform());
    bridge = CommandBridge(plugin->native_side());
    sync(c.changes);
    json state = call("prepare_background_playback");
    if (!c.address) {
      EXPECT_TRUE(f.players.made.empty()) << c.changes.dump();
      EXPECT_EQ(state.at("active"), false);
      continue;
    }
    ASSERT_EQ(f.players.made.size(), 1u) << c.changes.dump();
    EXPECT_EQ(player().address, *c.address);
    EXPECT_EQ(state.at("active"), true);
  }

  struct Clamp {
    double volume, rate;
    float want_volume, want_rate;
  };
  // Volume is held to 0 to 1 and rate to 0.5 to 2, so 1.7 and 4 become 1 and 2, while the last row
  // is in range and passes unchanged.
  for (const Clamp c : {Clamp{1.7, 4, 1.0f, 2.0f}, Clamp{-1, 0.25, 0.0f, 0.5f}, Clamp{0.5, 1.5, 0.5f, 1.5f}}) {
    plugin = QuillbeatMobilePlugin::create(f.platform());
    bridge = CommandBridge(plugin->native_side());
    sync({{"volume", c.volume}, {"playbackRate", c.rate}});
    call("prepare_background_playback");
    EXPECT_EQ(player().volume(), c.want_volume);
    EXPECT_EQ(player().plays.back(), c.want_rate);
  }
}

TEST_F(Playback, RepeatedAndReplacingStarts) {
  sync();
  call("prepare_background_playback");
  f.settle();
  EXPECT_EQ(details("native-playback-state").size(), 1u);
  FakePlayer& first = player();
  // Pausing sets the rate to 0, so the 1.0 expected below shows that the second start set the
  // player going again without a new seek.
  first.pause();
  sync({{"volume", 0.3}});
  call("prepare_background_playback");  // same source: only volume and rate
  EXPECT_EQ(f.players.made.size(), 1u);
  EXPECT_EQ(first.seeks.size(), 1u);
  EXPECT_EQ(first.volume(), 0.3f);
  EXPECT_EQ(first.rate(), 1.0f);
  EXPECT_EQ(details("native-playback-state").size(), 1u) << "a refresh sends no state event";

  // Another source needs a new player. The old one loses its end callback, so a late end of the
  // old track can't ask the page for the next one.
  sync({{"source", "https://media.example/next.mp3"}});
  call("prepare_background_playback");
  ASSERT_EQ(f.players.made.size(), 2u);
  EXPECT_FALSE(first.end) << "the old end observer is removed";
  EXPECT_EQ(call("resume_foreground_playback").at("source"), "https://media.example/next.mp3");
}

TEST_F(Playback, ReleaseFadesOutInSixStepsOnTheClock) {
  sync({{"volume", 0.6}});
  call("prepare_background_playback");
  FakePlayer& p = player();
  // Forgets the volumes set at the start, so the list holds just the fade and the final restore.
  p.volumes.clear();
  f.page.clear();
  // Still active in the answer, because the fade has only been scheduled at this point.
  EXPECT_EQ(call_with("set_native_transport", {{"command", "release"}}).at("active"), true);
  for (int step = 1; step <= 6; ++step) {
    f.main.advance(0.02);
    // At least, not exactly: the sixth step may also have put the volume back, which adds a
    // seventh entry.
    ASSERT_GE(p.volumes.size(), static_cast<std::size_t>(step)) << "one step every 20 ms";
    // From 0.6 the steps give 0.5, 0.4, 0.3, 0.2, 0.1 and 0. The volume then returns to 0.6, so a
    // later start isn't silent.
    EXPECT_FLOAT_EQ(p.volumes[step - 1], 0.6f * static_cast<float>(6 - step) / 6);
  }
  EXPECT_EQ(p.volumes.size(), 7u);
  EXPECT_EQ(p.rate(), 0.0f);
  EXPECT_FLOAT_EQ(p.volume(), 0.6f) << "the volume is put back after the pause";
  auto states = details("native-playback-state");
  ASSERT_EQ(states.size(), 2u) << "one from the transport command, one at the end of the fade";
  EXPECT_EQ(states.back().at("active"), false);
  EXPECT_EQ(states.back().at("shouldPlay"), false);
}

TEST_F(Playback, ANewStartStopsARunningFadeAndReleaseWithoutPlaybackDoesNothing) {
  sync({{"volume", 0.9}});
  call("prepare_background_playback");
  plugin->handle_transport_command("release", std::nullopt);
  // Steps are due every 20 ms, so those at 20 and 40 ms have run and the volume is down to 0.9 ×
  // 4/6 = 0.6 when the new start comes.
  f.main.advance(0.05);  // two steps have run
  call("prepare_background_playback");
  // Time enough for the four remaining steps, which must neither lower the volume again nor pause
  // the player.
  f.main.advance(1);
  EXPECT_FLOAT_EQ(player().volume(), 0.9f);
  EXPECT_NE(player().rate(), 0.0f);
  EXPECT_TRUE(plugin->native_playback_active());

  auto quiet = QuillbeatMobilePlugin::create(f.platform());
  f.page.clear();
  // Release is answered as handled even with no native player; the page gets a state event and no
  // fade runs.
  EXPECT_EQ(quiet->handle_transport_command("release", std::nullopt), 0);
  f.settle();
  EXPECT_EQ(event_names(), std::vector<std::string>{"native-playback-state"});
}

TEST_F(Playback, PausedButActiveReleasesAndItemEndAsksForNext) {
  sync();
  call("prepare_background_playback");
  // Pausing keeps the native player in charge but withdraws the wish to play. Release must
  // therefore go by "active", or a paused player would never be let go.
  call_with("set_native_transport", {{"command", "pause"}});
  EXPECT_TRUE(plugin->native_playback_active());
  EXPECT_FALSE(plugin->native_playback_requested());
  call_with("set_native_transport", {{"command", "release"}});
  // The fade needs 6 × 20 ms = 0.12 s, so 0.2 s sees it through.
  f.main.advance(0.2);
  EXPECT_FALSE(plugin->native_playback_active());

  call("prepare_background_playback");
  f.page.clear();
  // When the track ends the native side doesn't choose another: it goes inactive and asks the page
  // for the next one.
  player().finish();
  f.settle();
  EXPECT_EQ(details("quillbeat-native-transport"), (std::vector<json>{json{{"command", "next"}}}));
  json state = call("resume_foreground_playback");
  EXPECT_EQ(state.at("active"), false);
  EXPECT_EQ(state.at("shouldPlay"), false);
}

TEST_F(Playback, TransportCommands) {
  // Play with nothing native and a paused page: the page is asked to play, nothing else.
  plugin->load();
  sync({{"isPlaying", false}});
  f.settle();
  f.page.clear();
  EXPECT_EQ(plugin->handle_transport_command("play", std::nullopt), 0);
  f.settle();
  EXPECT_EQ(event_names(), std::vector<std::string>{"quillbeat-native-transport"});

  sync({{"isPlaying", true}, {"playbackRate", 3.0}});
  call("prepare_background_playback");
  f.page.clear();
  // A position below zero is held at 0.0. The seek is not exact here, unlike the one made when a
  // hand-off starts.
  EXPECT_EQ(f.now_playing.press(RemoteCommand::ChangePosition, -5.0), 0);
  EXPECT_EQ(f.now_playing.press(RemoteCommand::NextTrack), 0);
  // A position change without a position is refused with 200. It leaves no event, so the three
  // below come from the other two presses.
  EXPECT_EQ(f.now_playing.press(RemoteCommand::ChangePosition, std::nullopt), 200);
  EXPECT_EQ(player().seeks.back(), (std::pair<double, bool>{0.0, false}));
  f.settle();
  EXPECT_EQ(event_names(), (std::vector<std::string>{"native-playback-state", "quillbeat-native-transport",
                                                     "native-playback-state"}));
  EXPECT_EQ(details("quillbeat-native-transport").at(0), (json{{"command", "next"}}));

  call_with("set_native_transport", {{"command", "pause"}});
  const auto task_ends = f.app.ended.size();
  EXPECT_EQ(f.now_playing.press(RemoteCommand::Play), 0);
  // The snapshot's rate of 3.0 is cut to the upper limit of 2.0, just as at a start.
  EXPECT_EQ(player().plays.back(), 2.0f) << "play resumes at the snapshot's rate, in range";
  EXPECT_EQ(f.app.ended.size(), task_ends);

  const json before = call("resume_foreground_playback");
  f.page.clear();
  // "stop" is not among the commands handled: the state comes back as it was and the page hears
  // nothing.
  EXPECT_EQ(call_with("set_native_transport", {{"command", "stop"}}), before);
  EXPECT_TRUE(f.page.sent.empty());
}

TEST_F(Playback, BackgroundTripAndTheHandoffTask) {
  plugin->load();
  sync();
  f.page.clear();
  // Resigning while the page plays makes the native player, holds a background task for the
  // change-over and runs the script that prepares the page.
  plugin->app_will_resign_active();
  f.settle();
  ASSERT_EQ(f.players.made.size(), 1u);
  EXPECT_EQ(f.app.held(), std::vector<std::string>{"QuillbeatPlaybackHandoff"});
  EXPECT_EQ(f.page.scripts.at(0), kPrepareForBackgroundScript);
  f.main.advance(1.5);
  EXPECT_TRUE(f.app.held().empty()) << "ended 1.5 s after a successful start";

  plugin->app_did_enter_background();  // a second hand-off window; the player only refreshes
  EXPECT_EQ(f.app.held().size(), 1u);
  EXPECT_EQ(f.players.made.size(), 1u);
  f.main.advance(1.0);
  // A task begun now must not be ended by the 8 s end scheduled for the one before.
  plugin->app_did_become_active();
  plugin->app_will_resign_active();
  // The task before this one began 1 s earlier, so its 8 s end falls 7 s from now. At 7.5 s that
  // end has passed and this task must still be held; at 8.1 s its own end has come.
  const auto third = plugin->playback_background_task();
  f.main.advance(7.5);  // past the older task's 8 s end
  EXPECT_EQ(plugin->playback_background_task(), third);
  f.main.advance(0.6);
  EXPECT_EQ(plugin->playback_background_task(), kInvalidBackgroundTask);

  f.page.clear();
  plugin->app_did_become_active();
  f.settle();
  EXPECT_EQ(event_names().back(), "quillbeat-native-audio-resume");
  EXPECT_EQ(f.app.idle_timer_disabled.back(), true);
}

TEST_F(Playback, InterruptionsAndRouteChanges) {
  sync({{"playbackRate", 1.25}});
  call("prepare_background_playback");
  f.page.clear();
  plugin->handle_audio_interruption(1, std::nullopt);
  EXPECT_EQ(player().rate(), 0.0f);
  const int activations = f.audio.activations;
  // As the event details below show, type 1 begins an interruption and 0 ends it, and option 1
  // suggests resuming. Playback then resumes at the snapshot's rate, after activating the audio
  // session once more.
  plugin->handle_audio_interruption(0, 1);
  f.settle();
  EXPECT_EQ(player().rate(), 1.25f);
  EXPECT_EQ(f.audio.activations, activations + 1);
  EXPECT_EQ(details("native-interruption"),
            (std::vector<json>{{{"phase", "began"}, {"shouldResume", false}}, {{"phase", "ended"}, {"shouldResume", true}}}));
  EXPECT_EQ(event_names().back(), "quillbeat-native-audio-resume");

  struct Case {
    const char* what;
    bool paused_first;
    std::optional<std::uint64_t> options;
  };
  // Playback stays paused when the system doesn't suggest resuming, and also when it does but the
  // user had already paused. The page is told `shouldResume` false in all three cases, even in the
  // last, where the option was 1.
  for (const Case c : {Case{"no resume suggestion", false, 0}, Case{"no options", false, std::nullopt},
                       Case{"paused by transport", true, 1}}) {
    // Puts the player into a known state first, since the previous case leaves it paused.
    if (c.paused_first) plugin->handle_transport_command("pause", std::nullopt);
    else plugin->handle_transport_command("play", std::nullopt);
    f.page.clear();
    plugin->handle_audio_interruption(1, std::nullopt);
    plugin->handle_audio_interruption(0, c.options);
    f.settle();
    EXPECT_EQ(player().rate(), 0.0f) << c.what;
    EXPECT_FALSE(plugin->native_playback_requested()) << c.what;
    EXPECT_EQ(details("native-interruption").back(), (json{{"phase", "ended"}, {"shouldResume", false}})) << c.what;
  }
  plugin->handle_audio_interruption(std::nullopt, 1);  // no type: ignored

  plugin->handle_transport_command("play", std::nullopt);
  f.settle();
  f.page.clear();
  plugin->handle_route_change(1);  // a new device: nothing
  // Reason 2 pauses the native player and tells the page to pause as well, in a single event with
  // no state event beside it.
  plugin->handle_route_change(2);
  f.settle();
  EXPECT_EQ(player().rate(), 0.0f);
  EXPECT_EQ(f.page.events().size(), 1u);
  EXPECT_EQ(details("quillbeat-native-transport"), (std::vector<json>{json{{"command", "pause"}}}));
}

TEST_F(Playback, ConfigureAudioSessionAndHaptics) {
  EXPECT_EQ(call("configure_audio_session"), (json{{"available", true}}));
  EXPECT_EQ(f.audio.activations, 0) << "configuring does not activate";
  // A category that can't be set makes the command answer with the error text in place of the
  // usual object.
  f.audio.fail_category = true;
  EXPECT_EQ(call("configure_audio_session"), "the category cannot be set");
  // Two calls leave the count at one, so the failed attempt did not begin remote control again.
  EXPECT_EQ(f.audio.remote_control_begun, 1);

  for (const char* kind : {"success", "warning", "selection", "medium", "light", "Success", "", "heavy"})
    EXPECT_EQ(call_with("haptic", {{"kind", kind}}), (json{{"available", true}}));
  using K = HapticKind;
  // Kinds are matched by exact case, and whatever is not known plays as Light: "Success", the
  // empty string and "heavy" all end up there.
  EXPECT_EQ(f.haptics.played,
            (std::vector<K>{K::Success, K::Warning, K::Selection, K::Medium, K::Light, K::Light, K::Light, K::Light}));
}

}  // namespace
}  // namespace qb::plugin
