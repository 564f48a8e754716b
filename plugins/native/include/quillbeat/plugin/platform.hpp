#pragma once
// What the plug-in needs of the system, split by role. The Linux platform maps each role to
// its desktop equivalent (or answers as a no-op); the test fake records every request and runs
// a virtual clock and a manual main queue.
//
// Threading contract: every callback a role hands back to the plug-in (player end, remote
// command, file-picker result, script messages, cookie reads) is delivered on the main queue.
// The one exception is LoopbackHttp, whose completion may come from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qb::plugin {

using Task = std::function<void()>;

// The main queue and the clock.
class MainQueue {
 public:
  virtual ~MainQueue() = default;
  virtual void post(Task task) = 0;
  virtual void post_after(double seconds, Task task) = 0;
  // Seconds since 1970.
  virtual double now() = 0;
};

using BackgroundTaskId = std::uint64_t;
inline constexpr BackgroundTaskId kInvalidBackgroundTask = 0;

// The application's state, the screen's idle timer and background tasks.
class AppState {
 public:
  virtual ~AppState() = default;
  virtual bool is_active() = 0;
  virtual void set_idle_timer_disabled(bool disabled) = 0;
  // `expiry` runs when the system ends the allowed time; answers kInvalidBackgroundTask when
  // no task can be had.
  virtual BackgroundTaskId begin_background_task(const std::string& name, Task expiry) = 0;
  virtual void end_background_task(BackgroundTaskId id) = 0;
  // Runs work off the main queue (file imports).
  virtual void run_in_background(Task task) = 0;
};

// The audio session: category playback, mode default, long-form route sharing, no options.
class AudioSession {
 public:
  virtual ~AudioSession() = default;
  virtual std::expected<void, std::string> set_playback_category() = 0;
  virtual void begin_remote_control_events() = 0;
  virtual std::expected<void, std::string> activate() = 0;
};

// One native player on one item.
class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  virtual void play(float rate) = 0;  // starts at once at that rate
  virtual void pause() = 0;
  virtual float rate() = 0;  // 0 while paused
  virtual float volume() = 0;
  virtual void set_volume(float volume) = 0;
  // Media time with time scale 600; exact: zero tolerance before and after.
  virtual void seek(double seconds, bool exact) = 0;
  virtual double current_time() = 0;
  // The current item's duration in seconds; NaN while unknown, nothing without an item.
  virtual std::optional<double> item_duration() = 0;
  // The end-of-item observer (nothing removes it).
  virtual void set_end_observer(Task on_end) = 0;
};

class NativePlayerFactory {
 public:
  virtual ~NativePlayerFactory() = default;
  // A player on a new item for the address, waiting automatically to minimise stalling.
  virtual std::shared_ptr<MediaPlayer> make_player(const std::string& address) = 0;
};

enum class RemoteCommand { Play, Pause, NextTrack, PreviousTrack, ChangePosition };

struct NowPlayingInfo {
  std::string title;
  std::string artist;
  double elapsed = 0;
  // The native player's rate, or nothing (written as the integer 0) without one.
  std::optional<float> rate;
  std::optional<double> duration;  // left out when unknown
  bool page_playing = false;       // the snapshot's "isPlaying"
};

// Now-playing information and the system's remote commands.
class NowPlaying {
 public:
  virtual ~NowPlaying() = default;
  virtual void set_info(const NowPlayingInfo& info) = 0;
  // Enables the five remote commands with one handler; it answers 0 (success) or 200 (failed).
  using Handler = std::function<int(RemoteCommand, std::optional<double> position)>;
  virtual void enable_remote_commands(Handler handler) = 0;
};

enum class HapticKind { Success, Warning, Selection, Medium, Light };

class Haptics {
 public:
  virtual ~Haptics() = default;
  virtual void perform(HapticKind kind) = 0;
};

struct HttpResult {
  std::optional<std::string> error;  // a transport failure's description
  std::optional<std::string> body;   // nothing when the answer had no body
};

// Plain HTTP to the loopback server.
class LoopbackHttp {
 public:
  virtual ~LoopbackHttp() = default;
  // A GET that ignores any cache, with a time-out and no further headers. `done` may run on
  // any thread.
  virtual void get(const std::string& url, double timeout_seconds, std::function<void(HttpResult)> done) = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool null = true;  // the null rectangle, which differs from every frame
};

struct Insets {
  double top = 0, left = 0, bottom = 0, right = 0;
};

// The search bar's views; all calls on the main queue.
class SearchBarView {
 public:
  virtual ~SearchBarView() = default;
  struct Events {
    Task focus, blur, submit;
    std::function<void()> change;
    Task layout;  // orientation or reduce-transparency changed
  };
  // Puts the capsule over the web view; false while the web view has no superview.
  virtual bool install(Events events) = 0;
  virtual bool host_alive() = 0;
  virtual bool web_view_alive() = 0;
  virtual double host_width() = 0;
  virtual Insets safe_area() = 0;
  virtual bool is_ipad() = 0;
  virtual bool reduce_transparency() = 0;
  virtual void restyle(bool reduce_transparency) = 0;
  virtual void set_frame(const Rect& frame) = 0;
  // The capsule's frame in the web view's coordinates.
  virtual Rect frame_in_web_view() = 0;
  virtual void set_hidden(bool hidden) = 0;
  virtual bool is_editing() = 0;
  virtual std::string text() = 0;
  virtual void set_text(const std::string& text) = 0;
  virtual void end_editing() = 0;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
};

// The QQ Music login card with its web view and cookie store; all calls and callbacks on the
// main queue.
class QqLoginSurface {
 public:
  virtual ~QqLoginSurface() = default;
  struct Events {
    std::function<void(const std::string& state)> script_state;  // a "qqLoginState" message
    Task close_pressed, refresh_pressed;
    Task will_resign_active, did_become_active;
    std::function<void(const std::string& host)> navigation_finished;
    Task content_process_terminated;
  };
  // Presents the card; false when there is nothing to present it from.
  virtual bool present(Events events) = 0;
  virtual void set_status(const std::string& text) = 0;
  virtual void set_prompt(const std::string& text) = 0;
  // The cookies of the login web view's store, in the store's order.
  virtual void read_cookies(std::function<void(std::vector<Cookie>)> done) = 0;
  virtual void delete_cookies(const std::vector<Cookie>& cookies, Task done) = 0;
  virtual void load_profile_page() = 0;
  virtual void run_drive_step() = 0;
  // The hidden second web view on the player page, sharing the store.
  virtual void start_warmup() = 0;
  virtual void stop_warmup() = 0;
  virtual void close(Task dismissed) = 0;
};

struct MediaTags {
  std::optional<std::string> title, artist, album;
  std::optional<std::string> cover_jpeg;  // 160 x 160 JPEG bytes
  std::optional<double> duration;
};

// The local library's folder, the file picker and the tag reader.
class LibraryStorage {
 public:
  virtual ~LibraryStorage() = default;
  virtual std::filesystem::path library_dir() = 0;
  // Shows the picker. false: nothing to present it from. `done` gets the picked files, or
  // nothing when the picker was cancelled.
  virtual bool pick_files(std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) = 0;
  // Tags, duration and cover of an audio file (called off the main queue).
  virtual MediaTags read_tags(const std::filesystem::path& file) = 0;
};

// The page's web view as the plug-in speaks to it; all calls on the main queue.
class PageCarrier {
 public:
  virtual ~PageCarrier() = default;
  virtual bool web_view_alive() = 0;
  // Dispatches a CustomEvent on the page's window with the detail (JSON text, U+2028 and U+2029
  // escaped), or a plain Event when there is no detail. The name is one of the fixed event names.
  virtual void send_event(const std::string& name, const std::optional<std::string>& detail_json) = 0;
  // Evaluates one of the plug-in's fixed page scripts, ignoring its result.
  virtual void evaluate(const std::string& script) = 0;
  // Lifts the suspension of the page's media playback, then runs `done`.
  virtual void resume_media(Task done) = 0;
};

// Every role, as one set of references. The roles outlive the plug-in.
struct Platform {
  MainQueue& main;
  AppState& app;
  AudioSession& audio;
  NativePlayerFactory& players;
  NowPlaying& now_playing;
  Haptics& haptics;
  LoopbackHttp& http;
  SearchBarView& search_bar;
  QqLoginSurface& qq_login;
  LibraryStorage& library;
  PageCarrier& page;
};

}  // namespace qb::plugin
