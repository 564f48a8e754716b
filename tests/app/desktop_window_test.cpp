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
#include "window_test_helpers.hpp"
#include "x11_input.hpp"
#include "x11_windows.hpp"

namespace qb::mobile {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using window_test::binary_dir;
using window_test::eventually;
using window_test::in_page;

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A tone with a click every half second, 16-bit mono.
std::string tone_wav(double seconds, double frequency) {
  constexpr std::uint32_t rate = 22050;
  const auto samples = static_cast<std::uint32_t>(seconds * rate);
  std::string out = "RIFF";
  put_le(out, 36 + samples * 2, 4);
  out += "WAVEfmt ";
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
    const double v = 0.25 * std::sin(2 * M_PI * frequency * t) + (std::fmod(t, 0.5) < 0.03 ? 0.5 * std::sin(2 * M_PI * 60 * t) : 0);
    put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)), 2);
  }
  return out;
}

bool page_true(WebKitShell& shell, const std::string& expression) {
  return in_page(shell, "return Boolean(" + expression + ");") == true;
}

// The MPRIS player as another program on the session bus sees it.
class MprisClient {
 public:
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
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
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
      if (g_variant_lookup(v, "xesam:title", "&s", &text) && text) s = text;
      g_variant_unref(v);
    }
    return s;
  }
  double length_seconds() {
    GVariant* v = property("Metadata");
    gint64 length = -1;
    if (v) {
      (void)g_variant_lookup(v, "mpris:length", "x", &length);
      g_variant_unref(v);
    }
    return length < 0 ? -1 : static_cast<double>(length) / 1e6;
  }
  double position_seconds() {
    GVariant* v = property("Position");
    const double s = v ? static_cast<double>(g_variant_get_int64(v)) / 1e6 : -1;
    if (v) g_variant_unref(v);
    return s;
  }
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

// Clicks the middle of the first element matching `selector`, through the X server, once it
// has come to rest (dialogs ease in) and nothing covers its middle.
bool click(WebKitShell& shell, const std::string& selector) {
  const std::string locate = "const el = document.querySelector(" + json(selector).dump() + R"();
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const top = document.elementFromPoint(x, y);
    return r.width > 0 && r.height > 0 && top && (top === el || el.contains(top)) ? [x, y] : null;)";
  // What stands in the way, for the failure message.
  const std::string blocker = "const el = document.querySelector(" + json(selector).dump() + R"();
    if (!el) return 'missing';
    const r = el.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return [r.left, r.top, r.width, r.height, top ? top.tagName + '#' + top.id + '.' + top.className : 'none'];)";
  json box;
  const bool rested = eventually([&] {
    json first = in_page(shell, locate);
    std::this_thread::sleep_for(150ms);
    box = in_page(shell, locate);
    return box.is_array() && box == first;
  }, 60s);
  if (!rested) {
    ADD_FAILURE() << "no resting target for " << selector << ": " << in_page(shell, blocker).dump();
    return false;
  }
  auto origin = test::window_origin("Quillbeat");
  if (!origin) return false;
  return test::click_at(origin->first + static_cast<int>(box[0].get<double>()),
                        origin->second + static_cast<int>(box[1].get<double>()));
}

// What the web view shows.
void screenshot(WebKitShell& shell, const std::string& name) {
  const auto artifacts = binary_dir() / "test-artifacts";
  std::filesystem::create_directories(artifacts);
  auto shot = shell.save_screenshot(artifacts / (name + ".png"));
  if (shot.wait_for(60s) == std::future_status::ready) (void)shot.get();
}

const char* kAudio = "document.querySelector('#quillbeat-audio')";
const std::string kPlaying = std::string("(") + kAudio + " && !" + kAudio + ".paused && " + kAudio + ".currentTime > 0.3)";

struct Fakes {
  test::NeteaseFake netease;
  test::FakeUpstream media;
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

  // The NetEase QR login: waits until the test lets it confirm.
  std::atomic<bool> qr_confirmed{false};
  // The QQ Music site the in-app login window walks; the login cookies once "scanned".
  std::atomic<bool> qq_scanned{false};

  Fakes() {
    media.on("GET", "/song.wav", [song = song](const test::FakeRequest& r) { return test::FakeUpstream::ranged(r, song, "audio/wav"); });
    netease.reply("/api/cloudsearch/pc", json::parse(R"({"code":200,"result":{"songCount":2,"songs":[
      {"id":77,"name":"Sine Song","ar":[{"id":1,"name":"Test Tone"}],"al":{"id":2,"name":"Tones","picUrl":""},"dt":40000,"fee":0},
      {"id":78,"name":"Second Song","ar":[{"id":1,"name":"Test Tone"}],"al":{"id":2,"name":"Tones","picUrl":""},"dt":40000,"fee":0}]}})"));
    netease.on("/api/song/enhance/player/url/v1", [url = media.base_url() + "/song.wav"](const test::NeteaseCall& call) {
      const int id = call.params.dump().find("78") != std::string::npos ? 78 : 77;
      return test::FakeResponse::json(
          json{{"code", 200}, {"data", json::array({{{"id", id}, {"url", url}, {"level", "exhigh"}, {"br", 320000}, {"code", 200}}})}}.dump());
    });
    netease.reply("/api/song/lyric/v1", json::parse(R"({"code":200,"lrc":{"lyric":"[00:00.00]Sine\n[00:06.00]Tone"}})"));

    netease.reply("/api/login/qrcode/unikey", json{{"code", 200}, {"unikey", "window-key"}});
    netease.on("/api/login/qrcode/client/login", [this](const test::NeteaseCall&) {
      if (!qr_confirmed) return test::FakeResponse::json(R"({"code":801,"message":"等待扫码"})");
      auto r = test::FakeResponse::json(R"({"code":803,"message":"授权登录成功"})");
      r.headers.add("Set-Cookie", "MUSIC_U=window-user; Path=/");
      r.headers.add("Set-Cookie", "__csrf=window; Path=/");
      return r;
    });
    netease.reply("/weapi/w/nuser/account/get", json::parse(R"({"code":200,"account":{"id":4300,"type":1},
      "profile":{"userId":4300,"nickname":"窗口用户","vipType":0,"avatarUrl":""}})"));

    media.on("GET", "/n/ryqq/profile", [](const test::FakeRequest&) {
      return test::FakeResponse::text(200, qq_profile_page(), "text/html; charset=utf-8");
    });
    media.on("GET", "/poll", [this](const test::FakeRequest&) {
      if (!qq_scanned) return test::FakeResponse::text(200, "waiting");
      auto r = test::FakeResponse::text(200, "scanned");
      for (const char* c : {"uin=o4400; Path=/", "qm_keyst=KEY; Path=/", "p_skey=PS; Path=/"}) r.headers.add("Set-Cookie", c);
      return r;
    });
    media.on("GET", "/rsc/fcgi-bin/fcg_get_profile_homepage.fcg", [](const test::FakeRequest&) {
      return test::FakeResponse::json(R"({"code":0,"data":{"creator":{"nick":"窗口QQ","headpic":""}}})");
    });
  }

  // The site's landing page: a "QQ登录" tab that reveals the QR code (a 1x1 PNG shown at
  // 200 x 200, what the login window looks for), then a poll that reports the scan.
  static std::string qq_profile_page() {
    return R"HTML(<!doctype html><meta charset="utf-8"><title>QQ音乐</title>
<script>
function showQr() {
  document.getElementById('box').style.display = 'block';
  setInterval(async () => {
    const r = await fetch('/poll');
    if ((await r.text()) === 'scanned') document.getElementById('note').textContent = '已扫码';
  }, 200);
}
</script>
<body><div id="tabs"><span id="tab" onclick="showQr()">QQ登录</span></div>
<div id="box" style="display:none"><img id="qrcode" width="200" height="200" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="><p>请使用 QQ 扫码</p></div>
<p id="note"></p></body>)HTML";
  }
};

void drive(WebKitShell& shell, App& app, Fakes& fakes, MprisClient& mpris, std::atomic<int>& picks) {
  ASSERT_TRUE(eventually([&] {
    json state = in_page(shell, "return [location.href, document.readyState];");
    return state.is_array() && state[0] == "http://127.0.0.1:" + std::to_string(app.port) + "/" && state[1] == "complete";
  })) << "the window never showed the server's page";

  // The splash: a click anywhere enters.
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.getElementById('splash')?.classList.contains('ready')"); }));
  // A returning user: the first-run login prompt (it opens a few seconds after entering) would
  // cover the search results on a slow machine, and the first-run visual guide (it starts a few
  // seconds after the first login) the QQ login's button. The logins are driven below.
  ASSERT_EQ(in_page(shell, "localStorage.setItem('quillbeat-login-guide-seen-v1', '1');"
                           "localStorage.setItem('quillbeat-visual-guide-seen-v2', '1'); return true;"), true);
  ASSERT_TRUE(click(shell, "#splash"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "!document.body.classList.contains('splash-active')"); }));
  // The window's own native side started although the display reports no touch. An early
  // click enters before the boot has set up every area: wait for it.
  ASSERT_TRUE(eventually([&] {
    return page_true(shell, "typeof window.quillbeatMobile?.pickLocalLibraryFiles === 'function'");
  }));
  EXPECT_TRUE(page_true(shell, "!document.documentElement.classList.contains('mobile-runtime')"));

  // At the window's 800 × 600 the search field clears the buttons on both sides of it.
  EXPECT_TRUE(eventually([&] { return page_true(shell, R"((() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    const search = box('#search-box');
    return innerWidth === 800 && apart(search, box('#top-right')) && apart(search, box('#fullscreen-diy-zone'));
  })())"); }));

  // Search and start a song by clicking its row.
  ASSERT_TRUE(click(shell, "#search-input"));
  ASSERT_TRUE(test::type_text("sine"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.querySelector('#search-results .search-result')"); }))
      << in_page(shell, "return document.getElementById('search-results').textContent;").dump();
  // The second song goes into the queue as the next one ("+"), the first is played by its row.
  ASSERT_TRUE(click(shell, "#search-results [data-action='queueSearchResult'][data-index='1']"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.querySelector('#search-results .search-result[data-index=\"0\"]')"); }));
  // Its title: the row's middle may be its artist link, which opens the artist instead.
  ASSERT_TRUE(click(shell, "#search-results .search-result[data-index='0'] .search-name"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, kPlaying); }))
      << in_page(shell, "return [document.getElementById('toast').textContent, String(document.querySelector('#quillbeat-audio')?.error?.code), document.getElementById('search-results').className, document.querySelector('.modal-mask.show')?.id];").dump();
  screenshot(shell, "desktop-window-playing");

  // MPRIS shows what plays.
  EXPECT_TRUE(eventually([&] { return mpris.status() == "Playing" && mpris.title() == "Sine Song"; }))
      << "status " << mpris.status() << ", title " << mpris.title();
  EXPECT_TRUE(eventually([&] { return mpris.position_seconds() > 0; }));
  EXPECT_TRUE(eventually([&] { return std::abs(mpris.length_seconds() - 40) < 1; })) << mpris.length_seconds();

  // PlayPause from a D-Bus client pauses the page's audio, and again plays it.
  ASSERT_TRUE(mpris.call("PlayPause"));
  EXPECT_TRUE(eventually([&] { return page_true(shell, std::string(kAudio) + ".paused"); }));
  EXPECT_TRUE(eventually([&] { return mpris.status() == "Paused"; })) << mpris.status();
  ASSERT_TRUE(mpris.call("PlayPause"));
  EXPECT_TRUE(eventually([&] { return page_true(shell, kPlaying); }));
  EXPECT_TRUE(eventually([&] { return mpris.status() == "Playing"; })) << mpris.status();

  // Seek: the page's audio moves to the position asked for.
  ASSERT_TRUE(mpris.call("SetPosition", g_variant_new("(ox)", "/org/quillbeat/track/current", static_cast<gint64>(25'000'000))));
  EXPECT_TRUE(eventually([&] { return page_true(shell, std::string(kAudio) + ".currentTime >= 24"); }))
      << in_page(shell, std::string("return ") + kAudio + ".currentTime;").dump();
  // Seek by an offset, as media keys and `playerctl position 5-` send it; Position follows.
  ASSERT_TRUE(mpris.call("Seek", g_variant_new("(x)", static_cast<gint64>(-10'000'000))));
  EXPECT_TRUE(eventually([&] { return page_true(shell, std::string(kAudio) + ".currentTime < 22"); }))
      << in_page(shell, std::string("return ") + kAudio + ".currentTime;").dump();
  EXPECT_TRUE(eventually([&] { const double p = mpris.position_seconds(); return p > 10 && p < 22; })) << mpris.position_seconds();

  // Next and Previous walk the queue; Metadata follows what plays.
  ASSERT_TRUE(mpris.call("Next"));
  EXPECT_TRUE(eventually([&] {
    return page_true(shell, kPlaying + " && document.getElementById('control-title').textContent === 'Second Song'");
  })) << in_page(shell, "return document.getElementById('control-title').textContent;").dump();
  EXPECT_TRUE(eventually([&] { return mpris.title() == "Second Song" && mpris.status() == "Playing"; })) << mpris.title();
  ASSERT_TRUE(mpris.call("Previous"));
  EXPECT_TRUE(eventually([&] {
    return page_true(shell, kPlaying + " && document.getElementById('control-title').textContent === 'Sine Song'");
  })) << in_page(shell, "return document.getElementById('control-title').textContent;").dump();
  EXPECT_TRUE(eventually([&] { return mpris.title() == "Sine Song"; })) << mpris.title();

  // Pause and Play on their own.
  ASSERT_TRUE(mpris.call("Pause"));
  EXPECT_TRUE(eventually([&] { return page_true(shell, std::string(kAudio) + ".paused"); }));
  EXPECT_TRUE(eventually([&] { return mpris.status() == "Paused"; })) << mpris.status();
  ASSERT_TRUE(mpris.call("Play"));
  EXPECT_TRUE(eventually([&] { return page_true(shell, kPlaying); }));
  EXPECT_TRUE(eventually([&] { return mpris.status() == "Playing"; })) << mpris.status();
  ASSERT_TRUE(mpris.call("Pause"));
  EXPECT_TRUE(eventually([&] { return page_true(shell, std::string(kAudio) + ".paused"); }));

  // The local library: imported through the file chooser, then played from its row.
  ASSERT_TRUE(click(shell, "#library-toggle"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.body.classList.contains('library-open')"); }));
  ASSERT_TRUE(click(shell, "#tab-local-playlists"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.getElementById('local-library-modal').classList.contains('show')"); }));
  // Clicked once the dialog has eased in (a click during the fade may land on what is under it).
  ASSERT_TRUE(eventually([&] {
    return page_true(shell, "getComputedStyle(document.getElementById('local-library-modal')).opacity === '1'");
  }));
  ASSERT_TRUE(click(shell, "#local-library-toolbar [data-action='importMobileLocalLibraryFiles']"));
  if (!eventually([&] { return picks.load() >= 1; }, 30s)) {
    screenshot(shell, "desktop-window-import-not-asked");
    FAIL() << "the file chooser was never asked: "
           << in_page(shell, R"(const b = document.querySelector("#local-library-toolbar [data-action='importMobileLocalLibraryFiles']").getBoundingClientRect();
             const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
             return [document.getElementById('toast').textContent, top && (top.id || top.className), typeof window.quillbeatMobile?.pickLocalLibraryFiles];)").dump();
  }
  ASSERT_TRUE(eventually([&] {
    return page_true(shell, "[...document.querySelectorAll('#local-library-list *')].some((e) => e.textContent === 'Window Import')");
  })) << in_page(shell, "return [document.getElementById('toast').textContent, document.getElementById('local-library-list').textContent];").dump();
  screenshot(shell, "desktop-window-library");
  ASSERT_TRUE(click(shell, "#local-library-list button[data-action='playLocalLibrarySong']"));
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

  // Log in with NetEase's QR code: the window's native monitor watches the login (the page
  // then leaves the polling to it) and brings the confirmation back to the dialog.
  ASSERT_TRUE(click(shell, "#user-btn"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.getElementById('login-modal').classList.contains('show')"); }));
  ASSERT_TRUE(eventually([&] {
    json state = in_page(shell, "return await window.quillbeatMobile.getNativeLoginMonitorState();");
    return state.is_object() && state.value("active", false) && state.value("provider", "") == "netease";
  })) << in_page(shell, "return await window.quillbeatMobile.getNativeLoginMonitorState();").dump();
  EXPECT_TRUE(eventually([&] { return page_true(shell, "getComputedStyle(document.getElementById('login-modal')).opacity === '1'"); }, 30s));
  screenshot(shell, "desktop-window-login");
  fakes.qr_confirmed = true;
  EXPECT_TRUE(eventually([&] {
    return page_true(shell, "!document.getElementById('login-modal').classList.contains('show') && document.getElementById('user-btn').textContent.includes('窗口用户')");
  })) << in_page(shell, "return [document.getElementById('qr-status')?.textContent, document.getElementById('user-btn').textContent];").dump();

  // The in-app QQ Music login: from the account dialog to the QQ tab of the login dialog, whose
  // "打开官方扫码窗口" opens the site in a second window; the scan's cookies log the page in.
  ASSERT_TRUE(click(shell, "#user-btn"));
  ASSERT_TRUE(eventually([&] {
    return page_true(shell, "document.getElementById('user-modal').classList.contains('show') && getComputedStyle(document.getElementById('user-modal')).opacity === '1'");
  }));
  ASSERT_TRUE(click(shell, "#user-modal [data-action='openProviderLogin'][data-value='qq']"));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.getElementById('login-modal').classList.contains('show')"); }));
  ASSERT_TRUE(eventually([&] { return page_true(shell, "document.querySelector('#qq-web-login-card button')?.getBoundingClientRect().width > 0"); }));
  const auto windows_before = test::top_level_window_titles().size();
  ASSERT_TRUE(click(shell, "#qq-web-login-card button"));
  EXPECT_TRUE(eventually([&] { return test::top_level_window_titles().size() > windows_before; }))
      << "the QQ Music login window never opened";
  EXPECT_TRUE(eventually([&] { return page_true(shell, "document.getElementById('qr-status').textContent.includes('QQ 音乐窗口')"); }));
  fakes.qq_scanned = true;
  EXPECT_TRUE(eventually([&] {
    return page_true(shell, "!document.getElementById('login-modal').classList.contains('show') && document.getElementById('user-btn').textContent.includes('窗口QQ')");
  })) << in_page(shell, "return [document.getElementById('qr-status')?.textContent, document.getElementById('user-btn').textContent];").dump();
  // Signed in, the account capsule is wider: the search field still clears it at 800 × 600.
  EXPECT_TRUE(eventually([&] {
    return page_true(shell, R"((() => {
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      const a = box('#search-box'), b = box('#top-right');
      return innerWidth === 800 && a.width >= 200 && (a.right <= b.left || a.bottom <= b.top);
    })())");
  }, 30s));
  screenshot(shell, "desktop-window-logged-in");
}

TEST(DesktopWindow, SongStartedByClickShowsInMprisAndAnswersItsControlsAndAnImportedFilePlays) {
  test::TempDir dir;
  // The web view keeps its storage under the user's data folders: a fresh one per run, so no
  // earlier run's page settings or library leak in.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    const auto home = dir / ("xdg-" + std::string(name));
    std::filesystem::create_directories(home);
    setenv(name, home.c_str(), 1);
  }
  ASSERT_TRUE(WebKitShell::open_display()) << "no display: run this test under xvfb-run";
  MprisClient mpris;
  ASSERT_TRUE(mpris.connected()) << "no session bus: run this test under dbus-run-session";
  Fakes fakes;
  const auto import = dir / "Window Import.wav";
  test::write_file(import, tone_wav(20, 330));

  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error();
  WebKitShell shell(ShellOptions{dir / "data", binary_dir() / "public", binary_dir()}, *config);
  App app;
  AppOptions options;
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

  std::thread driver([&] {
    drive(shell, app, fakes, mpris, picks);
    shell.close_main_window();
  });
  EXPECT_EQ(shell.run(), 0);
  driver.join();
  EXPECT_TRUE(fakes.netease.errors().empty());
}

}  // namespace
}  // namespace qb::mobile

#else

TEST(DesktopWindow, NeedsWebKit) { GTEST_SKIP() << "built without the WebKitGTK window shell (libwebkit2gtk-4.1-dev)"; }

#endif
