#pragma once
// The Linux platform of the plug-in. Each role maps to its desktop equivalent where one exists:
// the main queue is the GLib main loop, now playing and transport go through MPRIS 2 on the
// session bus, the QR-login monitor polls over libcurl, the library picker is GTK's file
// chooser with tags read by libavformat. Roles a desktop window has no use for (haptics, the
// audio session's categories, background tasks, the native search bar, the hand-off player)
// are no-ops that answer as the phone platform would when they have nothing to do.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <glib.h>

#include "quillbeat/plugin/platform.hpp"

namespace qb::http {
class Client;
}

namespace qb::plugin::linux_platform {

// The GLib main context as the main queue (any thread may post); the clock is the wall clock.
class GlibMainQueue : public MainQueue {
 public:
  explicit GlibMainQueue(GMainContext* context = nullptr);  // nullptr: the default context
  ~GlibMainQueue() override;
  void post(Task task) override;
  void post_after(double seconds, Task task) override;
  double now() override;
  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_;
};

// Active while the window has focus; background tasks are plain numbers (a desktop process
// keeps running), and background work runs on its own thread.
class DesktopAppState : public AppState {
 public:
  bool is_active() override { return active_.load(); }
  void set_active(bool active) { active_ = active; }
  void set_idle_timer_disabled(bool disabled) override { idle_timer_disabled_ = disabled; }
  bool idle_timer_disabled() const { return idle_timer_disabled_; }
  BackgroundTaskId begin_background_task(const std::string& name, Task expiry) override;
  void end_background_task(BackgroundTaskId) override {}
  void run_in_background(Task task) override;

 private:
  std::atomic<bool> active_{true};
  bool idle_timer_disabled_ = false;
  std::atomic<BackgroundTaskId> next_{1};
};

// Desktop audio needs no session category: every step succeeds and does nothing.
class DesktopAudioSession : public AudioSession {
 public:
  std::expected<void, std::string> set_playback_category() override { return {}; }
  void begin_remote_control_events() override {}
  std::expected<void, std::string> activate() override { return {}; }
};

// The page keeps playing in a desktop window that loses focus, so there is no hand-off player:
// a start answers no player and the page stays in charge.
class NoHandoffPlayers : public NativePlayerFactory {
 public:
  std::shared_ptr<MediaPlayer> make_player(const std::string&) override { return nullptr; }
};

class NoHaptics : public Haptics {
 public:
  void perform(HapticKind) override {}
};

// Plain HTTP to the loopback server through libcurl, one short-lived thread per request.
class CurlLoopbackHttp : public LoopbackHttp {
 public:
  CurlLoopbackHttp();
  ~CurlLoopbackHttp() override;
  void get(const std::string& url, double timeout_seconds, std::function<void(HttpResult)> done) override;

 private:
  std::shared_ptr<http::Client> client_;
};

// A desktop window has no floating native search field: the page keeps its own.
class NoSearchBar : public SearchBarView {
 public:
  bool install(Events) override { return false; }
  bool host_alive() override { return false; }
  bool web_view_alive() override { return false; }
  double host_width() override { return 0; }
  Insets safe_area() override { return {}; }
  bool is_ipad() override { return false; }
  bool reduce_transparency() override { return false; }
  void restyle(bool) override {}
  void set_frame(const Rect&) override {}
  Rect frame_in_web_view() override { return {}; }
  void set_hidden(bool) override {}
  bool is_editing() override { return false; }
  std::string text() override { return {}; }
  void set_text(const std::string&) override {}
  void end_editing() override {}
};

// Without a login window the card cannot be shown; the command answers "无法打开 QQ 音乐登录窗口".
class NoQqLoginSurface : public QqLoginSurface {
 public:
  bool present(Events) override { return false; }
  void set_status(const std::string&) override {}
  void set_prompt(const std::string&) override {}
  void read_cookies(std::function<void(std::vector<Cookie>)> done) override { done({}); }
  void delete_cookies(const std::vector<Cookie>&, Task done) override { done(); }
  void load_profile_page() override {}
  void run_drive_step() override {}
  void start_warmup() override {}
  void stop_warmup() override {}
  void close(Task dismissed) override { dismissed(); }
};

// Now playing and transport on a desktop, over the MPRIS player. The page itself is the player
// there (no hand-off player exists), so a seek from a media client moves the page: `seek_page`
// gets the position in seconds before the plug-in's own handling runs.
class DesktopNowPlaying : public NowPlaying {
 public:
  DesktopNowPlaying(NowPlaying& inner, std::function<void(double position)> seek_page)
      : inner_(inner), seek_page_(std::move(seek_page)) {}
  void set_info(const NowPlayingInfo& info) override { inner_.set_info(info); }
  void enable_remote_commands(Handler handler) override;

 private:
  NowPlaying& inner_;
  std::function<void(double)> seek_page_;
};

// Reads tags, the duration and the cover of an audio file with libavformat.
MediaTags read_media_tags(const std::filesystem::path& file);

// The library folder inside the data folder; the picker is GTK's file chooser when the app has
// a display, else nothing can be picked. `picker`, when given, stands in for the chooser (the
// window tests pick files without a person at the dialog).
class DesktopLibrary : public LibraryStorage {
 public:
  using PickDone = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;
  using Picker = std::function<bool(PickDone)>;
  DesktopLibrary(std::filesystem::path data_dir, bool has_display, Picker picker = nullptr);
  std::filesystem::path library_dir() override { return dir_; }
  bool pick_files(PickDone done) override;
  MediaTags read_tags(const std::filesystem::path& file) override { return read_media_tags(file); }

 private:
  bool show_chooser(PickDone done);

  std::filesystem::path dir_;
  bool has_display_;
  Picker picker_;
};

}  // namespace qb::plugin::linux_platform
