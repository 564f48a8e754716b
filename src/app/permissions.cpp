#include "permissions.hpp"

#include <string>
#include <vector>

#include <boost/url/parse.hpp>

namespace qb::mobile {

namespace {

// The first segment of the path as the server would route it: escapes undone, empty and "."
// segments dropped, ".." applied, letters folded.
std::string first_segment(std::string_view decoded_path) {
  std::vector<std::string_view> kept;
  while (!decoded_path.empty()) {
    const auto slash = decoded_path.find('/');
    const std::string_view part = decoded_path.substr(0, slash);
    decoded_path = slash == std::string_view::npos ? std::string_view() : decoded_path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out(kept.empty() ? std::string_view() : kept.front());
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

bool page_address_matches(std::string_view page_url, PagePort which, std::uint16_t bound_port) {
  auto url = boost::urls::parse_uri(page_url);
  if (!url) return false;
  if (url->scheme() != "http") return false;
  if (url->has_userinfo()) return false;
  if (url->host_type() != boost::urls::host_type::ipv4 || url->encoded_host() != "127.0.0.1") return false;
  if (!url->has_port() || url->port().empty()) return false;
  const std::uint16_t want = which == PagePort::Usual ? kUsualPagePort : bound_port;
  if (want == 0 || url->port_number() != want || url->port() != std::to_string(want)) return false;
  // The server's own API answers under "/api/", and the media routes there pass on what other
  // hosts send: nothing shown from there is a page of ours.
  return first_segment(url->path()) != "api";
}

bool allowed(const CommandTable& table, std::string_view window_label, std::string_view page_url,
             std::string_view key, std::uint16_t bound_port, bool top_frame) {
  if (!top_frame) return false;
  auto entry = table.find(key);
  if (entry == table.end()) return false;
  for (const Grant& grant : entry->second) {
    if (grant.window == window_label && page_address_matches(page_url, grant.port, bound_port)) return true;
  }
  return false;
}

namespace {
constexpr std::string_view kPrefix = "plugin:";
}

std::string_view plugin_of(std::string_view key) {
  if (!key.starts_with(kPrefix)) return {};
  key.remove_prefix(kPrefix.size());
  auto bar = key.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return {};
  return key.substr(0, bar);
}

std::string_view command_of(std::string_view key) {
  if (plugin_of(key).empty()) return {};
  return key.substr(key.find('|') + 1);
}

}  // namespace qb::mobile
