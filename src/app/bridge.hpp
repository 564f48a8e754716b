#pragma once
// The page side of the invoke carrier: the scripts injected into the top frame, the message
// they post, and the scripts that settle calls and deliver events. Pure text; the web view
// shell only moves it.
//
// Two scripts run at document start in the top frame only. The page's world gets
// window.quillbeatShell.invoke(cmd, args) (also as .core.invoke), which hands the call to a
// script in a separate world through a DOM event; only that script can post to the native
// message handler, and it adds the frame's real location. Page scripts and subframes cannot
// reach the handler themselves.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::mobile::bridge {

inline constexpr const char* kWorld = "quillbeat-shell";
inline constexpr const char* kHandler = "quillbeatShell";

const std::string& page_script();
const std::string& world_script();

// A call as the separate world posts it.
struct Message {
  std::string id;    // the page's call id, echoed in the answer
  std::string key;   // "plugin:<plug-in>|<command>"
  std::string args;  // JSON text of the argument object, empty when none was given
  std::string href;  // the calling frame's location when it called
};
// Reads a posted message; nothing when it is not of the bridge's shape.
std::optional<Message> read_message(std::string_view text);

// JSON text that is also a safe JavaScript expression (U+2028 and U+2029 escaped). Members are
// written in the value's own order.
std::string js_literal(const nlohmann::ordered_json& value);

// Settles the page's call `id` (resolve when ok, else reject) with `value`.
std::string settle_script(std::string_view id, bool ok, const nlohmann::ordered_json& value);

// window.dispatchEvent(new CustomEvent(name, {detail})).
std::string event_script(std::string_view name, const nlohmann::ordered_json& detail);
bool valid_event_name(std::string_view name);

// Whether two absolute addresses have the same scheme, host and port (an answer goes back only
// to a page of the origin that asked).
bool same_origin(std::string_view a, std::string_view b);

}  // namespace qb::mobile::bridge
