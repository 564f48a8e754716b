#pragma once
// Checks each page call against the command table and hands it to the plug-in registered for
// it. Independent of the web view, so the rules are tested without a display.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "invoke.hpp"
#include "permissions.hpp"

namespace qb::mobile {

// One call as the bridge delivers it.
struct PageCall {
  std::string window_label;
  std::string page_url;  // the calling frame's address when it called
  bool top_frame = true;
  std::string key;        // "plugin:<plug-in>|<command>"
  std::string args_json;  // empty when the page gave no arguments
};

// How the transport settles the page's promise: a JSON value to resolve or reject with. Its
// objects keep the plug-in's member order (replies list their members in field order).
using Settle = std::function<void(bool ok, nlohmann::ordered_json value)>;

class CommandRouter {
 public:
  void set_table(CommandTable table) { table_ = std::move(table); }
  void set_bound_port(std::uint16_t port) { bound_port_ = port; }
  std::uint16_t bound_port() const { return bound_port_; }
  const CommandTable& table() const { return table_; }

  void register_plugin(std::string name, std::shared_ptr<InvokeHandler> handler);

  // Refused calls reject with {code "NOT_ALLOWED"}, granted calls nobody handles with
  // {code "unavailable"}; otherwise the plug-in's answer is passed on once it is checked to be
  // JSON. `settle` runs exactly once (possibly on the thread the plug-in answers from).
  void dispatch(PageCall call, Settle settle) const;

  // Whether native events may go to a page at this address in this window.
  bool page_allowed(std::string_view window_label, std::string_view page_url) const;

 private:
  CommandTable table_;
  std::uint16_t bound_port_ = 0;
  std::map<std::string, std::shared_ptr<InvokeHandler>, std::less<>> handlers_;
};

// {"code": code, "message": message}
nlohmann::json error_record(std::string_view code, std::string message);

}  // namespace qb::mobile
