#pragma once
// The command side of the plug-in: the 14 commands, the carrier of one call to the native side
// and back (call numbers and the pending-call table), and the texts the page receives when a
// call fails.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillbeat/plugin/records.hpp"

namespace qb::plugin {

inline constexpr std::string_view kPluginName = "quillbeat-mobile";
inline constexpr std::string_view kCommandPrefix = "plugin:quillbeat-mobile|";

struct CommandSpec {
  std::string_view command;  // the page's name, without the prefix
  std::string_view method;   // the native side's method
  bool takes_request;        // reads {"payload": request}
};

// The 14 commands in declaration order.
const std::array<CommandSpec, 14>& command_table();
// Exact, case-sensitive match; nothing for any other name.
const CommandSpec* find_command(std::string_view command);

// How the page's call settles: resolved with a JSON text, or rejected with a JSON text (a
// JSON string holding the failure's text).
struct PageReply {
  bool ok = false;
  std::string json;
};
using PageAnswer = std::function<void(PageReply)>;

// The native side's answer to one call: the success flag and the answer as JSON text ("null"
// when the answer has no value).
using NativeAnswer = std::function<void(bool ok, std::string text)>;

// The native side as the command side sees it: runs a named method with a JSON payload text
// and answers once, from any thread.
class NativeSide {
 public:
  virtual ~NativeSide() = default;
  virtual void run_method(std::string_view method, std::string payload, NativeAnswer answer) = 0;
};

// Call number -> one-shot answer slot. The lock is held only to file or take out one slot.
class PendingCalls {
 public:
  std::uint64_t file(NativeAnswer slot);
  // Takes the slot out of the table; nothing when the number is not (or no longer) there.
  std::optional<NativeAnswer> take(std::uint64_t number);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, NativeAnswer> slots_;
};

// The text of a native rejection with its optional "code" and "message".
std::string rejection_text(const std::optional<std::string>& code, const std::optional<std::string>& message);
// "invalid args `payload` for command `haptic`: " + reason.
std::string argument_text(std::string_view command, std::string_view reason);

// The plug-in's state on the command side (`QuillbeatMobile`): the native side it forwards to.
// Keeps nothing between calls but the pending-call table.
class CommandBridge {
 public:
  explicit CommandBridge(std::shared_ptr<NativeSide> native);

  // The invoke handler: starts the call when the name is one of the 14 and answers true;
  // otherwise answers false and leaves the call alone. `args` is the page's argument object.
  bool invoke(std::string_view command, const json& args, PageAnswer answer);

  const PendingCalls& pending() const { return *pending_; }

 private:
  std::shared_ptr<NativeSide> native_;
  std::shared_ptr<PendingCalls> pending_ = std::make_shared<PendingCalls>();
};

}  // namespace qb::plugin
