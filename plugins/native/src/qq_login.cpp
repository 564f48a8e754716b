/*
 * Runs a QQ login on a web surface and ends it with one JSON result, either a cookie text or a
 * cancellation. Surface events, a repeating timer and delayed checks lead to check_cookies, which
 * reads the cookies asynchronously and lets judge_qq_cookies decide whether to finish, start a
 * warm-up or keep waiting. Callbacks hold weak pointers, so the controller must be owned by a
 * shared_ptr before open is called. The clearing count and the session generation discard answers
 * that belong to an earlier login page.
 */
#include "quillbeat/plugin/qq_login.hpp"

#include <algorithm>
#include <map>

namespace qb::plugin {

// The position in this list is the rank judge_qq_cookies sorts by, so moving a name changes the
// cookie text.
const std::array<std::string_view, 19>& qq_login_cookie_order() {
  static const std::array<std::string_view, 19> order = {
      "uin",      "qqmusic_uin", "wxuin",          "login_type",          "qm_keyst",
      "qqmusic_key", "p_skey",   "skey",           "psrf_qqopenid",       "psrf_qqunionid",
      "psrf_qqaccess_token",     "psrf_qqrefresh_token", "wxopenid",      "wxunionid",
      "wxrefresh_token",         "wxskey",         "p_uin",               "ptcz",
      "RK"};
  return order;
}

namespace {

// Matches the domain itself or a name below it, at a label boundary. For the domain "example.com",
// "a.example.com" and ".example.com" match but "badexample.com" does not, because the character
// before the suffix must be a dot. The comparison is case-sensitive.
bool ends_with_dot_domain(std::string_view host, std::string_view domain) {
  // Without this test an empty domain would match an empty host and hosts that end in a dot.
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool is_qq_cookie_domain(std::string_view cookie_domain, std::string_view qq_domain) {
  return ends_with_dot_domain(cookie_domain, qq_domain);
}

bool is_qq_host(std::string_view host, std::string_view qq_domain) { return ends_with_dot_domain(host, qq_domain); }

bool may_open_in_login_view(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http" || scheme == "https";
}

QqCookieVerdict judge_qq_cookies(const std::vector<Cookie>& cookies, std::string_view qq_domain) {
  // These point into the caller's vector; sorting moves the pointers and leaves the cookies in
  // place.
  std::vector<const Cookie*> kept;
  std::map<std::string, std::string, std::less<>> values;  // a later cookie of a name wins
  for (const auto& c : cookies) {
    if (!is_qq_cookie_domain(c.domain, qq_domain)) continue;
    kept.push_back(&c);
    // A repeated name keeps only its last value here, but each of its cookies stays in kept and so
    // reaches the text.
    values[c.name] = c.value;
  }
  // The first name of the list that exists decides, even when its value is empty.
  auto first_present = [&](std::initializer_list<std::string_view> names) -> std::optional<std::string> {
    for (auto n : names)
      if (auto it = values.find(n); it != values.end()) return it->second;
    return std::nullopt;
  };

  QqCookieVerdict v;
  auto login_type = values.find("login_type");
  // With uin=5 and wxuin=7, login_type "2" makes the user 7; a different or absent type makes it
  // 5.
  const bool wechat = login_type != values.end() && login_type->second == "2";
  v.user = (wechat ? first_present({"wxuin", "uin", "p_uin"}) : first_present({"uin", "qqmusic_uin", "wxuin", "p_uin"}))
               .value_or("");
  if (auto key = first_present({"qm_keyst", "qqmusic_key", "music_key", "wxskey"})) {
    v.music_key = *key;
    v.credential = *key;
  } else {
    // Without a key name music_key stays empty, so this credential can never produce a cookie
    // text; it only shows that a warm-up is worthwhile.
    v.credential =
        first_present({"p_skey", "skey", "psrf_qqaccess_token", "psrf_qqrefresh_token", "wxrefresh_token"}).value_or("");
  }

  if (!v.user.empty() && !v.credential.empty() && !v.music_key.empty()) {
    const auto& order = qq_login_cookie_order();
    auto rank = [&](const std::string& name) {
      auto it = std::find(order.begin(), order.end(), name);
      return static_cast<std::size_t>(it - order.begin());  // unlisted: after every listed name
    };
    // Stability keeps cookies of equal rank, such as repeated or unlisted names, in the order they
    // were read.
    std::stable_sort(kept.begin(), kept.end(), [&](const Cookie* a, const Cookie* b) { return rank(a->name) < rank(b->name); });
    std::string text;
    for (const Cookie* c : kept) {
      if (!text.empty()) text += "; ";
      text += c->name + "=" + c->value;
    }
    v.cookie_text = std::move(text);
  } else if (!v.user.empty() && !v.credential.empty() && v.music_key.empty()) {
    // No music key name present at all (a present but empty key makes no warm-up).
    v.wants_warmup = !first_present({"qm_keyst", "qqmusic_key", "music_key", "wxskey"}).has_value();
  }
  return v;
}

// An unknown state gives nullopt, which makes on_script_state leave the shown status as it is.
std::optional<std::string_view> qq_login_status_line(std::string_view state) {
  if (state == "landing") return "正在打开官方登录页面";
  if (state == "openingLogin") return "正在进入 QQ 扫码登录";
  if (state == "qrReady") return "请截图后使用 QQ 扫码确认";
  if (state == "authorizing") return "已扫码，请在 QQ 中确认";
  if (state == "expired") return "二维码已过期，请点击刷新二维码";
  return std::nullopt;
}

QqLoginController::QqLoginController(QqLoginSurface& surface, MainQueue& main, AppState& app, std::string qq_domain,
                                     std::function<void(json)> completion)
    : surface_(surface), main_(main), app_(app), qq_domain_(std::move(qq_domain)), completion_(std::move(completion)) {}

// Covers a controller released without finish, whose background task would otherwise stay open.
QqLoginController::~QqLoginController() { end_background_task(); }

// Posted work cannot be withdrawn, so each fn tests the controller's state itself when it runs. A
// pending call does not keep the controller alive.
void QqLoginController::after(double seconds, std::function<void(QqLoginController&)> fn) {
  main_.post_after(seconds, [weak = weak_from_this(), fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(*self);
  });
}

// Returns false when the surface cannot be presented; in that case no timer starts and the
// completion is not called.
bool QqLoginController::open() {
  auto weak = weak_from_this();
  // The locked pointer keeps the controller alive until the handler returns, even if the handler
  // closes the surface.
  auto with = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (auto self = weak.lock()) fn(*self, args...);
    };
  };
  QqLoginSurface::Events events;
  events.script_state = with([](QqLoginController& c, const std::string& s) { c.on_script_state(s); });
  events.close_pressed = with([](QqLoginController& c) { c.cancel(); });
  events.refresh_pressed = with([](QqLoginController& c) { c.refresh(); });
  events.will_resign_active = with([](QqLoginController& c) { c.begin_background_window(); });
  events.did_become_active = with([](QqLoginController& c) { c.resume_foreground_check(); });
  events.navigation_finished = with([](QqLoginController& c, const std::string& h) { c.on_navigation_finished(h); });
  events.content_process_terminated = with([](QqLoginController& c) { c.on_content_process_terminated(); });
  if (!surface_.present(std::move(events))) return false;
  surface_.set_status("正在打开官方登录页面");
  start_fresh_login_page();
  start_cookie_timer();
  return true;
}

// clearing_ is a count because refresh can start a second deletion before the first ends. It then
// goes 1, 2, 1, 0, and checks stay blocked until both are done, so old cookies cannot complete the
// new login.
void QqLoginController::start_fresh_login_page() {
  // Each login starts logged out of QQ: delete the QQ cookies, then load the profile page.
  ++clearing_;
  surface_.read_cookies([weak = weak_from_this()](std::vector<Cookie> cookies) {
    auto self = weak.lock();
    if (!self) return;
    std::vector<Cookie> qq;
    for (auto& c : cookies)
      if (is_qq_cookie_domain(c.domain, self->qq_domain_)) qq.push_back(std::move(c));
    self->surface_.delete_cookies(qq, [weak = std::weak_ptr(self)] {
      auto me = weak.lock();
      if (!me) return;
      --me->clearing_;
      me->surface_.load_profile_page();
    });
  });
}

// Each tick posts the next one, and a tick that finds timer_running_ cleared posts no more.
void QqLoginController::start_cookie_timer() {
  timer_running_ = true;
  after(1.0, [](QqLoginController& c) {
    if (!c.timer_running_) return;
    c.check_cookies();
    c.start_cookie_timer();
  });
}

void QqLoginController::on_script_state(const std::string& state) {
  if (finished_) return;
  if (auto line = qq_login_status_line(state)) surface_.set_status(std::string(*line));
  // Looks at once instead of waiting for the next one-second tick.
  if (state == "authorizing") check_cookies();
}

void QqLoginController::check_cookies() {
  if (clearing_ > 0) return;  // the next tick looks again
  // A read started in session 0 that answers after refresh has moved to session 1 is dropped by
  // the comparison below.
  const std::int64_t session = session_generation_;
  surface_.read_cookies([weak = weak_from_this(), session](std::vector<Cookie> cookies) {
    auto self = weak.lock();
    if (!self || self->finished_ || self->session_generation_ != session || self->clearing_ > 0) return;
    QqCookieVerdict verdict = judge_qq_cookies(cookies, self->qq_domain_);
    if (verdict.cookie_text) {
      self->finish(json{{"ok", true}, {"cookie", *verdict.cookie_text}});
    } else if (verdict.wants_warmup && !self->playback_warmup_started_) {
      // Set before the delay, so that checks made during the 0.9 seconds do not schedule a second
      // warm-up.
      self->playback_warmup_started_ = true;
      self->after(0.9, [session](QqLoginController& c) { c.start_playback_warmup(session); });
    }
  });
}

void QqLoginController::start_playback_warmup(std::int64_t session) {
  if (finished_ || session_generation_ != session) return;
  surface_.start_warmup();
}

// Success and cancellation both end here, and the finished_ guard lets only the first one report.
// The completion is copied into the close callback, so it can run without the controller.
void QqLoginController::finish(json result) {
  if (finished_) return;
  finished_ = true;
  timer_running_ = false;
  surface_.stop_warmup();
  end_background_task();
  surface_.close([completion = completion_, result = std::move(result)] {
    if (completion) completion(result);
  });
}

void QqLoginController::cancel() {
  finish(json{{"ok", false}, {"cancelled", true}, {"message", std::string(kQqLoginCancelled)}});
}

// The new generations invalidate cookie reads, delayed warm-ups and foreground checks already
// under way. Clearing the warm-up flag gives the new session its own attempt.
void QqLoginController::refresh() {
  if (finished_) return;
  ++session_generation_;
  ++foreground_reconcile_generation_;
  playback_warmup_started_ = false;
  surface_.stop_warmup();
  surface_.set_status("正在打开官方登录页面");
  start_fresh_login_page();
}

void QqLoginController::begin_background_window() {
  if (finished_ || background_task_ != kInvalidBackgroundTask) return;
  auto weak = weak_from_this();
  // The expiry callback hops to the main queue before touching the controller. It holds the queue
  // by address, so the queue must outlive it.
  BackgroundTaskId id = app_.begin_background_task("QuillbeatQQLogin", [main = &main_, weak] {
    main->post([weak] {
      if (auto self = weak.lock()) self->end_background_task();
    });
  });
  background_task_ = id;
}

void QqLoginController::end_background_task() {
  if (background_task_ == kInvalidBackgroundTask) return;
  const BackgroundTaskId id = background_task_;
  // Cleared before the call, so a nested or repeated end finds nothing left to do.
  background_task_ = kInvalidBackgroundTask;
  app_.end_background_task(id);
}

// Spreads seven checks over six seconds, since cookies may arrive some time after the return. A
// later activation or a refresh raises the generation and silences the checks still waiting.
void QqLoginController::resume_foreground_check() {
  const std::int64_t g = ++foreground_reconcile_generation_;
  auto check_at = [this, g](double s) {
    after(s, [g](QqLoginController& c) {
      if (!c.finished_ && c.foreground_reconcile_generation_ == g) c.check_cookies();
    });
  };
  for (double s : {0.0, 0.45, 1.1}) check_at(s);
  if (!finished_) surface_.run_drive_step();
  for (double s : {1.5, 2.5, 4.0, 6.0}) check_at(s);
  end_background_task();
}

void QqLoginController::on_navigation_finished(const std::string& host) {
  if (finished_) return;
  if (is_qq_host(host, qq_domain_)) surface_.run_drive_step();
}

// The login may already have succeeded when the page dies, so the cookies are checked rather than
// the page reloaded.
void QqLoginController::on_content_process_terminated() {
  if (finished_) return;
  surface_.set_prompt("登录页已被系统终止；正在检查登录结果");
  check_cookies();
}

}  // namespace qb::plugin
