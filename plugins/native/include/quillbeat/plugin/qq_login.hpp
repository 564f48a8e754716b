#pragma once
// The in-app QQ Music login: which cookies make a login, the cookie text's order, and the
// controller that drives the login card.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbeat/plugin/platform.hpp"
#include "quillbeat/plugin/records.hpp"

namespace qb::plugin {

inline constexpr std::string_view kQqLoginCancelled = "已取消 QQ 音乐登录";
inline constexpr std::string_view kQqLoginUnavailable = "无法打开 QQ 音乐登录窗口";

// The cookie text's order (it orders, it does not filter).
const std::array<std::string_view, 19>& qq_login_cookie_order();

// A cookie belongs to QQ when its domain (a leading dot aside) equals the QQ web domain or
// ends with "." and it.
bool is_qq_cookie_domain(std::string_view cookie_domain, std::string_view qq_domain);
// A host the drive script may run on: the QQ web domain itself or one of its subdomains.
bool is_qq_host(std::string_view host, std::string_view qq_domain);
// New windows open in the same web view, and only for http(s) addresses.
bool may_open_in_login_view(std::string_view url);

struct QqCookieVerdict {
  std::string user;        // the user number
  std::string credential;  // the music key, else the first login credential
  std::string music_key;
  // Every QQ cookie joined as "name=value; ...", in the cookie order; set when all three are
  // non-empty.
  std::optional<std::string> cookie_text;
  // A user and a credential without a music key: the playback warm-up may fetch one.
  bool wants_warmup = false;
};
// Judges the store's cookies (in its order); only the QQ ones count.
QqCookieVerdict judge_qq_cookies(const std::vector<Cookie>& cookies, std::string_view qq_domain);

// The status line for a script state, or nothing to leave it unchanged.
std::optional<std::string_view> qq_login_status_line(std::string_view state);

// Drives one login card; answers its call once with a result map.
class QqLoginController : public std::enable_shared_from_this<QqLoginController> {
 public:
  QqLoginController(QqLoginSurface& surface, MainQueue& main, AppState& app, std::string qq_domain,
                    std::function<void(json)> completion);
  ~QqLoginController();

  // Presents the card and starts the session; false when it cannot be shown.
  bool open();
  bool finished() const { return finished_; }

  // Handlers (public for tests and the surface).
  void on_script_state(const std::string& state);
  void cancel();
  void refresh();
  void begin_background_window();
  void resume_foreground_check();
  void on_navigation_finished(const std::string& host);
  void on_content_process_terminated();
  void check_cookies();

 private:
  void start_fresh_login_page();
  void start_cookie_timer();
  void start_playback_warmup(std::int64_t session);
  void finish(json result);
  void end_background_task();
  void after(double seconds, std::function<void(QqLoginController&)> fn);

  QqLoginSurface& surface_;
  MainQueue& main_;
  AppState& app_;
  std::string qq_domain_;
  std::function<void(json)> completion_;
  bool finished_ = false;
  bool playback_warmup_started_ = false;
  bool timer_running_ = false;
  // Cookie checks wait while a fresh start is still deleting the previous login's cookies:
  // a check in that window would answer with the old login.
  std::int64_t clearing_ = 0;  // fresh starts whose deletion has not finished
  BackgroundTaskId background_task_ = kInvalidBackgroundTask;
  std::int64_t foreground_reconcile_generation_ = 0;
  std::int64_t session_generation_ = 1;
};

}  // namespace qb::plugin
