// The native QR-login monitor: polls the local server's QR-check route once a second.
#include <algorithm>
#include <cmath>

#include "quillbeat/common/text.hpp"
#include "quillbeat/plugin/plugin.hpp"

namespace qb::plugin {

namespace {
constexpr double kPollInterval = 1.0;
constexpr double kPollTimeout = 12.0;
constexpr double kBackgroundWindow = 28.0;
constexpr const char* kLoginTaskName = "QuillbeatQRLogin";
}  // namespace

namespace {

struct BaseUrl {
  std::string host;
  std::string port;  // digits, possibly empty
};

// "http://" host [":" port] followed by a path, a query or nothing. A strict reading: the host
// is taken whole, so "127.0.0.1.example" is not 127.0.0.1.
std::optional<BaseUrl> parse_loopback_base(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return std::nullopt;
  std::string_view authority = url.substr(scheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  BaseUrl base;
  // A second colon ends up in the port and fails the digit test, which also rules out bracketed
  // IPv6 hosts. "localhost:" with nothing after the colon passes with an empty port.
  const auto colon = authority.find(':');
  base.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    base.port = std::string(authority.substr(colon + 1));
    if (base.port.size() > 5 || !std::all_of(base.port.begin(), base.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
  }
  if (base.host != "127.0.0.1" && base.host != "localhost") return std::nullopt;
  return base;
}

}  // namespace

bool is_loopback_base_url(std::string_view base_url) { return parse_loopback_base(base_url).has_value(); }

// The address is rebuilt from the checked host and port, so a path or query in base_url is
// dropped: a base on localhost:3000 ending in "/app?x=1" gives localhost:3000 followed directly by
// the route. A provider other than the two named ones takes the unprefixed route.
std::optional<std::string> login_check_url(std::string_view base_url, std::string_view provider, std::string_view key,
                                           std::int64_t now_ms) {
  auto base = parse_loopback_base(base_url);
  if (!base) return std::nullopt;
  const std::string_view path = provider == "qq"      ? "/api/qq/login/qr/check"
                                : provider == "kugou" ? "/api/kugou/login/qr/check"
                                                      : "/api/login/qr/check";
  std::string out = "http://" + base->host;
  if (!base->port.empty()) out += ":" + base->port;
  out += std::string(path) + "?key=" + text::url_encode_component(key) + "&t=" + std::to_string(now_ms);
  return out;
}

json QuillbeatMobilePlugin::login_monitor_state() {
  json state = {{"active", login_monitor_timer_ != 0},
                {"provider", login_monitor_provider_},
                {"status", login_monitor_status_},
                {"loggedIn", login_monitor_logged_in_}};
  if (login_monitor_code_) state["code"] = *login_monitor_code_;
  if (login_monitor_message_) state["message"] = *login_monitor_message_;
  return state;
}

// Pending is decided by what the status is not: "waiting", "scanned", "reconciling" and
// "suspended" count, so a suspended login can be picked up again. A new final status must be added
// here, or polling would go on after it.
bool QuillbeatMobilePlugin::is_login_monitor_pending() const {
  if (login_monitor_provider_.empty() || login_monitor_key_.empty()) return false;
  const auto& s = login_monitor_status_;
  return s != "success" && s != "expired" && s != "cancelled" && s != "error";
}

void QuillbeatMobilePlugin::start_native_login_monitor(const InvocationPtr& call) {
  auto args = decode<LoginMonitorRequest>(call);
  if (!args) return;
  const auto& provider = args->provider;
  // A refused start changes nothing: a running monitor keeps running.
  if ((provider != "netease" && provider != "qq" && provider != "kugou") || args->key.empty() ||
      !is_loopback_base_url(args->baseUrl))
    return call->resolve(login_monitor_state());
  // Ends the previous monitor before the new fields are written, because clearing would wipe them.
  // It also answers callers still waiting on the old login with a cancelled state, and emits no
  // event since one for the new login follows.
  finish_login_monitor("cancelled", false, true);
  login_monitor_provider_ = provider;
  login_monitor_key_ = args->key;
  login_monitor_base_url_ = args->baseUrl;
  login_monitor_status_ = "waiting";
  login_monitor_code_.reset();
  login_monitor_logged_in_ = false;
  login_monitor_message_.reset();
  ++login_monitor_generation_;
  ensure_login_monitor_timer(false);
  dispatch_page_event(kEventLoginState, login_monitor_state());
  call->resolve(login_monitor_state());
}

// Answers with the state after a fresh check instead of the stored one. The waiter is queued
// before polling because poll_login_monitor answers the waiters at once when it cannot send; if a
// request is already out, its answer serves this caller too.
void QuillbeatMobilePlugin::reconcile_native_login_monitor(const InvocationPtr& call) {
  if (!is_login_monitor_pending()) return call->resolve(login_monitor_state());
  login_monitor_waiters_.push_back([call](const json& state) { call->resolve(state); });
  ensure_login_monitor_timer(true);
  poll_login_monitor(true);
}

// The status changes even when a timer already runs, but a second timer is not started, so ticks
// do not double. Timer ids come from a counter and 0 means stopped, which lets a queued tick
// recognise that it belongs to an older timer.
void QuillbeatMobilePlugin::ensure_login_monitor_timer(bool mark_reconciling) {
  if (!is_login_monitor_pending()) return;
  if (mark_reconciling) login_monitor_status_ = "reconciling";
  if (login_monitor_timer_ != 0) return;
  login_monitor_timer_ = ++login_monitor_timer_counter_;
  schedule_login_monitor_tick(login_monitor_timer_);
}

void QuillbeatMobilePlugin::schedule_login_monitor_tick(std::uint64_t timer) {
  on_main([timer](QuillbeatMobilePlugin& self) {
    if (self.login_monitor_timer_ != timer) return;  // cancelled or replaced
    self.poll_login_monitor(false);
    if (self.login_monitor_timer_ == timer) self.schedule_login_monitor_tick(timer);
  }, kPollInterval);
}

void QuillbeatMobilePlugin::stop_login_monitor_timer() { login_monitor_timer_ = 0; }

// At most one request of the current login is out at a time: a tick that finds one leaves its
// answer to resolve the waiters. If nothing can be sent, the waiters are answered with the present
// state so they do not hang. force lets a poll through without a running timer.
void QuillbeatMobilePlugin::poll_login_monitor(bool force) {
  if ((force || login_monitor_timer_ != 0) && is_login_monitor_pending() && !login_monitor_request_in_flight_) {
    const auto now_ms = static_cast<std::int64_t>(std::trunc(p_.main.now() * 1000));
    auto url = login_monitor_base_url_
                   ? login_check_url(*login_monitor_base_url_, login_monitor_provider_, login_monitor_key_, now_ms)
                   : std::nullopt;
    if (url) {
      login_monitor_request_in_flight_ = true;
      // The generation ties the answer to this login. main is held by reference in the callback
      // and has to outlive the request.
      const std::int64_t generation = login_monitor_generation_;
      MainQueue& main = p_.main;
      p_.http.get(*url, kPollTimeout, [weak = weak(), &main, generation](HttpResult result) {
        // The answer may arrive on any thread: move it to the main queue first.
        main.post([weak, generation, result = std::move(result)]() mutable {
          if (auto self = weak.lock()) self->handle_login_monitor_response(generation, std::move(result));
        });
      });
      return;
    }
  }
  if (!login_monitor_request_in_flight_) resolve_login_monitor_waiters();
}

void QuillbeatMobilePlugin::handle_login_monitor_response(std::int64_t generation, HttpResult result) {
  // An answer from a login since finished, suspended or replaced is dropped before it touches the
  // in-flight flag, which may by now belong to a newer request.
  if (generation != login_monitor_generation_) return;
  login_monitor_request_in_flight_ = false;
  auto back_to_waiting = [this] {
    if (login_monitor_status_ == "reconciling") login_monitor_status_ = "waiting";
  };
  // A failed request is not final: the status stays pending, the error text is reported and the
  // next tick tries again.
  if (result.error) {
    login_monitor_message_ = *result.error;
    back_to_waiting();
    dispatch_page_event(kEventLoginState, login_monitor_state());
    resolve_login_monitor_waiters();
    return;
  }
  const json body = result.body ? json::parse(*result.body, nullptr, false) : json();
  if (!result.body || body.is_discarded() || !body.is_object()) {
    login_monitor_message_ = std::string(LoginMonitorAnswerText::unreadable);
    back_to_waiting();
    resolve_login_monitor_waiters();
    return;
  }
  // The HTTP status is never looked at: the body decides.
  login_monitor_code_.reset();
  if (auto it = body.find("code"); it != body.end() && (it->is_number_integer() || it->is_number_unsigned())) {
    if (it->is_number_integer()) login_monitor_code_ = it->get<std::int64_t>();
    else if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) login_monitor_code_ = it->get<std::int64_t>();
  }
  // A boolean "loggedIn" decides even when false; "hasCookie" counts only when that is missing or
  // not a boolean.
  login_monitor_logged_in_ = false;
  if (auto it = body.find("loggedIn"); it != body.end() && it->is_boolean()) login_monitor_logged_in_ = it->get<bool>();
  else if (auto h = body.find("hasCookie"); h != body.end() && h->is_boolean()) login_monitor_logged_in_ = h->get<bool>();
  login_monitor_message_.reset();
  if (auto it = body.find("message"); it != body.end() && it->is_string()) login_monitor_message_ = it->get<std::string>();

  // -1 stands for a missing code and falls through to "waiting". 800 and 803 end the monitor; 803
  // without a login is an error, and 802 moves to "scanned" while polling goes on.
  const std::int64_t code = login_monitor_code_.value_or(-1);
  if (code == 800) return finish_login_monitor("expired", true, false);
  if (code == 803 && login_monitor_logged_in_) return finish_login_monitor("success", true, false);
  if (code == 803) {
    if (!login_monitor_message_) login_monitor_message_ = std::string(LoginMonitorAnswerText::no_credential);
    return finish_login_monitor("error", true, false);
  }
  login_monitor_status_ = code == 802 ? "scanned" : "waiting";
  dispatch_page_event(kEventLoginState, login_monitor_state());
  resolve_login_monitor_waiters();
}

// The list is emptied before the callbacks run, so a waiter added by one of them is kept for the
// next round and none is called twice.
void QuillbeatMobilePlugin::resolve_login_monitor_waiters() {
  if (login_monitor_waiters_.empty()) return;
  const json state = login_monitor_state();
  auto waiters = std::move(login_monitor_waiters_);
  login_monitor_waiters_.clear();
  for (auto& w : waiters) w(state);
}

// Raising the generation makes an answer still on its way stale, and the flag is reset here
// because that answer will not reset it. With clear false the provider, code and message stay
// readable in later states; with clear true they are gone before the event is built.
void QuillbeatMobilePlugin::finish_login_monitor(const std::string& status, bool emit, bool clear) {
  stop_login_monitor_timer();
  login_monitor_request_in_flight_ = false;
  ++login_monitor_generation_;
  login_monitor_status_ = status;
  if (clear) {
    login_monitor_provider_.clear();
    login_monitor_key_.clear();
    login_monitor_base_url_.reset();
    login_monitor_code_.reset();
    login_monitor_logged_in_ = false;
    login_monitor_message_.reset();
  }
  end_login_background_task();
  if (emit) dispatch_page_event(kEventLoginState, login_monitor_state());
  resolve_login_monitor_waiters();
}

// Stops polling but keeps provider, key and address, and leaves the status pending, so
// ensure_login_monitor_timer can continue the same login later.
void QuillbeatMobilePlugin::suspend_login_monitor() {
  if (!is_login_monitor_pending()) return;
  stop_login_monitor_timer();
  login_monitor_request_in_flight_ = false;
  ++login_monitor_generation_;
  login_monitor_status_ = "suspended";
  dispatch_page_event(kEventLoginState, login_monitor_state());
}

void QuillbeatMobilePlugin::end_login_background_task() {
  if (login_background_task_ == kInvalidBackgroundTask) return;
  const BackgroundTaskId id = login_background_task_;
  login_background_task_ = kInvalidBackgroundTask;
  p_.app.end_background_task(id);
}

void QuillbeatMobilePlugin::begin_login_monitor_background_window() {
  if (!is_login_monitor_pending() || login_background_task_ != kInvalidBackgroundTask) return;
  const std::int64_t generation = login_monitor_generation_;
  // The expiry callback must know the task id, which exists only after begin_background_task
  // returns; the shared holder passes it in afterwards.
  auto holder = std::make_shared<BackgroundTaskId>(kInvalidBackgroundTask);
  const BackgroundTaskId id = p_.app.begin_background_task(kLoginTaskName, [weak = weak(), holder] {
    if (auto self = weak.lock())
      self->on_main([id = *holder](QuillbeatMobilePlugin& me) {
        me.suspend_login_monitor();
        if (me.login_background_task_ == id) me.end_login_background_task();
      });
  });
  *holder = id;
  login_background_task_ = id;
  // The window's end applies only to the window it was scheduled for.
  on_main([generation, id](QuillbeatMobilePlugin& self) {
    // Starting another login or returning to the foreground changes the generation or the task, so
    // this late step leaves the newer one alone.
    if (self.login_monitor_generation_ != generation || id == kInvalidBackgroundTask ||
        self.login_background_task_ != id)
      return;
    self.suspend_login_monitor();
    self.end_login_background_task();
  }, kBackgroundWindow);
}

}  // namespace qb::plugin
