#pragma once
// The native side of the plug-in: one object that answers the 14 commands, follows the app's
// lifecycle and sends events to the page. Every command body and every handler runs on the
// platform's main queue; closures hold the object weakly and do nothing once it is gone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbeat/plugin/bridge.hpp"
#include "quillbeat/plugin/platform.hpp"
#include "quillbeat/plugin/qq_login.hpp"
#include "quillbeat/plugin/records.hpp"
#include "quillbeat/plugin/search_bar.hpp"

namespace qb::plugin {

// A thrown error of the native side; its description becomes the rejection's "message".
struct NativeError {
  std::string domain;
  int code = 0;
  std::string text;
  // The system's full description, naming the domain, the code and the text.
  std::string description() const;
};

// One call of the page on the native side: its payload and the means to answer it once.
class Invocation {
 public:
  Invocation(json payload, NativeAnswer answer);
  const json& payload() const { return payload_; }
  void resolve(const json& value);
  void resolve(const ordered_json& value);
  void reject(std::optional<std::string> code, std::optional<std::string> message);
  void fail(const std::string& description);
  bool answered() const { return answered_; }

 private:
  void answer(bool ok, std::string text);
  json payload_;
  NativeAnswer answer_;
  bool answered_ = false;
};
using InvocationPtr = std::shared_ptr<Invocation>;

// The page events and their fixed names.
inline constexpr std::string_view kEventPlaybackState = "native-playback-state";
inline constexpr std::string_view kEventTransport = "quillbeat-native-transport";
inline constexpr std::string_view kEventInterruption = "native-interruption";
inline constexpr std::string_view kEventLoginState = "native-login-state";
inline constexpr std::string_view kEventChromeCommand = "quillbeat-native-chrome-command";
inline constexpr std::string_view kEventAudioResume = "quillbeat-native-audio-resume";

// An event's detail as JSON text with U+2028 and U+2029 escaped; nothing for a name outside the
// fixed list or a detail the writer refuses (text that is not UTF-8).
std::optional<std::string> page_event_detail(std::string_view name, const json& detail);
// The script a carrier that evaluates scripts runs for an event (a plain Event without detail).
std::string page_event_script(std::string_view name, const std::optional<std::string>& detail_json);

inline constexpr std::string_view kPrepareForBackgroundScript =
    "window.Quillbeat && window.Quillbeat.prepareForMobileBackground && "
    "window.Quillbeat.prepareForMobileBackground()";

// The hand-off's numbers.
double clamp_volume(double volume);  // [0, 1]; NaN -> 1
double clamp_rate(double rate);      // [0.5, 2]; NaN -> 1
// The snapshot's position plus the time since it was taken, at most 3 s.
double handoff_position(const PlaybackSnapshot& snapshot, double now_seconds);
// The volume of fade step n (1..6) from the start volume.
float fade_volume(float start, int step);

// Login-monitor status words.
struct LoginMonitorAnswerText {
  static constexpr std::string_view unreadable = "登录状态响应无效，请返回后重试";
  static constexpr std::string_view no_credential = "扫码已确认，但没有取得登录凭证，请刷新二维码";
};
// Only http with host exactly 127.0.0.1 or localhost.
bool is_loopback_base_url(std::string_view base_url);
// The QR-check address for a provider, with "key" and "t" in that order.
std::optional<std::string> login_check_url(std::string_view base_url, std::string_view provider, std::string_view key,
                                           std::int64_t now_ms);

struct PluginOptions {
  // The QQ web domain: the login card's cookies and pages belong to it.
  std::string qq_domain = "qq.com";
};

class QuillbeatMobilePlugin : public std::enable_shared_from_this<QuillbeatMobilePlugin> {
 public:
  // The creation entry.
  static std::shared_ptr<QuillbeatMobilePlugin> create(Platform platform, PluginOptions options = {});
  ~QuillbeatMobilePlugin();

  // The native side for the command bridge (holds the object weakly).
  std::shared_ptr<NativeSide> native_side();

  // Entry points of the shell, each on the main queue.
  void load();
  void app_will_resign_active();
  void app_did_enter_background();
  void app_will_enter_foreground();
  void app_did_become_active();
  // Audio-session notifications: interruption type (1 began) and options; route-change reason.
  void handle_audio_interruption(std::optional<std::uint64_t> type, std::optional<std::uint64_t> options);
  void handle_route_change(std::optional<std::uint64_t> reason);

  // Runs one method by name with its payload text (on the main queue, or in the background for
  // the file read).
  void run_method(std::string_view method, std::string payload, NativeAnswer answer);

  // Operations of the parts, public for the platform and for tests.
  void dispatch_page_event(std::string_view name, const json& detail);
  void resume_web_media_playback(bool notify_page);
  int handle_transport_command(const std::string& command, std::optional<double> position);
  json native_playback_state();
  double native_current_time();
  bool start_native_playback();
  json login_monitor_state();
  std::optional<std::filesystem::path> local_library_file(std::string_view address);

  // Read-only views for tests.
  const std::optional<PlaybackSnapshot>& playback_snapshot() const { return playback_snapshot_; }
  BackgroundTaskId playback_background_task() const { return playback_background_task_; }
  BackgroundTaskId login_background_task() const { return login_background_task_; }
  const std::shared_ptr<MediaPlayer>& native_player() const { return native_player_; }
  bool native_playback_active() const { return native_playback_active_; }
  bool native_playback_requested() const { return native_playback_requested_; }
  double background_handoff_deadline() const { return background_handoff_deadline_; }
  NativeChromeCoordinator* chrome() const { return chrome_.get(); }

 private:
  QuillbeatMobilePlugin(Platform platform, PluginOptions options);
  std::weak_ptr<QuillbeatMobilePlugin> weak() { return weak_from_this(); }
  // Queues `fn` on the main queue (after `delay` seconds when given) holding this object weakly.
  void on_main(std::function<void(QuillbeatMobilePlugin&)> fn, std::optional<double> delay = std::nullopt);

  void call_method(std::string_view method, const InvocationPtr& call);
  // Decodes the call's payload; a failure is thrown (the call is refused with its text).
  template <class Args>
  std::optional<Args> decode(const InvocationPtr& call) {
    auto args = read_record<Args>(call->payload());
    if (!args) {
      call->fail(args.error());
      return std::nullopt;
    }
    return std::move(*args);
  }

  // Now playing and transport.
  void sync_playback_snapshot(const InvocationPtr& call);
  void set_native_transport(const InvocationPtr& call);
  void configure_remote_commands();
  void update_now_playing_info();
  // Hand-off.
  void prepare_background_playback(const InvocationPtr& call);
  void begin_playback_handoff_window();
  void end_playback_background_task();
  // Ends the task only while it is still the one held (a scheduled end made for it).
  void end_playback_background_task_if(BackgroundTaskId id);
  void handle_native_item_end();
  void release_native_playback();
  void native_fade_step(std::int64_t generation, std::weak_ptr<MediaPlayer> player, float start, int step);
  std::optional<std::string> playable_address(const std::string& source);
  // Audio session.
  void configure_audio_session(const InvocationPtr& call);
  bool reactivate_audio_session();
  // Haptics, search bar.
  void haptic(const InvocationPtr& call);
  void sync_native_chrome(const InvocationPtr& call);
  // QR-login monitor.
  void start_native_login_monitor(const InvocationPtr& call);
  void reconcile_native_login_monitor(const InvocationPtr& call);
  bool is_login_monitor_pending() const;
  void ensure_login_monitor_timer(bool mark_reconciling);
  void schedule_login_monitor_tick(std::uint64_t timer);
  void poll_login_monitor(bool force);
  void handle_login_monitor_response(std::int64_t generation, HttpResult result);
  void resolve_login_monitor_waiters();
  void finish_login_monitor(const std::string& status, bool emit, bool clear);
  void stop_login_monitor_timer();
  void suspend_login_monitor();
  void begin_login_monitor_background_window();
  void end_login_background_task();
  // QQ login.
  void open_qq_login(const InvocationPtr& call);
  // Local library.
  void pick_local_library_files(const InvocationPtr& call);
  void import_picked_files(std::vector<std::filesystem::path> files, InvocationPtr call);

  Platform p_;
  PluginOptions options_;
  bool loaded_ = false;
  std::unique_ptr<NativeChromeCoordinator> chrome_;
  std::optional<PlaybackSnapshot> playback_snapshot_;
  std::shared_ptr<MediaPlayer> native_player_;
  std::string native_source_;
  bool native_playback_active_ = false;
  bool native_playback_requested_ = false;
  bool should_resume_after_interruption_ = false;
  std::int64_t native_fade_generation_ = 0;
  double background_handoff_deadline_ = 0;
  BackgroundTaskId playback_background_task_ = kInvalidBackgroundTask;

  // The login monitor; the timer is a number, 0 when there is none.
  std::uint64_t login_monitor_timer_ = 0;
  std::uint64_t login_monitor_timer_counter_ = 0;
  std::string login_monitor_provider_;
  std::string login_monitor_key_;
  std::optional<std::string> login_monitor_base_url_;
  std::string login_monitor_status_ = "idle";
  std::optional<std::int64_t> login_monitor_code_;
  bool login_monitor_logged_in_ = false;
  std::optional<std::string> login_monitor_message_;
  bool login_monitor_request_in_flight_ = false;
  std::int64_t login_monitor_generation_ = 0;
  BackgroundTaskId login_background_task_ = kInvalidBackgroundTask;
  std::vector<std::function<void(const json&)>> login_monitor_waiters_;

  std::vector<std::shared_ptr<QqLoginController>> qq_logins_;
  InvocationPtr local_library_invoke_;
};

}  // namespace qb::plugin
