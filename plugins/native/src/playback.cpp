// Now playing and transport, the background hand-off and the audio session.
#include <cmath>

#include "quillbeat/common/text.hpp"
#include "quillbeat/plugin/plugin.hpp"

namespace qb::plugin {

namespace {
constexpr const char* kPlaybackTaskName = "QuillbeatPlaybackHandoff";
constexpr double kHandoffTaskLimit = 8.0;
constexpr double kHandoffTaskAfterStart = 1.5;
constexpr double kFadeStepSeconds = 0.02;
constexpr int kFadeSteps = 6;

bool finite_positive(double v) { return std::isfinite(v) && v > 0; }
}  // namespace

// NaN is handled first because std::clamp would hand it through; infinities end at the bounds.
double clamp_volume(double v) { return std::isnan(v) ? 1.0 : std::clamp(v, 0.0, 1.0); }
double clamp_rate(double r) { return std::isnan(r) ? 1.0 : std::clamp(r, 0.5, 2.0); }

// The page's position is as old as its report, so the time passed since is added, at most 3
// seconds. updatedAt is in milliseconds and now in seconds: a report at 40 s with updatedAt 10000
// gives 41.5 at now = 11.5 and 43 at now = 20. A report from the future adds nothing, and a NaN
// time adds the full 3.
double handoff_position(const PlaybackSnapshot& s, double now) {
  const double elapsed = now - s.updatedAt / 1000;
  const double catch_up = std::isnan(elapsed) || elapsed >= 3 ? 3 : elapsed < 0 ? 0 : elapsed;
  const double position = s.currentTime + catch_up;
  return std::isnan(position) || position < 0 ? 0 : position;
}

// Falls in equal parts: from 0.6, step 1 gives 0.5 and step 6 gives 0.
float fade_volume(float start, int step) { return start * static_cast<float>(kFadeSteps - step) / kFadeSteps; }

// ---- state and now playing ----

double QuillbeatMobilePlugin::native_current_time() {
  double t = native_player_ ? native_player_->current_time() : playback_snapshot_ ? playback_snapshot_->currentTime : 0;
  return std::isfinite(t) && t >= 0 ? t : 0;
}

json QuillbeatMobilePlugin::native_playback_state() {
  double duration = playback_snapshot_ ? playback_snapshot_->duration : 0;
  if (native_player_)
    if (auto d = native_player_->item_duration(); d && finite_positive(*d)) duration = *d;
  return json{{"active", native_playback_active_},
              {"source", native_source_},
              {"currentTime", native_current_time()},
              {"duration", duration},
              {"isPlaying", native_player_ ? native_player_->rate() != 0 : true},
              {"shouldPlay", native_playback_requested_}};
}

void QuillbeatMobilePlugin::update_now_playing_info() {
  if (!playback_snapshot_) return;
  NowPlayingInfo info;
  info.title = playback_snapshot_->title;
  info.artist = playback_snapshot_->artist;
  info.elapsed = native_current_time();
  info.page_playing = playback_snapshot_->isPlaying;
  std::optional<double> duration = playback_snapshot_->duration;
  if (native_player_) {
    info.rate = native_player_->rate();
    if (auto d = native_player_->item_duration()) duration = d;  // an unknown item length wins
  }
  // Unlike in native_playback_state, a NaN or infinite length from the player does not fall back
  // to the snapshot here: it fails this test and no duration is set.
  if (duration && finite_positive(*duration)) info.duration = duration;
  p_.now_playing.set_info(info);
}

void QuillbeatMobilePlugin::sync_playback_snapshot(const InvocationPtr& call) {
  auto args = decode<PlaybackSnapshotRequest>(call);
  if (!args) return;
  // app_will_resign_active sets the deadline 3 seconds ahead. Inside it, a pause caused by leaving
  // the app would otherwise mark the snapshot as paused, and start_native_playback refuses a
  // paused snapshot.
  const double now = p_.main.now();
  // Shortly after resigning active a paused report may not replace a playing one.
  const bool keep = now < background_handoff_deadline_ && playback_snapshot_ && playback_snapshot_->isPlaying &&
                    !args->snapshot.isPlaying;
  if (!keep) playback_snapshot_ = std::move(args->snapshot);
  update_now_playing_info();
  call->resolve(native_playback_state());
}

void QuillbeatMobilePlugin::configure_remote_commands() {
  // Status 0 reports a handled command and 200 one that was not. The callback holds a weak
  // reference, so a command arriving after the plug-in is gone gets 200.
  p_.now_playing.enable_remote_commands([weak = weak()](RemoteCommand command, std::optional<double> position) {
    auto self = weak.lock();
    if (!self) return 200;
    switch (command) {
      case RemoteCommand::Play: return self->handle_transport_command("play", std::nullopt);
      case RemoteCommand::Pause: return self->handle_transport_command("pause", std::nullopt);
      case RemoteCommand::NextTrack: return self->handle_transport_command("next", std::nullopt);
      case RemoteCommand::PreviousTrack: return self->handle_transport_command("previous", std::nullopt);
      case RemoteCommand::ChangePosition:
        if (!position) return 200;
        return self->handle_transport_command("seek", position);
    }
    return 200;
  });
}

int QuillbeatMobilePlugin::handle_transport_command(const std::string& command, std::optional<double> position) {
  auto transport = [this](const char* word) { dispatch_page_event(kEventTransport, json{{"command", word}}); };
  if (command == "play") {
    // Without a player the hand-off is tried first; if that fails the page is asked to play, and
    // the command still counts as handled. An existing player is started as it is, without a new
    // look at the snapshot's source.
    if (!native_player_ && !start_native_playback()) {
      transport("play");  // the page is to play
      return 0;
    }
    reactivate_audio_session();
    if (native_player_) native_player_->play(static_cast<float>(playback_snapshot_ ? clamp_rate(playback_snapshot_->playbackRate) : 1.0));
    native_playback_active_ = true;
    native_playback_requested_ = true;
    transport("play");
  } else if (command == "pause") {
    if (native_player_) native_player_->pause();
    native_playback_requested_ = false;
    end_playback_background_task();
    transport("pause");
  } else if (command == "next" || command == "previous") {
    transport(command == "next" ? "next" : "previous");
  } else if (command == "seek") {
    if (!position) return 200;
    if (native_player_) native_player_->seek(std::isnan(*position) || *position < 0 ? 0 : *position, false);
  } else if (command == "release") {
    // This only starts the fade, so the state sent below can still show playback as active;
    // native_fade_step sends another once the player has stopped.
    release_native_playback();
  } else {
    return 200;
  }
  update_now_playing_info();
  dispatch_page_event(kEventPlaybackState, native_playback_state());
  return 0;
}

void QuillbeatMobilePlugin::set_native_transport(const InvocationPtr& call) {
  auto args = decode<NativeTransportRequest>(call);
  if (!args) return;
  handle_transport_command(args->command, args->position);
  call->resolve(native_playback_state());
}

// ---- hand-off ----

std::optional<std::string> QuillbeatMobilePlugin::playable_address(const std::string& source) {
  // Web addresses pass unchanged, local ones are rewritten to the file inside the library folder,
  // and any other scheme, such as "blob:", gives nothing.
  const auto colon = source.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string scheme = text::to_lower_ascii(std::string_view(source).substr(0, colon));
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  if (scheme == "http" || scheme == "https") {
    if (source.compare(colon, 3, "://") != 0 || source.size() <= colon + 3) return std::nullopt;
    return source;
  }
  if (scheme == "file" || scheme == "quillbeat-local") {
    auto file = local_library_file(source);
    if (!file) return std::nullopt;
    return "file://" + file->string();
  }
  return std::nullopt;
}

// Moves playback from the page to the native player. The tests that need nothing from the system
// come first, so a paused or unplayable snapshot leaves the audio session untouched. A false
// result tells handle_transport_command to let the page play instead.
bool QuillbeatMobilePlugin::start_native_playback() {
  if (!playback_snapshot_) return false;
  const PlaybackSnapshot& s = *playback_snapshot_;
  std::string source = s.source;
  if (s.nativeSource) {
    const std::string_view trimmed = text::trim(*s.nativeSource);
    if (!trimmed.empty()) source = std::string(trimmed);
  }
  if (!s.isPlaying) return false;
  auto address = playable_address(source);
  if (!address) return false;
  if (!p_.audio.set_playback_category()) return false;
  p_.audio.begin_remote_control_events();
  if (!p_.audio.activate()) return false;

  ++native_fade_generation_;  // stops any fade in progress
  native_playback_requested_ = true;
  const auto volume = static_cast<float>(clamp_volume(s.volume));
  const auto rate = static_cast<float>(clamp_rate(s.playbackRate));

  // This path serves repeated calls, as when resigning active is followed by entering the
  // background. It does not seek, because the player's own position is by then newer than the
  // page's report.
  if (native_playback_active_ && native_source_ == source && native_player_) {
    native_player_->set_volume(volume);
    if (native_player_->rate() == 0) native_player_->play(rate);
    update_now_playing_info();
    return true;
  }
  // A player kept from an earlier release is reused if the source matches. Otherwise the old one
  // loses its observer first, so its end can no longer send a "next" for a track that was
  // replaced.
  if (!(native_player_ && native_source_ == source)) {
    if (native_player_) native_player_->set_end_observer(nullptr);
    native_player_ = p_.players.make_player(*address);
    if (native_player_) {
      native_source_ = source;
      native_player_->set_end_observer([weak = weak()] {
        if (auto self = weak.lock()) self->handle_native_item_end();
      });
    }
  }
  if (!native_player_) return false;
  native_player_->seek(handoff_position(s, p_.main.now()), true);
  native_player_->set_volume(volume);
  native_player_->play(rate);
  native_playback_active_ = true;
  const BackgroundTaskId task = playback_background_task_;
  // Once the player runs, the background task is needed only briefly. The id is captured so that a
  // task begun later is not ended by this timer.
  on_main([task](QuillbeatMobilePlugin& self) { self.end_playback_background_task_if(task); }, kHandoffTaskAfterStart);
  update_now_playing_info();
  dispatch_page_event(kEventPlaybackState, native_playback_state());
  return true;
}

void QuillbeatMobilePlugin::prepare_background_playback(const InvocationPtr& call) {
  start_native_playback();
  call->resolve(native_playback_state());
}

void QuillbeatMobilePlugin::begin_playback_handoff_window() {
  // Both lifecycle steps call this method; the first test keeps the second call from starting
  // another task, whose id would overwrite the one still to be ended.
  if (playback_background_task_ != kInvalidBackgroundTask) return;
  if (!native_playback_requested_ && !(playback_snapshot_ && playback_snapshot_->isPlaying)) return;
  auto holder = std::make_shared<BackgroundTaskId>(kInvalidBackgroundTask);
  const BackgroundTaskId id = p_.app.begin_background_task(kPlaybackTaskName, [weak = weak(), holder] {
    if (auto self = weak.lock())
      self->on_main([id = *holder](QuillbeatMobilePlugin& me) { me.end_playback_background_task_if(id); });
  });
  *holder = id;
  playback_background_task_ = id;
  on_main([id](QuillbeatMobilePlugin& self) { self.end_playback_background_task_if(id); }, kHandoffTaskLimit);
}

void QuillbeatMobilePlugin::end_playback_background_task() {
  if (playback_background_task_ == kInvalidBackgroundTask) return;
  const BackgroundTaskId id = playback_background_task_;
  playback_background_task_ = kInvalidBackgroundTask;
  p_.app.end_background_task(id);
}

// Delayed and expiry callbacks come through here: each holds the id it was made for and does
// nothing once that task has ended.
void QuillbeatMobilePlugin::end_playback_background_task_if(BackgroundTaskId id) {
  if (id != kInvalidBackgroundTask && playback_background_task_ == id) end_playback_background_task();
}

// The player and its source stay. Because active is now false, a further start with the same
// source goes through the seek in start_native_playback rather than the early return.
void QuillbeatMobilePlugin::handle_native_item_end() {
  native_playback_requested_ = false;
  native_playback_active_ = false;
  dispatch_page_event(kEventTransport, json{{"command", "next"}});
}

void QuillbeatMobilePlugin::release_native_playback() {
  if (!native_player_ || !native_playback_active_) return;
  const std::int64_t generation = ++native_fade_generation_;
  const float start = native_player_->volume();
  // The steps are queued together, the last one 0.12 seconds from now. A new hand-off or release
  // raises the generation and so cancels the steps still queued; the weak pointer lets a replaced
  // player go meanwhile.
  for (int n = 1; n <= kFadeSteps; ++n)
    on_main([generation, player = std::weak_ptr(native_player_), start, n](QuillbeatMobilePlugin& self) {
      self.native_fade_step(generation, player, start, n);
    }, n * kFadeStepSeconds);
}

void QuillbeatMobilePlugin::native_fade_step(std::int64_t generation, std::weak_ptr<MediaPlayer> weak_player,
                                             float start, int step) {
  auto player = weak_player.lock();
  if (!player || native_fade_generation_ != generation) return;
  player->set_volume(fade_volume(start, step));
  if (step != kFadeSteps) return;
  player->pause();
  // The volume from before the fade is put back after the pause, so the next play of this player
  // is not silent.
  player->set_volume(start);
  native_playback_active_ = false;
  native_playback_requested_ = false;
  end_playback_background_task();
  update_now_playing_info();
  dispatch_page_event(kEventPlaybackState, native_playback_state());
}

// ---- audio session ----

bool QuillbeatMobilePlugin::reactivate_audio_session() {
  if (!p_.audio.set_playback_category()) return false;
  p_.audio.begin_remote_control_events();
  return p_.audio.activate().has_value();
}

void QuillbeatMobilePlugin::configure_audio_session(const InvocationPtr& call) {
  // Only the category is set here; activation is left to start_native_playback and
  // reactivate_audio_session.
  if (auto set = p_.audio.set_playback_category(); !set) return call->fail(set.error());
  p_.audio.begin_remote_control_events();
  resume_web_media_playback(false);
  call->resolve(json{{"available", true}});
}

void QuillbeatMobilePlugin::handle_audio_interruption(std::optional<std::uint64_t> type,
                                                      std::optional<std::uint64_t> options) {
  if (!type) return;
  if (*type == 1) {
    // Read before pausing, since the pause below brings the rate to 0 and would lose the answer.
    should_resume_after_interruption_ = native_playback_active_ && (!native_player_ || native_player_->rate() != 0);
    if (native_player_) native_player_->pause();
    dispatch_page_event(kEventInterruption, json{{"phase", "began"}, {"shouldResume", false}});
    return;
  }
  bool resumed = false;
  // Taken and cleared at once, so one interruption can cause one resume at most. Playback resumes
  // only if it was running before and the lowest bit of options is set: 3 resumes, while 2 or a
  // missing value does not.
  const bool wanted = should_resume_after_interruption_;
  should_resume_after_interruption_ = false;
  if (options && wanted && (*options & 1)) {
    reactivate_audio_session();
    if (native_player_)
      native_player_->play(static_cast<float>(playback_snapshot_ ? clamp_rate(playback_snapshot_->playbackRate) : 1.0));
    resumed = true;
  }
  native_playback_requested_ = resumed;
  update_now_playing_info();
  dispatch_page_event(kEventInterruption, json{{"phase", "ended"}, {"shouldResume", resumed}});
  resume_web_media_playback(true);
}

void QuillbeatMobilePlugin::handle_route_change(std::optional<std::uint64_t> reason) {
  // A missing reason compares unequal to 2 and is ignored too.
  if (reason != 2u) return;
  if (native_player_) native_player_->pause();
  native_playback_requested_ = false;
  update_now_playing_info();
  dispatch_page_event(kEventTransport, json{{"command", "pause"}});
}

}  // namespace qb::plugin
