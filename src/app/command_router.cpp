/*
 * Takes a page call through permission check, handler lookup and argument parsing, rejecting at
 * the first step that fails. The table, port and handlers are set up beforehand and only read
 * during a dispatch. The plug-in's answer comes back through a closure that owns copies of what it
 * needs, so it may arrive after dispatch has returned.
 */
#include "command_router.hpp"

#include <atomic>

namespace qb::mobile {

nlohmann::json error_record(std::string_view code, std::string message) {
  return nlohmann::json{{"code", code}, {"message", std::move(message)}};
}

void CommandRouter::register_plugin(std::string name, std::shared_ptr<InvokeHandler> handler) {
  // A second registration under the same name replaces the first.
  handlers_[std::move(name)] = std::move(handler);
}

bool CommandRouter::page_allowed(std::string_view window_label, std::string_view page_url) const {
  for (const auto& [key, grants] : table_) {
    for (const Grant& g : grants) {
      // One matching grant for any command is enough, since events are not tied to a particular
      // command.
      if (g.window == window_label && page_address_matches(page_url, g.port, bound_port_)) return true;
    }
  }
  return false;
}

void CommandRouter::dispatch(PageCall call, Settle settle) const {
  if (!allowed(table_, call.window_label, call.page_url, call.key, bound_port_, call.top_frame)) {
    settle(false, error_record(kInvokeNotAllowed, "command not allowed: " + call.key));
    return;
  }
  auto handler = handlers_.find(plugin_of(call.key));
  if (handler == handlers_.end()) {
    settle(false, error_record(kInvokeUnavailable, "command unavailable: " + call.key));
    return;
  }
  std::string args = "{}";
  if (!call.args_json.empty()) {
    auto parsed = nlohmann::json::parse(call.args_json, nullptr, false);
    if (parsed.is_discarded()) {
      settle(false, error_record("INVALID_ARGS", "the arguments are not JSON"));
      return;
    }
    args = parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // The plug-in may answer twice by mistake; the page's promise settles once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  const std::string key = call.key;
  InvokeReply reply = [settle, answered, key](bool ok, std::string json) {
    // exchange returns the previous value, so only the first answer sees false and goes on, even
    // when two threads answer at once.
    if (answered->exchange(true)) return;
    auto value = nlohmann::ordered_json::parse(json, nullptr, false);
    if (value.is_discarded()) {
      settle(false, error_record(kInvokeBadReply, "the native answer to " + key + " is not JSON"));
      return;
    }
    settle(ok, std::move(value));
  };
  handler->second->invoke(std::string(command_of(call.key)), std::move(args), std::move(reply));
}

}  // namespace qb::mobile
