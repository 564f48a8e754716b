#pragma once
// The page → native call carrier as a plug-in sees it. A plug-in registers one InvokeHandler
// under its name (Shell::register_plugin); the shell hands it every page call of
// "plugin:<name>|<command>" that the permission table grants, and the plug-in answers through
// the reply. Events go the other way through Shell::emit_event.

#include <functional>
#include <string>

namespace qb::mobile {

// Settles the page's promise: ok → resolves with the JSON value, else rejects with it (an
// error record {code, message} or a text). Call it exactly once, from any thread.
using InvokeReply = std::function<void(bool ok, std::string json)>;

class InvokeHandler {
 public:
  virtual ~InvokeHandler() = default;
  // `command` is the command name without the plug-in prefix ("haptic"); `args_json` is the
  // page's argument object as JSON text ("{}" when the page gave none). Runs on the shell's
  // main thread; may answer later from another thread.
  virtual void invoke(std::string command, std::string args_json, InvokeReply reply) = 0;
};

// Error codes the carrier itself answers with.
inline constexpr const char* kInvokeNotAllowed = "NOT_ALLOWED";   // not granted to this window and page
inline constexpr const char* kInvokeUnavailable = "unavailable";  // granted, but nothing handles it here
inline constexpr const char* kInvokeBadReply = "INVALID_REPLY";    // the handler answered text that is not JSON

}  // namespace qb::mobile
