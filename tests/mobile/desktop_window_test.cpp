// The desktop app in its window, used as a person uses it: the real shell, server, plug-in and
// page on the display xvfb-run provides and a private session bus (dbus-run-session), with the
// service fakes on 127.0.0.1. Clicks and keys go through the X server (XTest); media controls
// come over D-Bus as any MPRIS client sends them; the library's file chooser is stood in for.
// Screenshots land in build/test-artifacts/.

#include <gtest/gtest.h>

#ifdef QB_WITH_WEBKIT

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "app_config.hpp"
#include "mobile_plugin.hpp"
#include "quillbeat/test/fake_upstream.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/temp_dir.hpp"
#include "webkit_shell.hpp"
#include "x11_input.hpp"
#include "x11_windows.hpp"

namespace qb::mobile {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Falls back to the working directory when QB_BINARY_DIR is unset. The page's public folder is
// looked up here and test-artifacts is written here.
std::filesystem::path binary_dir() {
  const char* dir = std::getenv("QB_BINARY_DIR");
  return dir ? dir : ".";
}

// Appends the low `bytes` bytes of value, lowest first, as WAV wants: 22050 is 0x5622, so four
// bytes come out as 22 56 00 00. More than 4 bytes would shift a 32-bit value by its full width,
// which is undefined.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A tone with a click every half second, 16-bit mono.
std::string tone_wav(double seconds, double frequency) {
  constexpr std::uint32_t rate = 22050;
  const auto samples = static_cast<std::uint32_t>(seconds * rate);
  std::string out = "RIFF";
  // The RIFF size leaves out the first 8 bytes of the 44-byte header, hence 36 plus two bytes per
  // sample. For 40 seconds that is 882000 samples and 1764036.
  put_le(out, 36 + samples * 2, 4);
  out += "WAVEfmt ";
  // The format chunk is 16 bytes long: PCM, one channel, sample rate, bytes per second (44100),
  // bytes per frame (2), bits per sample. The order and widths are fixed by the format.
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, rate, 4);
  put_le(out, rate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The tone peaks at 0.25 and the 60 Hz click, sounding for the first 30 ms of each half
    // second, at 0.5. The sum stays within 0.75, so scaling by 32767 cannot overflow 16 bits.
    const double v = 0.25 * std::sin(2 * M_PI * frequency * t) + (std::fmod(t, 0.5) < 0.03 ? 0.5 * std::sin(2 * M_PI * 60 * t) : 0);
    // Going through int16_t first keeps the two's complement bits of negative samples: -2 becomes
    // 0xfffe.
    put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)), 2);
  }
  return out;
}

// Runs body as a function in the page and blocks until its JSON result arrives, which is why it is
// called from the driver thread while the main thread runs the shell. A timeout or page error
// comes back as an object with "test-error", and unreadable text as a discarded value instead of
// an exception, so callers can compare the result directly and failure messages can print it.
json in_page(WebKitShell& shell, const std::string& body) {
  auto f = shell.run_page_function(body);
  if (f.wait_for(60s) != std::future_status::ready) return json{{"test-error", "timed out"}};
  auto r = f.get();
  if (!r) return json{{"test-error", r.error()}};
  return json::parse(*r, nullptr, false);
}

// Polls pred every 100 ms. The limit is checked between tries, so a slow pred can overrun it: one
// in_page call may itself wait up to 60 seconds. A limit of zero or less returns false without
// trying.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 120s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Boolean() turns an element or null into true or false. An error object is not equal to true, so
// a page that does not answer counts as false; negations therefore belong inside the expression,
// where a silent page cannot satisfy them.
bool page_true(WebKitShell& shell, const std::string& expression) {
  return in_page(shell, "return Boolean(" + expression + ");") == true;
}

// The MPRIS player as another program on the session bus sees it.
class MprisClient {
 public:
  // Opens a private connection instead of GLib's shared one for the session bus, so the test talks
  // to the player as a separate bus client although both live in one process. The message bus flag
  // is needed for the bus to greet it and give it a name. On failure connection_ stays null, which
  // connected() reports.
  MprisClient() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~MprisClient() {
    if (connection_) g_object_unref(connection_);
  }
  bool connected() const { return connection_ != nullptr; }

  // A property of org.mpris.MediaPlayer2.Player, or null when the player does not answer.
  GVariant* property(const char* name) {
    if (!connection_) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, kName, kPath, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", kPlayer, name), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Unpacking "(v)" gives a new reference to the inner value, so the reply can be released here
    // and the caller has to unref what it gets.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  // Empty when the player does not answer, which lets eventually() keep polling until it appears
  // on the bus.
  std::string status() {
    GVariant* v = property("PlaybackStatus");
    std::string s = v ? g_variant_get_string(v, nullptr) : "";
    if (v) g_variant_unref(v);
    return s;
  }
  std::string title() {
    GVariant* v = property("Metadata");
    std::string s;
    if (v) {
      const gchar* text = nullptr;
      // "&s" lends a pointer into v, so the text must be copied before v is released.
      if (g_variant_lookup(v, "xesam:title", "&s", &text) && text) s = text;
      g_variant_unref(v);
    }
    return s;
  }
  // MPRIS counts in microseconds: 25000000 becomes 25.0. No answer gives -1, which fails a check
  // for a position above 0.
  double position_seconds() {
    GVariant* v = property("Position");
    const double s = v ? static_cast<double>(g_variant_get_int64(v)) / 1e6 : -1;
    if (v) g_variant_unref(v);
    return s;
  }
  // True means the player replied without a D-Bus error, not that the playback has changed yet, so
  // callers poll for the effect. The call takes over a floating `parameters`, so a fresh
  // g_variant_new() needs no unref.
  bool call(const char* method, GVariant* parameters = nullptr) {
    if (!connection_) return false;
    GVariant* reply = g_dbus_connection_call_sync(connection_, kName, kPath, kPlayer, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  static constexpr const char* kName = "org.mpris.MediaPlayer2.quillbeat";
  static constexpr const char* kPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
  GDBusConnection* connection_ = nullptr;
};

// Clicks the middle of the first element matching `selector`, through the X server.
bool click(WebKitShell& shell, const std::string& selector) {
  // dump() writes the selector as a quoted JavaScript string, so quotes inside it, as in
  // [data-action='x'], survive. The point returned is relative to the viewport: a box at left 100,
  // top 20, 50 wide and 10 high gives (125, 25).
  json box = in_page(shell, "const el = document.querySelector(" + json(selector).dump() + R"();
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;)");
  // A missing or zero-sized element gives null and a failed page call an object; in neither case
  // is anything clicked.
  if (!box.is_array()) return false;
  auto origin = test::window_origin("Quillbeat");
  if (!origin) return false;
  // Adding the window's corner turns viewport coordinates into screen ones. This counts on the web
  // view starting at that corner and on one CSS pixel being one screen pixel.
  return test::click_at(origin->first + static_cast<int>(box[0].get<double>()),
                        origin->second + static_cast<int>(box[1].get<double>()));
}

// What the web view shows.
void screenshot(WebKitShell& shell, const std::string& name) {
  const auto artifacts = binary_dir() / "test-artifacts";
  std::filesystem::create_directories(artifacts);
  auto shot = shell.save_screenshot(artifacts / (name + ".png"));
  // The result is dropped on purpose: the picture is there for people to look at, and a failed one
  // does not fail the test.
  if (shot.wait_for(60s) == std::future_status::ready) (void)shot.get();
}

const char* kAudio = "document.querySelector('#quillbeat-audio')";
// Not being paused is not enough, as audio that is still loading also reports that; a time past
// 0.3 s shows that it really advances.
const std::string kPlaying = std::string("(") + kAudio + " && !" + kAudio + ".paused && " + kAudio + ".currentTime > 0.3)";

// The services the app talks to, played by two local servers. The constructor registers the
// replies, and settings() then points the app at them. The object must outlive the app, which
// keeps sending requests to these ports while it runs.
struct Fakes {
  test::NeteaseFake netease;
  test::FakeUpstream media;
  // The length of 40 seconds matches the "dt" of 40000 ms in the search reply, and leaves room for
  // the seek to 25 seconds.
  std::shared_ptr<const std::string> song = std::make_shared<const std::string>(tone_wav(40, 440));

  std::shared_ptr<const ServiceSettings> settings() {
    ServiceSettings s;
    const ServiceSettings defaults;
    for (const auto& [role, base] : defaults.endpoints()) {
      const bool websocket = base.starts_with("ws");
      (void)s.set_endpoint(role, websocket ? "ws://127.0.0.1:" + std::to_string(media.port()) : media.base_url());
    }
    netease.configure(s);
    return std::make_shared<const ServiceSettings>(std::move(s));
  }

  Fakes() {
    // Ranged replies let the audio element seek within the file. The handler holds its own shared
    // pointer to the bytes.
    media.on("GET", "/song.wav", [song = song](const test::FakeRequest& r) { return test::FakeUpstream::ranged(r, song, "audio/wav"); });
    netease.reply("/api/cloudsearch/pc", json::parse(R"({"code":200,"result":{"songCount":1,"songs":[
      {"id":77,"name":"Sine Song","ar":[{"id":1,"name":"Test Tone"}],"al":{"id":2,"name":"Tones","picUrl":""},"dt":40000,"fee":0}]}})"));
    // Built at run time because the address contains the port of the media fake. The id 77 has to
    // match the song in the search reply above.
    netease.reply("/api/song/enhance/player/url/v1",
                  json{{"code", 200}, {"data", json::array({{{"id", 77}, {"url", media.base_url() + "/song.wav"}, {"level", "exhigh"},
                                                              {"br", 320000}, {"code", 200}}})}});
    netease.reply("/api/song/lyric/v1", json::parse(R"({"code":200,"lrc":{"lyric":"[00:00.00]Sine\n[00:06.00]Tone"}})"));
  }
};

// Walks through the whole session on the driver thread, each step building on the one before.
// ASSERT marks what later steps need, EXPECT what they can do without. A failed ASSERT leaves just
// this function, after which the caller still closes the window.
void drive(WebKitShell& shell, App& app, MprisClient& mpris, std::atomic<int>& picks) {
  ASSERT_TRUE(eventually([&] {
    // Both values come from one call, so the address and the load state belong to the same
    // document. app.port is read on each try, since the real port replaces the requested 0.
    json state = in_page(shell, "return [location.href, document.readyState];");
    return state.is_array() && state[0] == "http://127.0.0.1:" + std::to_string(app.port) + "/" && state[1] == "complete";
  })) << "the window never showed the server's page";

  // The splash: a click anywhere enters.
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.getElementById('splash')?.classList.contains('ready')"); }));
  ASSERT_TRUE(click(shell, "#splash"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "!document.body.classList.contains('splash-active')"); }));
  // The window's own native side started although the display reports no touch.
  EXPECT_TRUE(page_true(shell, "typeof window.quillbeatMobile?.pickLocalLibraryFiles === 'function'"));
  EXPECT_TRUE(page_true(shell, "!document.documentElement.classList.contains('mobile-runtime')"));

  // At the window's 800 × 600 the search field clears the buttons on both sides of it.
  EXPECT_TRUE(page_true(shell, R"((() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    const search = box('#search-box');
    return innerWidth === 800 && apart(search, box('#top-right')) && apart(search, box('#fullscreen-diy-zone'));
  })())"));

  // Search and start a song by clicking its row.
  ASSERT_TRUE(click(shell, "#search-input"));
  ASSERT_TRUE(test::type_text("sine"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.querySelector('#search-results .search-result')"); }))
      << in_page(shell, "return document.getElementById('search-results').textContent;").dump();
  ASSERT_TRUE(click(shell, "#search-results .search-result"));
  // The streamed page query runs just when the assertion fails, so a passing run does not pay for
  // it.
  ASSERT_TRUE(eventually([&] { return page_true(shell, kPlaying); }))
      << in_page(shell, "return [document.getElementById('toast').textContent, String(document.querySelector('#quillbeat-audio')?.error?.code)];").dump();
  screenshot(shell, "desktop-window-playing");

  // MPRIS shows what plays.
  EXPECT_TRUE(eventually([&] { return mpris.status() == "Playing" && mpris.title() == "Sine Song"; }))
      << "status " << mpris.status() << ", title " << mpris.title();
  EXPECT_TRUE(eventually([&] { return mpris.position_seconds() > 0; }));

  // PlayPause from a D-Bus client pauses the page's audio, and again plays it.
  ASSERT_TRUE(mpris.call("PlayPause"));
  EXPECT_TRUE(eventually([&] { return page_true(shell, std::string(kAudio) + ".paused"); }));
  EXPECT_TRUE(eventually([&] { return mpris.status() == "Paused"; })) << mpris.status();
  ASSERT_TRUE(mpris.call("PlayPause"));
  EXPECT_TRUE(eventually([&] { return page_true(shell, kPlaying); }));
  EXPECT_TRUE(eventually([&] { return mpris.status() == "Playing"; })) << mpris.status();

  // Seek: the page's audio moves to the position asked for.
  ASSERT_TRUE(mpris.call("SetPosition", g_variant_new("(ox)", "/org/quillbeat/track/current", static_cast<gint64>(25'000'000))));
  // One second of slack allows for a seek that lands a little early; playback alone would need far
  // longer to get here from the start.
  EXPECT_TRUE(eventually([&] { return page_true(shell, std::string(kAudio) + ".currentTime >= 24"); }))
      << in_page(shell, std::string("return ") + kAudio + ".currentTime;").dump();
  // The streamed song is stopped first, so the playing check after the import cannot be met by it.
  ASSERT_TRUE(mpris.call("Pause"));
  EXPECT_TRUE(eventually([&] { return page_true(shell, std::string(kAudio) + ".paused"); }));

  // The local library: imported through the file chooser, then played from its row.
  ASSERT_TRUE(click(shell, "#library-toggle"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.body.classList.contains('library-open')"); }));
  ASSERT_TRUE(click(shell, "#tab-local-playlists"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.getElementById('local-library-modal').classList.contains('show')"); }));
  ASSERT_TRUE(click(shell, "#local-library-toolbar [data-action='importMobileLocalLibraryFiles']"));
  // The chooser callback counts on the shell's side while this thread reads, hence the atomic.
  EXPECT_TRUE(eventually([&] { return picks.load() >= 1; })) << "the file chooser was never asked";
  ASSERT_TRUE(eventually([&] {
    return page_true(shell, "[...document.querySelectorAll('#local-library-list *')].some((e) => e.textContent === 'Window Import')");
  })) << in_page(shell, "return [document.getElementById('toast').textContent, document.getElementById('local-library-list').textContent];").dump();
  // The dialog already has its "show" class while it may still be fading in; full opacity means
  // the picture and the next click meet it finished.
  ASSERT_TRUE(eventually([&] {
    return page_true(shell, "getComputedStyle(document.getElementById('local-library-modal')).opacity === '1'");
  }));
  screenshot(shell, "desktop-window-library");
  ASSERT_TRUE(click(shell, "#local-library-list button[data-action='playLocalLibrarySong']"));
  // A blob: source shows that the audio comes from the imported bytes held by the page, not from
  // the fake's song address.
  EXPECT_TRUE(eventually([&] {
    return page_true(shell, kPlaying + " && " + kAudio + ".src.startsWith('blob:') && document.getElementById('control-title').textContent === 'Window Import'");
  })) << in_page(shell, "return [document.getElementById('toast').textContent, document.getElementById('control-title').textContent];").dump();
  EXPECT_TRUE(eventually([&] { return mpris.title() == "Window Import" && mpris.status() == "Playing"; }))
      << mpris.title() << " " << mpris.status();
  // Playing from the library closes its dialog.
  EXPECT_TRUE(eventually([&] {
    return page_true(shell, "getComputedStyle(document.getElementById('local-library-modal')).display === 'none'");
  }));
  screenshot(shell, "desktop-window-import-playing");
}

// Sets up folders, display, bus and fakes, then the shell with its server and plug-in, and splits
// the work: the main thread runs the window's loop while a second thread plays the person. The
// objects that the callbacks capture by reference are locals here, so they must stay alive until
// run() has returned and the driver is joined.
TEST(DesktopWindow, SongStartedByClickShowsInMprisAndAnswersItsControlsAndAnImportedFilePlays) {
  test::TempDir dir;
  // The web view keeps its storage under the user's data folders: a fresh one per run, so no
  // earlier run's page settings or library leak in.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    // This has to come before the display is opened: GLib reads these variables once and remembers
    // the folders.
    const auto home = dir / ("xdg-" + std::string(name));
    std::filesystem::create_directories(home);
    setenv(name, home.c_str(), 1);
  }
  ASSERT_TRUE(WebKitShell::open_display()) << "no display: run this test under xvfb-run";
  MprisClient mpris;
  ASSERT_TRUE(mpris.connected()) << "no session bus: run this test under dbus-run-session";
  Fakes fakes;
  const auto import = dir / "Window Import.wav";
  // The file's name without its extension is the title that drive() later looks for in the
  // library, the control bar and MPRIS.
  test::write_file(import, tone_wav(20, 330));

  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error();
  WebKitShell shell(ShellOptions{dir / "data", binary_dir() / "public", binary_dir()}, *config);
  App app;
  AppOptions options;
  // Port 0 lets the system pick a free port, so parallel runs do not collide; app.port tells
  // drive() which one it was.
  options.port = 0;
  options.settings = fakes.settings();
  shell.set_setup([&](Shell& s) { return setup_app(s, options, app); });
  shell.on_exit([&] { app.stop(); });

  std::atomic<int> picks{0};
  MobilePluginOptions plugin_options;
  plugin_options.has_window = true;
  plugin_options.qq_web = fakes.media.base_url();
  plugin_options.parent = [&shell] { return shell.gtk_window(); };
  // The chooser answers on the main loop later, as GTK's dialog does.
  plugin_options.pick_files = [&](std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
    picks += 1;
    // g_idle_add takes a plain function and one pointer, so the callback travels on the heap. The
    // unique_ptr in the handler frees it after the call, and G_SOURCE_REMOVE keeps the handler
    // from running again with the freed pointer.
    auto* pending = new std::function<void()>([done = std::move(done), import] { done(std::vector{import}); });
    g_idle_add(
        [](gpointer data) {
          std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
          (*fn)();
          return G_SOURCE_REMOVE;
        },
        pending);
    return true;
  };
  const auto plugin = attach_mobile_plugin(shell, std::move(plugin_options));

  // Page calls wait for the main loop, so making them on the main thread would block it. Closing
  // the window ends run(); it happens after a failed drive() too, or the test would hang.
  std::thread driver([&] {
    drive(shell, app, mpris, picks);
    shell.close_main_window();
  });
  EXPECT_EQ(shell.run(), 0);
  // Joined before the fakes are checked and before the locals the thread uses are destroyed.
  driver.join();
  EXPECT_TRUE(fakes.netease.errors().empty());
}

}  // namespace
}  // namespace qb::mobile

#else

// Keeps the test visible as skipped, with the reason, in builds that lack the window shell.
TEST(DesktopWindow, NeedsWebKit) { GTEST_SKIP() << "built without the WebKitGTK window shell (libwebkit2gtk-4.1-dev)"; }

#endif
