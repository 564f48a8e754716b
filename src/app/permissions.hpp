#pragma once
// The resolved command table and the invoke check run on every page call.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qb::mobile {

inline constexpr std::uint16_t kUsualPagePort = 47865;

// Which page addresses a grant admits: http://127.0.0.1 on the server's usual port, or on the
// port it actually bound (the fallback when the usual one was busy). Any path of the page's own
// files, none under "/api/".
enum class PagePort { Usual, Bound };

struct Grant {
  std::string window;  // window label, matched exactly
  PagePort port;
};

// "plugin:<plug-in>|<command>" → its grants.
using CommandTable = std::map<std::string, std::vector<Grant>, std::less<>>;

// The page address is parsed, never globbed: scheme exactly "http", host exactly "127.0.0.1",
// no user-info, an explicit port that is the usual one (Usual) or the bound one (Bound), and a
// path outside the server's "/api/" (however it is escaped or dotted).
bool page_address_matches(std::string_view page_url, PagePort which, std::uint16_t bound_port);

// The invoke check: the key is in the table and one of its grants matches both the calling
// window's label and the calling frame's current address. Calls from subframes are refused.
bool allowed(const CommandTable& table, std::string_view window_label, std::string_view page_url,
             std::string_view key, std::uint16_t bound_port, bool top_frame = true);

// The plug-in name of a key ("plugin:window|title" → "window"), empty when the key has another shape.
std::string_view plugin_of(std::string_view key);
// The command name of a key ("plugin:window|title" → "title"), empty when the key has another shape.
std::string_view command_of(std::string_view key);

}  // namespace qb::mobile
