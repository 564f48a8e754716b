// The Linux platform: MPRIS on a private session bus, the QR-login monitor against the real
// server through libcurl, and the library's tag reader on generated files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "quillbeat/common/crypto.hpp"
#include "quillbeat/plugin/fake_platform.hpp"
#include "quillbeat/plugin/linux/mpris.hpp"
#include "quillbeat/plugin/linux/platform.hpp"
#include "quillbeat/plugin/local_library.hpp"
#include "quillbeat/plugin/plugin.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/temp_dir.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::plugin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace linux_platform;

// Runs the default main context until `done` holds (or a generous deadline passes).
template <class F>
bool pump_until(F done, std::chrono::seconds limit = 20s) {
  // The deadline is checked after `done` has failed, so a condition that holds on entry returns
  // true without running the main context at all.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE keeps the iteration from blocking when no source is ready. Conditions set by another
    // thread are then noticed within about 2 ms, with no need for that thread to wake the context.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A private session bus for one test.
class PrivateBus {
 public:
  // Starts the daemon as a child and reads its address from a pipe. Failures don't throw: a failed
  // pipe or a missing daemon leaves the address empty, which the tests assert on before they use
  // it.
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The daemon is told to print its address to descriptor 1, so the pipe's write end must
      // become the child's standard output before the exec.
      dup2(out[1], 1);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      // Reached when the exec fails. `_exit` ends the child without running the test process's
      // exit handlers or flushing its copied stdio buffers.
      _exit(127);
    }
    // The parent must drop its own write end. Otherwise a child that dies without printing would
    // never produce end of file, and the read loop below would block forever.
    close(out[1]);
    char buf[512];
    std::string text;
    // A pipe may hand over the line in pieces, so reading goes on until the newline. End of file
    // or an error also ends the loop, and then whatever text arrived becomes the address.
    while (text.find('\n') == std::string::npos) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    address_ = text.substr(0, text.find('\n'));
  }
  ~PrivateBus() {
    // The guard matters because `pid_` is -1 when the pipe or the fork failed, and `kill(-1, ...)`
    // would signal every process the user may signal. Waiting afterwards reaps the child, so no
    // zombie outlives the test.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A D-Bus client on its own connection and thread (the player is served on this thread).
class BusClient {
 public:
  // The message-bus flag makes the connection register with the daemon and get its own unique
  // name. No error is collected: a failed connection leaves the pointer null, which `ok()`
  // reports.
  explicit BusClient(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~BusClient() {
    if (connection_) g_object_unref(connection_);
  }
  // Calls on a second thread while this one pumps the main context; answers the reply or null
  // (the D-Bus error's name then in last_error()).
  GVariant* call(const char* interface_name, const char* method, GVariant* args) {
    std::atomic<bool> finished = false;
    GVariant* reply = nullptr;
    GError* error = nullptr;
    std::thread t([&] {
      reply = g_dbus_connection_call_sync(connection_, kMprisBusName, kMprisObjectPath, interface_name, method, args,
                                          nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
      finished = true;
    });
    // The D-Bus timeout of 10 s is shorter than the pump's 20 s, so a call nobody answers normally
    // ends before pumping stops. The join also makes `reply` and `error` ready to read here.
    pump_until([&] { return finished.load(); });
    t.join();
    last_error_.clear();
    if (error) {
      // Only errors that came over the bus carry a remote name. A purely local failure gives null
      // here, so `last_error_` stays empty although the reply is null.
      if (gchar* name = g_dbus_error_get_remote_error(error)) {
        last_error_ = name;
        g_free(name);
      }
      g_error_free(error);
    }
    return reply;
  }
  const std::string& last_error() const { return last_error_; }
  // Reads one property of the player interface. The reply wraps the value in a "(v)" tuple;
  // unpacking takes a separate reference, so the value outlives the reply and the caller must
  // unref it. Null means the call failed.
  GVariant* get(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  bool ok() const { return connection_ != nullptr; }

 private:
  GDBusConnection* connection_ = nullptr;
  std::string last_error_;
};

// Runs the plug-in on the fake platform with the real MPRIS object put in for now playing, then
// looks at it from outside as a media client would. Data goes from page snapshot to D-Bus
// properties, and commands come back as page events.
TEST(Mpris, ThePlayerFollowsTheSnapshotAndItsControlsReachThePage) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  test::TempDir home;
  fake::FakePlatform f(home.path());
  MprisNowPlaying mpris(bus.address());
  ASSERT_TRUE(mpris.connected());
  NoHandoffPlayers no_players;
  Platform platform = f.platform();
  // Every role is the fake's except two: the players, which offer no hand-off, and now playing,
  // which is the MPRIS object. The page therefore stays the player whose state is shown.
  Platform linux_roles{platform.main,   platform.app,     platform.audio,   no_players,      mpris,     platform.haptics,
                       platform.http,   platform.search_bar, platform.qq_login, platform.library, platform.page};
  auto plugin = QuillbeatMobilePlugin::create(linux_roles);
  CommandBridge bridge(plugin->native_side());
  plugin->load();
  f.settle();

  BusClient client(bus.address());
  ASSERT_TRUE(client.ok());
  GVariant* status = nullptr;
  // The player may not be on the bus yet, and until it is each `get` answers null, which leaves
  // nothing to release between attempts. The value that ends the loop is kept in `status` for the
  // check below.
  ASSERT_TRUE(pump_until([&] { return (status = client.get("PlaybackStatus")) != nullptr; })) << "the player appears";
  EXPECT_STREQ(g_variant_get_string(status, nullptr), "Stopped");
  g_variant_unref(status);

  // Times in the snapshot are seconds while MPRIS counts microseconds, so the 269.0 here must read
  // back as 269,000,000 and the 12.5 as 12,500,000.
  json snapshot = {{"source", "https://m/a.mp3"}, {"title", "晴天"},  {"artist", "周杰伦"},  {"artwork", ""},
                   {"currentTime", 12.5},          {"duration", 269.0}, {"volume", 1.0},      {"playbackRate", 1.0},
                   {"isPlaying", true},            {"updatedAt", 0.0}};
  bool answered = false;
  bridge.invoke("sync_playback_snapshot", json{{"payload", {{"snapshot", snapshot}}}}, [&](PageReply) { answered = true; });
  f.settle();
  ASSERT_TRUE(answered);

  GVariant* meta = client.get("Metadata");
  ASSERT_NE(meta, nullptr);
  const gchar* title = nullptr;
  gint64 length = 0;
  // "&s" borrows the string from inside `meta` instead of copying it, so `title` must not be used
  // after `meta` is released.
  EXPECT_TRUE(g_variant_lookup(meta, "xesam:title", "&s", &title));
  EXPECT_STREQ(title, "晴天");
  EXPECT_TRUE(g_variant_lookup(meta, "mpris:length", "x", &length));
  EXPECT_EQ(length, 269'000'000);
  GVariant* artists = g_variant_lookup_value(meta, "xesam:artist", G_VARIANT_TYPE_STRING_ARRAY);
  ASSERT_NE(artists, nullptr);
  EXPECT_STREQ(g_variant_get_strv(artists, nullptr)[0], "周杰伦");
  g_variant_unref(artists);
  g_variant_unref(meta);
  GVariant* position = client.get("Position");
  EXPECT_EQ(g_variant_get_int64(position), 12'500'000);
  g_variant_unref(position);
  status = client.get("PlaybackStatus");
  EXPECT_STREQ(g_variant_get_string(status, nullptr), "Playing");
  g_variant_unref(status);

  // PlayPause while playing pauses the page; Next asks it for the next track.
  f.page.clear();
  GVariant* reply = client.call("org.mpris.MediaPlayer2.Player", "PlayPause", nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  g_variant_unref(client.call("org.mpris.MediaPlayer2.Player", "Next", nullptr));
  f.settle();
  // Both commands are read after one settle, so this checks their order as well as their content.
  // PlayPause arrives as "pause" because the snapshot said the page was playing.
  auto transport = f.page.events("quillbeat-native-transport");
  ASSERT_EQ(transport.size(), 2u);
  EXPECT_EQ(transport[0].detail, (json{{"command", "pause"}}));
  EXPECT_EQ(transport[1].detail, (json{{"command", "next"}}));

  // What the player does not offer answers NotSupported, never a success that did nothing.
  f.page.clear();
  // One method with its arguments. `args` is a floating variant that the call consumes, so each
  // entry can be used for one call only.
  struct Unsupported {
    const char* interface_name;
    const char* method;
    GVariant* args;
  };
  for (const Unsupported& u : {Unsupported{"org.mpris.MediaPlayer2", "Raise", nullptr},
                               Unsupported{"org.mpris.MediaPlayer2", "Quit", nullptr},
                               Unsupported{"org.mpris.MediaPlayer2.Player", "OpenUri",
                                           g_variant_new("(s)", "file:///tmp/song.mp3")}}) {
    GVariant* refused = client.call(u.interface_name, u.method, u.args);
    EXPECT_EQ(refused, nullptr) << u.method;
    if (refused) g_variant_unref(refused);
    EXPECT_EQ(client.last_error(), "org.freedesktop.DBus.Error.NotSupported") << u.method;
  }
  f.settle();
  // The error reply alone would not show that nothing happened; the page must also have received
  // no command from the three refused calls.
  EXPECT_TRUE(f.page.events("quillbeat-native-transport").empty());
}

// On a desktop the page is the player: a media client's Seek (relative to the last snapshot) and
// SetPosition move the page, and the plug-in's own handling still runs after.
TEST(Mpris, SeeksFromAMediaClientMoveThePageOnADesktop) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  test::TempDir home;
  fake::FakePlatform f(home.path());
  MprisNowPlaying mpris(bus.address());
  ASSERT_TRUE(mpris.connected());
  std::vector<double> seeks;
  // Wraps the MPRIS object and takes its place as the plug-in's now-playing role. Each position
  // change reaches the callback in seconds, where the test records it.
  DesktopNowPlaying now_playing(mpris, [&](double position) { seeks.push_back(position); });
  NoHandoffPlayers no_players;
  Platform platform = f.platform();
  Platform linux_roles{platform.main,   platform.app,     platform.audio,      no_players,        now_playing, platform.haptics,
                       platform.http,   platform.search_bar, platform.qq_login, platform.library, platform.page};
  auto plugin = QuillbeatMobilePlugin::create(linux_roles);
  CommandBridge bridge(plugin->native_side());
  plugin->load();
  f.settle();

  json snapshot = {{"source", "blob:x"}, {"title", "T"}, {"artist", "A"}, {"artwork", ""}, {"currentTime", 10.0},
                   {"duration", 120.0},  {"volume", 1.0}, {"playbackRate", 1.0}, {"isPlaying", true}, {"updatedAt", 0.0}};
  bridge.invoke("sync_playback_snapshot", json{{"payload", {{"snapshot", snapshot}}}}, [](PageReply) {});
  f.settle();

  BusClient client(bus.address());
  ASSERT_TRUE(client.ok());
  f.page.clear();
  // Seek takes an offset in microseconds: 10.0 s from the snapshot plus 5,000,000 gives the 15.0
  // expected below.
  GVariant* reply = client.call("org.mpris.MediaPlayer2.Player", "Seek", g_variant_new("(x)", gint64{5'000'000}));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // SetPosition is absolute and names the track by an object path, so 42,000,000 becomes 42.0
  // whatever the position was before.
  reply = client.call("org.mpris.MediaPlayer2.Player", "SetPosition",
                      g_variant_new("(ox)", "/org/quillbeat/track/current", gint64{42'000'000}));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // Sixty seconds back falls below zero whether counted from 10.0 or from 42.0, so the position is
  // held at 0.0 instead of going negative.
  reply = client.call("org.mpris.MediaPlayer2.Player", "Seek", g_variant_new("(x)", gint64{-60'000'000}));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  f.settle();
  EXPECT_EQ(seeks, (std::vector<double>{15.0, 42.0, 0.0}));
  // One state event per seek shows that the plug-in handled each request too, besides the
  // callback.
  EXPECT_EQ(f.page.events("native-playback-state").size(), 3u);
  EXPECT_TRUE(f.page.events("quillbeat-native-transport").empty()) << "the page hears seeks through its seek callback only";
}

TEST(LinuxLoopback, TheQrMonitorPollsTheRealServer) {
  test::NeteaseFake netease;
  ServiceSettings settings;
  netease.configure(settings);
  test::TestServer server(std::move(settings));
  netease.reply("/api/login/qrcode/unikey", json{{"code", 200}, {"unikey", "u-1"}});
  auto key_reply = server.get("/api/login/qr/key");
  ASSERT_TRUE(key_reply);
  // The key comes from the server's own answer, so the polls below ask about a login session that
  // the server has opened.
  const std::string key = json::parse(key_reply->body).at("key");

  // The handler reads this code at each poll, so storing a new value is all it takes to move the
  // login on: 801 reads as waiting, 802 as scanned and 803 as success.
  std::atomic<int> poll_code = 801;
  netease.on("/api/login/qrcode/client/login", [&](const test::NeteaseCall&) {
    auto r = test::FakeResponse::json(json{{"code", poll_code.load()}}.dump());
    // The confirmed answer also carries the login cookies, each in a `Set-Cookie` header of its
    // own, since cookies can't be joined in one header.
    if (poll_code == 803)
      for (const char* c : {"MUSIC_U=u; Path=/", "MUSIC_R_U=r; Path=/", "__csrf=c; Path=/"}) r.headers.add("Set-Cookie", c);
    return r;
  });

  test::TempDir home;
  fake::FakePlatform f(home.path());
  // Timers and HTTP completions now run on the GLib main context in real time. The fake's clock
  // can't drive them, which is why this test waits with `pump_until`.
  GlibMainQueue main;
  CurlLoopbackHttp http;
  Platform p = f.platform();
  auto plugin = QuillbeatMobilePlugin::create(
      Platform{main, p.app, p.audio, p.players, p.now_playing, p.haptics, http, p.search_bar, p.qq_login, p.library, p.page});
  CommandBridge bridge(plugin->native_side());
  // Sends a page command and pumps until its reply is there, then parses it. A reply that never
  // comes fails the expectation and yields null JSON.
  auto call = [&](std::string_view command, json args = json::object()) {
    std::optional<PageReply> reply;
    bridge.invoke(command, args, [&](PageReply r) { reply = std::move(r); });
    EXPECT_TRUE(pump_until([&] { return reply.has_value(); }));
    return reply ? json::parse(reply->json) : json();
  };
  auto status_events = [&] {
    std::vector<std::string> out;
    for (auto& e : f.page.events("native-login-state")) out.push_back(e.detail.at("status"));
    return out;
  };

  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  call("start_native_login_monitor", json{{"payload", {{"provider", "netease"}, {"key", key}, {"baseUrl", base}}}});
  // Two events are needed because the start itself reports "waiting"; index 1 is the first one
  // caused by a poll.
  ASSERT_TRUE(pump_until([&] { return status_events().size() >= 2; })) << "the first poll comes after a second";
  EXPECT_EQ(status_events()[1], "waiting");
  poll_code = 802;
  // The last event is compared, not a fixed index, because any number of further "waiting" polls
  // may be reported before the new code is seen.
  ASSERT_TRUE(pump_until([&] { return !status_events().empty() && status_events().back() == "scanned"; }));
  poll_code = 803;
  ASSERT_TRUE(pump_until([&] { return !status_events().empty() && status_events().back() == "success"; }))
      << f.page.events("native-login-state").back().detail.dump();
  json state = call("get_native_login_monitor_state");
  EXPECT_EQ(state.at("loggedIn"), true);
  EXPECT_EQ(state.at("active"), false);

  // The session is gone from the server now: the next start polls into "expired" (a 404 body).
  call("start_native_login_monitor", json{{"payload", {{"provider", "netease"}, {"key", key}, {"baseUrl", base}}}});
  ASSERT_TRUE(pump_until([&] { return status_events().back() == "expired"; }));
  EXPECT_EQ(f.page.events("native-login-state").back().detail.at("message"), "二维码已过期");

  // A server that is not there: the transport failure is reported and polling goes on.
  call("start_native_login_monitor", json{{"payload", {{"provider", "qq"}, {"key", "k"}, {"baseUrl", "http://127.0.0.1:9"}}}});
  // The start's own "waiting" event carries no message, so a "waiting" event with one can only
  // come from a failed poll.
  ASSERT_TRUE(pump_until([&] {
    auto events = f.page.events("native-login-state");
    return events.back().detail.contains("message") && events.back().detail.at("status") == "waiting";
  }));
  call("stop_native_login_monitor");
}

// ffmpeg writes the fixture files.
bool ffmpeg(const std::string& args) {
  // The arguments go through a shell, which is what makes the quoted title below work. Zero means
  // that the command was found and succeeded.
  return std::system(("ffmpeg -nostdin -loglevel error -y " + args).c_str()) == 0;
}

TEST(LinuxLibrary, TagsDurationAndCoverOfImportedFiles) {
  test::TempDir dir;
  const fs::path cover = dir / "cover.png";
  const fs::path song = dir / "song.mp3";
  // The picture is twice as wide as it is high, so the square result further down can't come from
  // plain copying.
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=red:s=600x300 -frames:v 1 " + cover.string()));
  // Muxes the tone with the PNG as an attached picture. The title has a space at each end to tell
  // the reader, which keeps them, from the import, which trims them.
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=440:duration=2 -i " + cover.string() +
                     " -map 0:a -map 1:v -c:v png -disposition:v attached_pic -metadata title=' Song ' "
                     "-metadata artist=Artist -id3v2_version 3 " + song.string()));
  MediaTags tags = read_media_tags(song);
  EXPECT_EQ(tags.title, " Song ");
  EXPECT_EQ(tags.artist, "Artist");
  // No album was written, and an absent tag must be an empty optional, not an empty string.
  EXPECT_FALSE(tags.album);
  ASSERT_TRUE(tags.duration);
  // MP3 audio is stored in whole frames with encoder padding, so the length is near 2 s but not
  // exact.
  EXPECT_NEAR(*tags.duration, 2.0, 0.1);
  ASSERT_TRUE(tags.cover_jpeg);
  EXPECT_TRUE(tags.cover_jpeg->starts_with("\xff\xd8")) << "a JPEG";

  // The JPEG decodes to the 160 x 160 square.
  const fs::path out = dir / "cover.jpg";
  test::write_file(out, *tags.cover_jpeg);
  // `csv=p=0` leaves out the section name, so the output is just the width and height on one line.
  FILE* probe = popen(("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + out.string()).c_str(), "r");
  char buf[64] = {};
  ASSERT_TRUE(fgets(buf, sizeof buf, probe));
  pclose(probe);
  EXPECT_STREQ(buf, "160,160\n");

  const fs::path bare = dir / "bare.wav";
  ASSERT_TRUE(ffmpeg("-f lavfi -i anullsrc=r=8000:cl=mono -t 1 " + bare.string()));
  MediaTags none = read_media_tags(bare);
  EXPECT_FALSE(none.title);
  EXPECT_FALSE(none.cover_jpeg);
  // A file that can't be opened gives empty tags and no exception.
  EXPECT_FALSE(read_media_tags(dir / "missing.mp3").duration);

  // Through the import: the data folder's library gets the copy.
  DesktopLibrary library(dir.path() / "data", false);
  fs::create_directories(library.library_dir());
  auto record = import_library_file(song, library.library_dir(), library);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title, "Song");
  // "/9j/" is the base64 form of the bytes FF D8 FF with which a JPEG begins, so the cover in the
  // record is the converted picture.
  EXPECT_TRUE(record->cover->starts_with("data:image/jpeg;base64,/9j/"));
  // The copy is named after the record's id and keeps the extension, so the original file name
  // plays no part in the library.
  EXPECT_TRUE(fs::exists(library.library_dir() / (record->id + ".mp3")));
  EXPECT_FALSE(library.pick_files([](auto) {})) << "no display: nothing to present";
}

}  // namespace
}  // namespace qb::plugin
