/*
 * Lets a test play the system around the plug-in, in one thread and without real time.
 * FakePlatform owns one fake per role, and platform() hands them out as references. A test sets
 * public fields to choose the answers, drives the plug-in, runs the queues with settle() or
 * advance(), then reads what was recorded. Some callbacks are kept for the test to fire, such as
 * view events, HTTP completions and picker results; others, such as close() and resume_media(),
 * run before the call returns.
 */
#pragma once
// A complete fake of every platform role: a virtual clock with a manual main queue, and
// recorders of what the plug-in asked for. Nothing runs until the test runs the queues.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbeat/plugin/platform.hpp"
#include "quillbeat/plugin/records.hpp"

namespace qb::plugin::fake {

class FakeMainQueue : public MainQueue {
 public:
  void post(Task task) override { post_after(0, std::move(task)); }
  void post_after(double seconds, Task task) override;
  // Virtual time: it stands still until the queue is run or a test sets now_.
  double now() override { return now_; }

  // Runs every task that is due, including tasks they post for now.
  void run_ready();
  // Moves the clock forward, running each task at its due time.
  void advance(double seconds);
  // Counts delayed tasks too, so it can be above zero after run_ready().
  std::size_t pending() const { return tasks_.size(); }

  double now_ = 1'700'000'000.0;

 private:
  struct Entry {
    double due;
    // Breaks ties between equal due times, so tasks due together run in the order they were
    // posted.
    std::uint64_t seq;
    Task task;
  };
  // Runs the earliest task if it is due at or before `until`; false when there is none.
  bool run_one(double until);
  std::vector<Entry> tasks_;
  std::uint64_t seq_ = 0;
};

class FakeAppState : public AppState {
 public:
  // Kept after it ends, so a test can still look it up by id. Nothing here calls `expiry`; a test
  // calls it to act out the system's time limit.
  struct BgTask {
    std::string name;
    Task expiry;
    bool ended = false;
  };
  bool is_active() override { return active; }
  void set_idle_timer_disabled(bool d) override { idle_timer_disabled.push_back(d); }
  BackgroundTaskId begin_background_task(const std::string& name, Task expiry) override;
  void end_background_task(BackgroundTaskId id) override;
  // Only queued here, so a test can look at the state between the request and the work.
  void run_in_background(Task task) override { background.push_back(std::move(task)); }
  void run_background();
  // Tasks begun and not yet ended, by name.
  std::vector<std::string> held() const;

  bool active = true;
  std::vector<bool> idle_timer_disabled;
  std::map<BackgroundTaskId, BgTask> tasks;
  // Every id passed to end_background_task, in order, with repeats and unknown ids included.
  std::vector<BackgroundTaskId> ended;
  std::vector<Task> background;
  // Starts at 1 because 0 is kInvalidBackgroundTask.
  BackgroundTaskId next_id = 1;
};

class FakeAudioSession : public AudioSession {
 public:
  std::expected<void, std::string> set_playback_category() override;
  void begin_remote_control_events() override { ++remote_control_begun; }
  std::expected<void, std::string> activate() override;
  bool fail_category = false;
  bool fail_activate = false;
  // This and `activations` count successes only; a call made to fail leaves them as they were.
  int category_set = 0;
  int remote_control_begun = 0;
  int activations = 0;
};

// Holds the state a player would report, but does not follow the clock: `time` changes only
// through seek() or a test. finish() leaves rate and time alone, so a test that needs them at the
// end position must set them first.
class FakePlayer : public MediaPlayer {
 public:
  void play(float r) override { rate_ = r, plays.push_back(r); }
  void pause() override { rate_ = 0, ++pauses; }
  float rate() override { return rate_; }
  float volume() override { return volume_; }
  void set_volume(float v) override { volume_ = v, volumes.push_back(v); }
  // Lands at once on the exact position, whatever `exact` says; the flag is only recorded.
  void seek(double s, bool exact) override { time = s, seeks.push_back({s, exact}); }
  double current_time() override { return time; }
  std::optional<double> item_duration() override { return duration; }
  void set_end_observer(Task on_end) override { end = std::move(on_end); }
  // The item plays to its end (the observer runs as the platform would deliver it).
  void finish() { if (end) end(); }

  std::string address;
  float rate_ = 0;
  float volume_ = 1;
  double time = 0;
  // Empty stands for a player without an item; set NaN for a duration that is not known yet.
  std::optional<double> duration;
  std::vector<float> plays, volumes;
  std::vector<std::pair<double, bool>> seeks;
  int pauses = 0;
  Task end;
};

class FakePlayers : public NativePlayerFactory {
 public:
  std::shared_ptr<MediaPlayer> make_player(const std::string& address) override;
  bool fail = false;
  // Shares ownership, so a player's record can still be read after the plug-in has let go of it.
  std::vector<std::shared_ptr<FakePlayer>> made;
  FakePlayer* last() { return made.empty() ? nullptr : made.back().get(); }
};

class FakeNowPlaying : public NowPlaying {
 public:
  void set_info(const NowPlayingInfo& i) override { infos.push_back(i); }
  void enable_remote_commands(Handler h) override { handler = std::move(h), ++enabled; }
  // Gives back the handler's own answer (0 or 200), or -1 when no handler was enabled, which a
  // test can tell from both.
  int press(RemoteCommand c, std::optional<double> position = std::nullopt) { return handler ? handler(c, position) : -1; }
  std::vector<NowPlayingInfo> infos;
  Handler handler;
  int enabled = 0;
};

class FakeHaptics : public Haptics {
 public:
  void perform(HapticKind k) override { played.push_back(k); }
  std::vector<HapticKind> played;
};

class FakeHttp : public LoopbackHttp {
 public:
  struct Call {
    std::string url;
    double timeout;
    std::function<void(HttpResult)> done;
  };
  void get(const std::string& url, double timeout, std::function<void(HttpResult)> done) override {
    calls.push_back({url, timeout, std::move(done)});
  }
  // Runs the completion on the caller's thread. An index with no request throws std::out_of_range.
  void answer(std::size_t i, HttpResult r) { calls.at(i).done(std::move(r)); }
  void answer_body(std::size_t i, std::string body) { answer(i, HttpResult{std::nullopt, std::move(body)}); }
  // In order of request. Answered calls stay in the list, so the index of a request does not
  // change.
  std::vector<Call> calls;
};

class FakeSearchBar : public SearchBarView {
 public:
  bool install(Events e) override;
  bool host_alive() override { return host; }
  bool web_view_alive() override { return web_view; }
  double host_width() override { return width; }
  Insets safe_area() override { return safe; }
  bool is_ipad() override { return ipad; }
  bool reduce_transparency() override { return reduced; }
  void restyle(bool r) override { restyles.push_back(r); }
  void set_frame(const Rect& f) override { frame = f; }
  // Gives back the frame last set, as if the host and the web view shared one origin. Before any
  // set_frame() it is the null rectangle.
  Rect frame_in_web_view() override { return frame; }
  void set_hidden(bool h) override { hidden = h; }
  bool is_editing() override { return editing; }
  std::string text() override { return field_text; }
  // Does not fire `change`. To act out typing, set field_text and call events.change().
  void set_text(const std::string& t) override { field_text = t, ++texts_set; }
  // Blur fires only when editing was on. The flag is cleared first, so a blur handler sees editing
  // as over and may call this again without looping.
  void end_editing() override {
    if (editing) editing = false, events.blur();
  }

  bool superview = true;  // install succeeds
  bool host = true, web_view = true, ipad = false, reduced = false, editing = false, hidden = false;
  double width = 390;
  Insets safe;
  Rect frame;
  std::string field_text;
  int installs = 0, texts_set = 0;
  std::vector<bool> restyles;
  Events events;
};

class FakeQqLogin : public QqLoginSurface {
 public:
  bool present(Events e) override;
  void set_status(const std::string& t) override { statuses.push_back(t); }
  void set_prompt(const std::string& t) override { prompts.push_back(t); }
  void read_cookies(std::function<void(std::vector<Cookie>)> done) override;
  void delete_cookies(const std::vector<Cookie>& c, Task done) override;
  void load_profile_page() override { ++profile_loads; }
  void run_drive_step() override { ++drive_steps; }
  void start_warmup() override { ++warmups; }
  void stop_warmup() override { ++warmup_stops; }
  // `dismissed` runs inside this call, so the caller's state must be ready for it beforehand.
  void close(Task dismissed) override { ++closes, dismissed(); }

  bool can_present = true;
  bool hold_deletes = false;  // a deletion then waits in `held_delete` until the test runs it
  Task held_delete;
  Events events;
  std::vector<Cookie> jar;
  std::vector<std::string> statuses, prompts;
  std::vector<Cookie> deleted;
  int reads = 0, profile_loads = 0, drive_steps = 0, warmups = 0, warmup_stops = 0, closes = 0, presented = 0;
};

class FakeLibrary : public LibraryStorage {
 public:
  // Inside the parentheses `dir` is the parameter, not the member of the same name.
  explicit FakeLibrary(std::filesystem::path dir) : dir(std::move(dir)) {}
  std::filesystem::path library_dir() override { return dir; }
  bool pick_files(std::function<void(std::optional<std::vector<std::filesystem::path>>)> d) override;
  MediaTags read_tags(const std::filesystem::path& file) override;

  std::filesystem::path dir;
  bool can_present = true;
  int pickers = 0;
  // The latest picker's callback. A test calls it with paths, or with nothing to act out a cancel.
  std::function<void(std::optional<std::vector<std::filesystem::path>>)> done;
  MediaTags tags;  // what every audio file reads as
  std::vector<std::filesystem::path> tag_reads;
};

class FakePage : public PageCarrier {
 public:
  struct Event {
    std::string name;
    json detail;  // null for a plain event
  };
  bool web_view_alive() override { return alive; }
  void send_event(const std::string& name, const std::optional<std::string>& detail) override {
    sent.push_back({name, detail});
  }
  void evaluate(const std::string& script) override { scripts.push_back(script); }
  void resume_media(Task done) override { ++media_resumes, done(); }
  // The events sent, in order.
  std::vector<Event> events() const;
  // The same list cut down to one event name, still in order.
  std::vector<Event> events(std::string_view name) const;
  // Forgets scripts and events between steps of a test; media_resumes keeps counting.
  void clear() { scripts.clear(), sent.clear(); }

  bool alive = true;
  int media_resumes = 0;
  std::vector<std::string> scripts;  // evaluated page scripts
  // The detail as raw text. Look here to tell a missing detail from the text "null", since both
  // come out as null in events().
  std::vector<std::pair<std::string, std::optional<std::string>>> sent;
};

// Every role together, and a plug-in over them.
struct FakePlatform {
  FakeMainQueue main;
  FakeAppState app;
  FakeAudioSession audio;
  FakePlayers players;
  FakeNowPlaying now_playing;
  FakeHaptics haptics;
  FakeHttp http;
  FakeSearchBar search_bar;
  FakeQqLogin qq_login;
  FakeLibrary library;

  explicit FakePlatform(std::filesystem::path library_dir = {}) : library(std::move(library_dir)) {}
  FakePage page;
  // The values are matched by position, so their order must follow the members of Platform. The
  // result refers to this object's members, so this object must outlive it and stay in place.
  Platform platform() {
    return Platform{main, app, audio, players, now_playing, haptics, http, search_bar, qq_login, library, page};
  }
  // Runs the main queue and the background work until both are quiet.
  void settle();
};

}  // namespace qb::plugin::fake
