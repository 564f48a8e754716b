/*
 * Carries commands from the page to the native side and brings the answers back. invoke looks the
 * name up in the table and picks the request and reply types; run_command checks the payload,
 * files the page's callback under a number and calls the native method. The native answer carries
 * that number back, takes the callback out of the pending table and is decoded by settle before
 * the page sees it. Because taking removes the entry, the page is answered at most once per call.
 */
#include "quillbeat/plugin/bridge.hpp"

namespace qb::plugin {

// Each row holds the page's command name, the native method name and whether a payload is
// expected. The last value must agree with invoke, where the rows marked false are the ones that
// use void as request type.
const std::array<CommandSpec, 14>& command_table() {
  static const std::array<CommandSpec, 14> table = {{
      {"configure_audio_session", "configureAudioSession", false},
      {"haptic", "haptic", true},
      {"open_qq_login", "openQQLogin", true},
      {"start_native_login_monitor", "startNativeLoginMonitor", true},
      {"stop_native_login_monitor", "stopNativeLoginMonitor", false},
      {"get_native_login_monitor_state", "getNativeLoginMonitorState", false},
      {"reconcile_native_login_monitor", "reconcileNativeLoginMonitor", false},
      {"sync_playback_snapshot", "syncPlaybackSnapshot", true},
      {"prepare_background_playback", "prepareBackgroundPlayback", false},
      {"resume_foreground_playback", "resumeForegroundPlayback", false},
      {"set_native_transport", "setNativeTransport", true},
      {"sync_native_chrome", "syncNativeChrome", true},
      {"pick_local_library_files", "pickLocalLibraryFiles", false},
      {"read_local_library_audio", "readLocalLibraryAudio", true},
  }};
  return table;
}

// The pointer leads into the static table, so callers may keep it.
const CommandSpec* find_command(std::string_view command) {
  for (const auto& spec : command_table())
    if (spec.command == command) return &spec;
  return nullptr;
}

// The number is drawn and the slot stored under one lock, so concurrent calls cannot share a
// number.
std::uint64_t PendingCalls::file(NativeAnswer slot) {
  std::lock_guard lock(mutex_);
  const std::uint64_t number = next_++;
  slots_.emplace(number, std::move(slot));
  return number;
}

// Moves the callback out and erases the entry under the lock, so a second take of the same number
// finds nothing. The caller runs it after the lock is released, which lets the callback file a new
// call without deadlock.
std::optional<NativeAnswer> PendingCalls::take(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(number);
  if (it == slots_.end()) return std::nullopt;
  NativeAnswer slot = std::move(it->second);
  slots_.erase(it);
  return slot;
}

std::size_t PendingCalls::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

// Code "E1" with message "no file" gives "[E1] - no file"; with neither, the text is empty.
std::string rejection_text(const std::optional<std::string>& code, const std::optional<std::string>& message) {
  if (code && message) return "[" + *code + "] - " + *message;
  if (code) return "[" + *code + "]";
  if (message) return *message;
  return {};
}

std::string argument_text(std::string_view command, std::string_view reason) {
  return "invalid args `payload` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace {

// The text is encoded as a JSON string, so quotes inside it are escaped.
PageReply reject(const std::string& text) { return {false, compact_text(json(text))}; }

// A missing member and one of the wrong type both count as absent. The object check also covers
// the discarded value settle passes when a failure text is not JSON.
std::optional<std::string> text_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Decodes the native answer into the reply record and settles the page's call.
template <class Reply>
void settle(const PageAnswer& answer, bool ok, const std::string& text) {
  // With exceptions off, bad input gives a discarded value instead of throwing.
  const json value = json::parse(text, nullptr, false);
  // Failure is handled before the JSON check, so a native error that is not JSON still rejects the
  // call, with an empty text.
  if (!ok) {
    answer(reject(rejection_text(text_member(value, "code"), text_member(value, "message"))));
    return;
  }
  if (value.is_discarded()) {
    answer(reject("failed to deserialize response: the answer is not JSON"));
    return;
  }
  // The file list has its own reader and writer; other replies go through the generic record
  // functions. Either way the answer is decoded and written again, so one that does not fit the
  // type becomes a rejection.
  if constexpr (std::is_same_v<Reply, MobileLocalLibraryFiles>) {
    auto files = read_file_list(value);
    if (!files) return answer(reject("failed to deserialize response: " + files.error()));
    answer({true, compact_text(write_file_list(*files))});
  } else {
    auto reply = read_record<Reply>(value);
    if (!reply) return answer(reject("failed to deserialize response: " + reply.error()));
    answer({true, compact_text(write_record(*reply))});
  }
}

template <class Request, class Reply>
void run_command(NativeSide& native, const std::shared_ptr<PendingCalls>& pending, const CommandSpec& spec,
                 const json& args, PageAnswer answer) {
  // Commands without a request type send "null" and do not look at args.
  std::string payload = "null";
  if constexpr (!std::is_same_v<Request, void>) {
    const json* member = nullptr;
    if (args.is_object()) {
      auto it = args.find("payload");
      if (it != args.end()) member = &*it;
    }
    // Only a missing key is refused here. A payload that is present but null goes on to
    // read_record, which decides.
    if (!member) {
      answer(reject(argument_text(spec.command, "command " + std::string(spec.command) + " missing required key payload")));
      return;
    }
    auto request = read_record<Request>(*member);
    // A bad payload is answered at once: nothing has been filed yet and the native side is not
    // called.
    if (!request) {
      answer(reject(argument_text(spec.command, request.error())));
      return;
    }
    payload = compact_text(write_record(*request));
  }
  // Filed before the native call, because the answer may arrive while run_method is still running.
  const std::uint64_t number = pending->file(
      [answer = std::move(answer)](bool ok, std::string text) { settle<Reply>(answer, ok, text); });
  // The pending table, not this call, decides whether an answer still counts.
  native.run_method(spec.method, std::move(payload), [weak = std::weak_ptr(pending), number](bool ok, std::string text) {
    // The callback holds the table only weakly, so an answer that arrives after its last owner is
    // gone is dropped.
    auto table = weak.lock();
    if (!table) return;
    if (auto slot = table->take(number)) (*slot)(ok, std::move(text));
  });
}

}  // namespace

CommandBridge::CommandBridge(std::shared_ptr<NativeSide> native) : native_(std::move(native)) {}

// False means the command is unknown and answer was not called. True means the call was taken up,
// even if the page has already received a rejection.
bool CommandBridge::invoke(std::string_view command, const json& args, PageAnswer answer) {
  const CommandSpec* spec = find_command(command);
  if (!spec) return false;
  NativeSide& n = *native_;
  const auto& p = pending_;
  const std::string_view c = spec->command;
  // These branches must cover the table: a new row without its own branch would fall into the
  // final else and be decoded as a LocalLibraryAudioRequest.
  if (c == "configure_audio_session") run_command<void, NativeResponse>(n, p, *spec, args, std::move(answer));
  else if (c == "haptic") run_command<HapticRequest, NativeResponse>(n, p, *spec, args, std::move(answer));
  else if (c == "open_qq_login") run_command<QQLoginRequest, QQLoginResponse>(n, p, *spec, args, std::move(answer));
  else if (c == "start_native_login_monitor")
    run_command<LoginMonitorRequest, NativeLoginMonitorState>(n, p, *spec, args, std::move(answer));
  else if (c == "stop_native_login_monitor" || c == "get_native_login_monitor_state" ||
           c == "reconcile_native_login_monitor")
    run_command<void, NativeLoginMonitorState>(n, p, *spec, args, std::move(answer));
  else if (c == "sync_playback_snapshot")
    run_command<PlaybackSnapshotRequest, NativePlaybackState>(n, p, *spec, args, std::move(answer));
  else if (c == "prepare_background_playback" || c == "resume_foreground_playback")
    run_command<void, NativePlaybackState>(n, p, *spec, args, std::move(answer));
  else if (c == "set_native_transport")
    run_command<NativeTransportRequest, NativePlaybackState>(n, p, *spec, args, std::move(answer));
  else if (c == "sync_native_chrome")
    run_command<NativeChromeSnapshotRequest, NativeResponse>(n, p, *spec, args, std::move(answer));
  else if (c == "pick_local_library_files") run_command<void, MobileLocalLibraryFiles>(n, p, *spec, args, std::move(answer));
  else run_command<LocalLibraryAudioRequest, MobileLocalLibraryAudio>(n, p, *spec, args, std::move(answer));
  return true;
}

}  // namespace qb::plugin
