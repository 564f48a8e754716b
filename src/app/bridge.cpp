/*
 * Moves calls and answers between page and native code as text. The page script files a promise
 * under a fresh id and raises a DOM event with the call as JSON; the world script wraps that
 * string with the location and posts it, so read_message has two layers of JSON to undo. The
 * answer carries the same id back through settle_script, while event_script needs none because no
 * promise waits for it. Apart from the two script strings, built once, nothing here keeps state.
 */
#include "bridge.hpp"

#include <boost/url/parse.hpp>

namespace qb::mobile::bridge {
namespace {

// The page script's ids are two base-36 numbers of at most seven digits each, a dash and a
// counter, which fits well within 64.
constexpr std::size_t kMaxIdLength = 64;
constexpr std::size_t kMaxKeyLength = 256;

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

const std::string& page_script() {
  // Built-ins such as JSON.stringify are captured at document start, so page code that replaces
  // them later does not change how calls are sent. The token is drawn anew for each document, so
  // an answer meant for an earlier page finds no pending entry and is dropped. settle deletes the
  // entry first, which makes a second answer for the same id a no-op.
  static const std::string script = R"JS((() => {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'quillbeatShell')) return;
  const stringify = JSON.stringify;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const CallEvent = CustomEvent;
  const doc = document;
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  const token = words[0].toString(36) + words[1].toString(36);
  const pending = new Map();
  let next = 0;
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let argsText = '';
      try {
        if (args !== undefined) argsText = stringify(args) ?? '';
      } catch (err) {
        reject({ code: 'INVALID_ARGS', message: String((err && err.message) || err) });
        return;
      }
      next += 1;
      const id = token + '-' + next;
      pending.set(id, { resolve, reject });
      dispatch.call(doc, new CallEvent('quillbeat-shell:call', { detail: stringify({ id, cmd: String(cmd), args: argsText }) }));
    });
  }
  function settle(id, ok, value) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    (ok ? entry.resolve : entry.reject)(value);
  }
  const fixed = (value) => ({ value, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, 'quillbeatShell', fixed(Object.freeze({ invoke, core: Object.freeze({ invoke }) })));
  Object.defineProperty(window, '__quillbeatShellSettle', fixed(settle));
})();
)JS";
  return script;
}

const std::string& world_script() {
  static const std::string script = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.quillbeatShell;
  document.addEventListener('quillbeat-shell:call', (event) => {
    if (typeof event.detail !== 'string') return;
    handler.postMessage(JSON.stringify({ call: event.detail, href: location.href }));
  }, true);
})();
)JS";
  return script;
}

std::optional<Message> read_message(std::string_view text) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object either, so the
  // one check covers both cases.
  auto outer = nlohmann::json::parse(text, nullptr, false);
  if (!outer.is_object()) return std::nullopt;
  auto call_text = outer.find("call");
  auto href = outer.find("href");
  if (call_text == outer.end() || !call_text->is_string() || href == outer.end() || !href->is_string()) {
    return std::nullopt;
  }
  auto call = nlohmann::json::parse(call_text->get_ref<const std::string&>(), nullptr, false);
  if (!call.is_object()) return std::nullopt;
  auto id = call.find("id");
  auto cmd = call.find("cmd");
  auto args = call.find("args");
  if (id == call.end() || !id->is_string() || cmd == call.end() || !cmd->is_string() || args == call.end() ||
      !args->is_string()) {
    return std::nullopt;
  }
  Message m{id->get<std::string>(), cmd->get<std::string>(), args->get<std::string>(), href->get<std::string>()};
  if (m.id.empty() || m.id.size() > kMaxIdLength) return std::nullopt;
  for (char c : m.id) {
    if (!id_char(c)) return std::nullopt;
  }
  // An overlong key is cut rather than refused, so the call can still be answered under its id.
  if (m.key.size() > kMaxKeyLength) m.key.resize(kMaxKeyLength);
  return m;
}

std::string js_literal(const nlohmann::ordered_json& value) {
  // The replace handler matters because text cut at a byte limit may end inside a UTF-8 character,
  // and a strict dump would throw on it.
  const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
    if (text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // Non-ASCII bytes occur only inside JSON strings, so the escape is valid wherever it lands.
      // Skipping two more bytes here and one in the loop header consumes the whole three-byte
      // sequence.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string settle_script(std::string_view id, bool ok, const nlohmann::ordered_json& value) {
  // The leading test keeps the script from throwing in a document that lacks the settle function.
  return "window.__quillbeatShellSettle && window.__quillbeatShellSettle(" + js_literal(std::string(id)) + ", " +
         (ok ? "true" : "false") + ", " + js_literal(value) + ");";
}

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!id_char(c) && c != ':' && c != '.' && c != '_') return false;
  }
  return true;
}

std::string event_script(std::string_view name, const nlohmann::ordered_json& detail) {
  return "window.dispatchEvent(new CustomEvent(" + js_literal(std::string(name)) + ", { detail: " + js_literal(detail) +
         " }));";
}

bool same_origin(std::string_view a, std::string_view b) {
  auto x = boost::urls::parse_uri(a);
  auto y = boost::urls::parse_uri(b);
  // An address such as about:blank has no authority and so matches nothing, not even itself.
  if (!x || !y || !x->has_authority() || !y->has_authority()) return false;
  return x->scheme() == y->scheme() && x->encoded_host() == y->encoded_host() && x->port_number() == y->port_number() &&
         x->port() == y->port();
}

}  // namespace qb::mobile::bridge
