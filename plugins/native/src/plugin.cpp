/*
 * Connects the web page to the native side: page calls come in as named methods with JSON
 * payloads, and state changes go back as page events. run_method wraps a call in an Invocation and
 * hands it to call_method on the main queue, except for reading library audio, which runs in the
 * background. Work queued through on_main holds the plug-in weakly and is skipped once it is gone.
 * The app lifecycle methods share the playback snapshot, background tasks and login monitor with
 * those calls: leaving the app opens a hand-off window, and becoming active closes it.
 */
#include "quillbeat/plugin/plugin.hpp"

#include <array>

#include "quillbeat/plugin/local_library.hpp"

namespace qb::plugin {

// ---- errors and invocations ----

std::string NativeError::description() const {
  return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + text +
         "\" UserInfo={NSLocalizedDescription=" + text + "}";
}

Invocation::Invocation(json payload, NativeAnswer answer) : payload_(std::move(payload)), answer_(std::move(answer)) {}

void Invocation::answer(bool ok, std::string text) {
  if (answered_) return;  // every call is answered once
  // Set before the callback runs, so an answer given from inside it is dropped as well.
  answered_ = true;
  if (answer_) answer_(ok, std::move(text));
}
void Invocation::resolve(const json& value) { answer(true, compact_text(value)); }
void Invocation::resolve(const ordered_json& value) { answer(true, compact_text(value)); }
void Invocation::reject(std::optional<std::string> code, std::optional<std::string> message) {
  json body = json::object();
  if (code) body["code"] = *code;
  if (message) body["message"] = *message;
  answer(false, compact_text(body));
}
void Invocation::fail(const std::string& description) { reject(std::nullopt, description); }

// ---- page events ----

namespace {

constexpr std::array<std::string_view, 5> kCustomEvents = {kEventPlaybackState, kEventTransport, kEventInterruption,
                                                          kEventLoginState, kEventChromeCommand};

// Line and paragraph separators end a line in a script; write them escaped.
std::string escape_separators(std::string text) {
  std::string out;
  out.reserve(text.size());
  // Both characters take three UTF-8 bytes, E2 80 A8 and E2 80 A9. The bound needs two more bytes
  // after i, so a cut-off sequence at the end is copied as it is, and i += 2 plus the loop's own
  // step passes all three.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The iOS side writes a member without a value by leaving it out.
ordered_json without_nulls(ordered_json object) {
  // erase returns the next element, so the iterator is advanced only when nothing was erased.
  // Nested objects are not searched.
  for (auto it = object.begin(); it != object.end();) {
    if (it->is_null()) it = object.erase(it);
    else ++it;
  }
  return object;
}

}  // namespace

// A name outside the list gives nothing. dump throws on text that is not valid UTF-8, which also
// ends as nothing, and dispatch_page_event then drops the event.
std::optional<std::string> page_event_detail(std::string_view name, const json& detail) {
  if (std::find(kCustomEvents.begin(), kCustomEvents.end(), name) == kCustomEvents.end()) return std::nullopt;
  try {
    return escape_separators(detail.dump());
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Both parts go into the script as they are: the name must hold no quote, and the detail has to be
// JSON already escaped by page_event_detail.
std::string page_event_script(std::string_view name, const std::optional<std::string>& detail_json) {
  if (!detail_json) return "window.dispatchEvent(new Event('" + std::string(name) + "'))";
  return "window.dispatchEvent(new CustomEvent('" + std::string(name) + "', {detail: " + *detail_json + "}))";
}

// ---- the object ----

std::shared_ptr<QuillbeatMobilePlugin> QuillbeatMobilePlugin::create(Platform platform, PluginOptions options) {
  return std::shared_ptr<QuillbeatMobilePlugin>(new QuillbeatMobilePlugin(platform, std::move(options)));
}

QuillbeatMobilePlugin::QuillbeatMobilePlugin(Platform platform, PluginOptions options)
    : p_(platform), options_(std::move(options)) {}

QuillbeatMobilePlugin::~QuillbeatMobilePlugin() {
  if (native_player_) native_player_->set_end_observer(nullptr);
  login_monitor_timer_ = 0;
  end_login_background_task();
  end_playback_background_task();
  // on_main cannot be used here: its weak pointer has expired by now and the step would be
  // skipped. The queued step holds only app, which must outlive it.
  p_.main.post([&app = p_.app] { app.set_idle_timer_disabled(false); });
}

void QuillbeatMobilePlugin::on_main(std::function<void(QuillbeatMobilePlugin&)> fn, std::optional<double> delay) {
  auto task = [weak = weak(), fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(*self);
  };
  if (delay) p_.main.post_after(*delay, std::move(task));
  else p_.main.post(std::move(task));
}

// The detail is turned into text now, so the page sees the state at the time of the call even if
// it changes before delivery. The web view is tested at delivery.
void QuillbeatMobilePlugin::dispatch_page_event(std::string_view name, const json& detail) {
  auto text = page_event_detail(name, detail);
  if (!text) return;
  on_main([name = std::string(name), text = std::move(*text)](QuillbeatMobilePlugin& self) {
    if (self.p_.page.web_view_alive()) self.p_.page.send_event(name, text);
  });
}

// With notify_page the page is told only after resume_media has reported back. That takes another
// step on the main queue, and the web view is tested again because it may be gone by then.
void QuillbeatMobilePlugin::resume_web_media_playback(bool notify_page) {
  on_main([notify_page](QuillbeatMobilePlugin& self) {
    if (!self.p_.page.web_view_alive()) return;
    self.p_.page.resume_media([weak = self.weak(), notify_page] {
      auto me = weak.lock();
      if (!me || !notify_page) return;
      me->on_main([](QuillbeatMobilePlugin& s) {
        if (s.p_.page.web_view_alive()) s.p_.page.send_event(std::string(kEventAudioResume), std::nullopt);
      });
    });
  });
}

void QuillbeatMobilePlugin::load() {
  loaded_ = true;
  configure_remote_commands();
  resume_web_media_playback(false);
  p_.app.set_idle_timer_disabled(p_.app.is_active());
  // The chrome coordinator is built on the main queue and only with a live web view, so chrome_
  // can be null and sync_native_chrome tests it.
  on_main([](QuillbeatMobilePlugin& self) {
    if (!self.p_.page.web_view_alive()) return;
    self.chrome_ = std::make_unique<NativeChromeCoordinator>(
        self.p_.search_bar, [weak = self.weak()](const std::string& command, json members) {
          auto me = weak.lock();
          if (!me) return;
          members["type"] = command;
          me->dispatch_page_event(kEventChromeCommand, members);
        });
  });
}

void QuillbeatMobilePlugin::app_will_resign_active() {
  p_.app.set_idle_timer_disabled(false);
  // Set before the page script runs, so a paused report that follows meets the guard in
  // sync_playback_snapshot. The background task likewise comes before the hand-off that it has to
  // cover.
  background_handoff_deadline_ = p_.main.now() + 3;
  begin_playback_handoff_window();
  if (p_.page.web_view_alive()) p_.page.evaluate(std::string(kPrepareForBackgroundScript));
  start_native_playback();
  begin_login_monitor_background_window();
  resume_web_media_playback(false);
}

// Tries the hand-off again, for a snapshot that arrived after resigning active. If the player
// already runs, start_native_playback returns early, and a task still open is kept.
void QuillbeatMobilePlugin::app_did_enter_background() {
  p_.app.set_idle_timer_disabled(false);
  begin_playback_handoff_window();
  if (p_.page.web_view_alive()) p_.page.evaluate(std::string(kPrepareForBackgroundScript));
  start_native_playback();
  resume_web_media_playback(false);
}

void QuillbeatMobilePlugin::app_will_enter_foreground() {
  reactivate_audio_session();
  resume_web_media_playback(false);
}

void QuillbeatMobilePlugin::app_did_become_active() {
  p_.app.set_idle_timer_disabled(true);
  // Zero closes the window, so paused reports are accepted again. The native player is left
  // running; it stops on a command such as "release".
  background_handoff_deadline_ = 0;
  end_playback_background_task();
  reactivate_audio_session();
  end_login_background_task();
  // Restarts the ticks of a suspended login and marks it as reconciling; the forced poll then
  // checks at once instead of a second later.
  ensure_login_monitor_timer(true);
  poll_login_monitor(true);
  resume_web_media_playback(true);
}

// ---- commands ----

class PluginNativeSide : public NativeSide {
 public:
  explicit PluginNativeSide(std::weak_ptr<QuillbeatMobilePlugin> plugin) : plugin_(std::move(plugin)) {}
  void run_method(std::string_view method, std::string payload, NativeAnswer answer) override {
    // The bridge holds the plug-in weakly, so it does not keep it alive. A call after its end is
    // still answered, with an error in the shape that Invocation::reject writes.
    if (auto p = plugin_.lock()) return p->run_method(method, std::move(payload), std::move(answer));
    answer(false, R"({"message":"the plug-in is not registered"})");
  }

 private:
  std::weak_ptr<QuillbeatMobilePlugin> plugin_;
};

std::shared_ptr<NativeSide> QuillbeatMobilePlugin::native_side() { return std::make_shared<PluginNativeSide>(weak()); }

void QuillbeatMobilePlugin::run_method(std::string_view method, std::string payload, NativeAnswer answer) {
  json value = json::parse(payload, nullptr, false);
  if (value.is_discarded()) value = nullptr;
  auto call = std::make_shared<Invocation>(std::move(value), std::move(answer));
  if (method == "readLocalLibraryAudio") {
    // Reads and encodes a whole file: off the main queue, touching no shared field.
    p_.app.run_in_background([call, dir = p_.library.library_dir()] {
      auto args = read_record<LocalLibraryAudioRequest>(call->payload());
      if (!args) return call->fail(args.error());
      auto audio = read_library_audio(args->url, dir);
      if (!audio) {
        const bool invalid = audio.error() == LibraryReadError::InvalidUrl;
        return call->fail(NativeError{"Quillbeat", static_cast<int>(audio.error()),
                                      std::string(invalid ? kInvalidLocalMedia : kLocalMediaUnavailable)}
                              .description());
      }
      call->resolve(without_nulls(write_record(*audio)));
    });
    return;
  }
  on_main([method = std::string(method), call](QuillbeatMobilePlugin& self) { self.call_method(method, call); });
}

// Names not listed are failed, so the caller still gets an answer. "resumeForegroundPlayback" only
// reports the state; it starts nothing.
void QuillbeatMobilePlugin::call_method(std::string_view method, const InvocationPtr& call) {
  if (method == "configureAudioSession") configure_audio_session(call);
  else if (method == "haptic") haptic(call);
  else if (method == "openQQLogin") open_qq_login(call);
  else if (method == "startNativeLoginMonitor") start_native_login_monitor(call);
  else if (method == "stopNativeLoginMonitor") {
    finish_login_monitor("cancelled", true, true);
    call->resolve(login_monitor_state());
  } else if (method == "getNativeLoginMonitorState") call->resolve(login_monitor_state());
  else if (method == "reconcileNativeLoginMonitor") reconcile_native_login_monitor(call);
  else if (method == "syncPlaybackSnapshot") sync_playback_snapshot(call);
  else if (method == "prepareBackgroundPlayback") prepare_background_playback(call);
  else if (method == "resumeForegroundPlayback") call->resolve(native_playback_state());
  else if (method == "setNativeTransport") set_native_transport(call);
  else if (method == "syncNativeChrome") sync_native_chrome(call);
  else if (method == "pickLocalLibraryFiles") pick_local_library_files(call);
  else call->fail("No method " + std::string(method) + " on the plug-in");
}

void QuillbeatMobilePlugin::haptic(const InvocationPtr& call) {
  auto args = decode<HapticRequest>(call);
  if (!args) return;
  HapticKind kind = HapticKind::Light;
  if (args->kind == "success") kind = HapticKind::Success;
  else if (args->kind == "warning") kind = HapticKind::Warning;
  else if (args->kind == "selection") kind = HapticKind::Selection;
  else if (args->kind == "medium") kind = HapticKind::Medium;
  call->resolve(json{{"available", true}});
  on_main([kind](QuillbeatMobilePlugin& self) { self.p_.haptics.perform(kind); });
}

void QuillbeatMobilePlugin::sync_native_chrome(const InvocationPtr& call) {
  auto args = decode<NativeChromeSnapshotRequest>(call);
  if (!args) return;
  on_main([snapshot = args->snapshot](QuillbeatMobilePlugin& self) {
    if (self.chrome_) self.chrome_->apply(snapshot);
  });
  call->resolve(json{{"available", true}});
}

void QuillbeatMobilePlugin::open_qq_login(const InvocationPtr& call) {
  if (!decode<QQLoginRequest>(call)) return;
  on_main([call](QuillbeatMobilePlugin& self) {
    const json unavailable = {{"ok", false}, {"message", std::string(kQqLoginUnavailable)}};
    if (!self.p_.page.web_view_alive()) return call->resolve(unavailable);
    // The callback needs the controller it is passed to, which does not exist yet, so slot is
    // filled afterwards. The pointer in it is weak because the controller is given the callback,
    // and a strong one could keep both alive for ever.
    auto slot = std::make_shared<std::weak_ptr<QqLoginController>>();
    auto controller = std::make_shared<QqLoginController>(
        self.p_.qq_login, self.p_.main, self.p_.app, self.options_.qq_domain,
        [call, weak = self.weak(), slot](json result) {
          call->resolve(result);
          auto me = weak.lock();
          // This local pointer keeps the controller alive while it is removed from the list by its
          // own callback.
          auto c = slot->lock();
          if (me && c) std::erase(me->qq_logins_, c);
        });
    *slot = controller;
    if (!controller->open()) return call->resolve(unavailable);
    self.qq_logins_.push_back(std::move(controller));
  });
}

// ---- local library ----

std::optional<std::filesystem::path> QuillbeatMobilePlugin::local_library_file(std::string_view address) {
  return library_file_for(address, p_.library.library_dir());
}

void QuillbeatMobilePlugin::pick_local_library_files(const InvocationPtr& call) {
  on_main([call](QuillbeatMobilePlugin& self) {
    // One picker at a time: a second call gets an empty list and leaves the first one's call in
    // place.
    if (!self.p_.page.web_view_alive() || self.local_library_invoke_) return call->resolve(json::array());
    self.local_library_invoke_ = call;
    const bool shown = self.p_.library.pick_files([weak = self.weak()](std::optional<std::vector<std::filesystem::path>> picked) {
      auto me = weak.lock();
      if (!me || !me->local_library_invoke_) return;
      // Moved out first, so another pick can begin while these files are imported.
      InvocationPtr pending = std::move(me->local_library_invoke_);
      me->local_library_invoke_.reset();
      if (!picked) return pending->resolve(json::array());
      me->import_picked_files(std::move(*picked), pending);
    });
    if (!shown) {
      self.local_library_invoke_.reset();
      call->resolve(json::array());
    }
  });
}

// Copies run in the background and the answer goes out on the main queue. The task holds storage
// and main by reference, not the plug-in, so an import can finish and answer even if the plug-in
// is gone; both must outlive it.
void QuillbeatMobilePlugin::import_picked_files(std::vector<std::filesystem::path> files, InvocationPtr call) {
  LibraryStorage& storage = p_.library;
  MainQueue& main = p_.main;
  p_.app.run_in_background([files = std::move(files), call, &storage, &main] {
    const auto dir = storage.library_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure shows as failed copies
    ordered_json list = ordered_json::array();
    // A file that cannot be imported is skipped, so the list may be shorter than the pick; its
    // order is kept.
    for (const auto& f : files)
      if (auto record = import_library_file(f, dir, storage)) list.push_back(without_nulls(write_record(*record)));
    main.post([call, list = std::move(list)] { call->resolve(list); });
  });
}

}  // namespace qb::plugin
