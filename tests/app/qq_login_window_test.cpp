// The QQ Music login card on the display xvfb-run provides, against a stand-in QQ site on
// 127.0.0.1: the drive script walks the site to its QR code, the cookies the site sets after
// the scan come back as the ordered cookie text, and a new login starts logged out.

#include <gtest/gtest.h>

#ifdef QB_WITH_WEBKIT

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "quillbeat/plugin/linux/platform.hpp"
#include "quillbeat/plugin/qq_login.hpp"
#include "quillbeat/test/fake_upstream.hpp"
#include "quillbeat/test/temp_dir.hpp"
#include "qq_login_window.hpp"

namespace qb::mobile {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A 1x1 PNG shown at 200 x 200: the size and marker the drive script looks for.
constexpr const char* kQrPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The site: a "QQ登录" tab that reveals the QR code, a poll that reports the scan, and the login
// cookies set once the test has "scanned".
std::string profile_page() {
  // The script comes first: the drive script may click the tab as soon as it is parsed.
  return std::string(R"HTML(<!doctype html><meta charset="utf-8">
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
<div id="box" style="display:none"><img id="qrcode" width="200" height="200" src=")HTML") +
         kQrPng + R"HTML("><p>请使用 QQ 扫码</p></div>
<p id="note"></p></body>)HTML";
}

struct Site {
  test::FakeUpstream upstream;
  std::atomic<bool> scanned{false};
  Site() {
    upstream.on("GET", "/n/ryqq/profile", [](const test::FakeRequest&) {
      return test::FakeResponse::text(200, profile_page(), "text/html; charset=utf-8");
    });
    upstream.on("GET", "/poll", [this](const test::FakeRequest&) {
      if (!scanned) return test::FakeResponse::text(200, "waiting");
      auto r = test::FakeResponse::text(200, "scanned");
      for (const char* c : {"foo=bar; Path=/", "ptcz=PT; Path=/", "p_skey=PS; Path=/", "qm_keyst=KEY; Path=/",
                            "uin=o123; Path=/"})
        r.headers.add("Set-Cookie", c);
      return r;
    });
  }
};

template <class Pred>
bool spin_until(Pred pred, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class QqLoginWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The web views' persistent store lives under XDG_DATA_HOME: keep it in a temp folder.
    static test::TempDir home;
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  static QqLoginWindowOptions options_for(const Site& site) {
    QqLoginWindowOptions options;
    options.profile_url = site.upstream.base_url() + "/n/ryqq/profile";
    options.player_url = site.upstream.base_url() + "/n/ryqq/player";
    options.qq_domain = "127.0.0.1";
    return options;
  }

  Site site_;
  QqLoginWindow window_{options_for(site_)};
  plugin::linux_platform::GlibMainQueue main_;
  plugin::linux_platform::DesktopAppState app_;
  std::optional<json> result_;

  std::shared_ptr<plugin::QqLoginController> open() {
    auto c = std::make_shared<plugin::QqLoginController>(window_, main_, app_, "127.0.0.1",
                                                         [this](json r) { result_ = std::move(r); });
    EXPECT_TRUE(c->open());
    return c;
  }

  std::vector<plugin::Cookie> cookies() {
    std::optional<std::vector<plugin::Cookie>> read;
    if (!window_.is_open()) return {};
    window_.read_cookies([&](std::vector<plugin::Cookie> c) { read = std::move(c); });
    EXPECT_TRUE(spin_until([&] { return read.has_value(); }));
    return read.value_or(std::vector<plugin::Cookie>{});
  }

  // One whole login: the QR shown, the scan, the cookie text answered.
  void log_in() {
    auto controller = open();
    ASSERT_TRUE(spin_until([&] { return window_.status_text() == "请截图后使用 QQ 扫码确认"; }))
        << window_.status_text();
    site_.scanned = true;
    ASSERT_TRUE(spin_until([&] { return result_.has_value(); }));
  }
};

TEST_F(QqLoginWindowTest, DrivesTheSiteToItsQrAndAnswersTheOrderedCookieText) {
  auto controller = open();
  EXPECT_EQ(window_.status_text(), "正在打开官方登录页面");
  EXPECT_FALSE(window_.present({})) << "one card at a time";

  // landing → the QQ tab clicked → the QR pinned and reported.
  ASSERT_TRUE(spin_until([&] { return window_.status_text() == "请截图后使用 QQ 扫码确认"; }))
      << window_.status_text();
  EXPECT_FALSE(result_.has_value());

  site_.scanned = true;
  ASSERT_TRUE(spin_until([&] { return result_.has_value(); }));
  EXPECT_EQ(*result_, (json{{"ok", true}, {"cookie", "uin=o123; qm_keyst=KEY; p_skey=PS; ptcz=PT; foo=bar"}}));
  EXPECT_FALSE(window_.is_open());
}

TEST_F(QqLoginWindowTest, ANewLoginStartsLoggedOutAndClosingCancels) {
  log_in();
  ASSERT_EQ(result_->value("ok", false), true);
  site_.scanned = false;
  result_.reset();

  // The first login's cookies are in the persistent store; opening deletes them before the
  // profile page loads, so nothing logs in until the next scan.
  auto controller = open();
  ASSERT_TRUE(spin_until([&] { return window_.status_text() == "请截图后使用 QQ 扫码确认"; }))
      << window_.status_text();
  for (const auto& c : cookies()) EXPECT_NE(c.domain, "127.0.0.1") << c.name;
  EXPECT_FALSE(result_.has_value());

  window_.press_close();
  ASSERT_TRUE(spin_until([&] { return result_.has_value(); }));
  EXPECT_EQ(*result_, (json{{"ok", false}, {"cancelled", true}, {"message", "已取消 QQ 音乐登录"}}));
  EXPECT_FALSE(window_.is_open());
}

TEST(QqLoginScript, TheDomainIsWrittenAsAJsonText) {
  const std::string script = qq_login_drive_script("qq.com\"; alert(1); \"");
  EXPECT_NE(script.find(R"("qq.com\"; alert(1); \"")"), std::string::npos);
  EXPECT_EQ(script.find("__DOMAIN__"), std::string::npos);
}

}  // namespace
}  // namespace qb::mobile

#endif
