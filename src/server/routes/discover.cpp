// The home shelf never fails: whatever cannot be fetched is simply missing from it.

#include "routes/discover.hpp"

#include <chrono>
#include <cstdint>

#include "core/json_reply.hpp"

namespace qb::server {

namespace {

constexpr std::size_t kShelfSize = 10;
constexpr std::size_t kToplistsTaken = 4;

json shelf_entry(std::string id, std::string name, std::string cover, const char* source) {
  return json{{"id", std::move(id)}, {"name", std::move(name)}, {"cover", std::move(cover)}, {"source", source}};
}

// Milliseconds since the Unix epoch. A clock set before 1970 gives 0, as a negative count would
// wrap to a huge unsigned number.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

// The two fetches are independent: a failed one is logged and adds nothing, and if both fail the
// reply is still a normal one with an empty "playlists" array. The login fields are constants
// because no account is consulted.
Response discover_home(const StatePtr& state, Request& request) {
  json shelf = json::array();
  const auto& client = *state->music_client;

  if (auto recommended = client.recommend_playlists(music::Platform::Netease, nullptr, 0, 0)) {
    for (auto& p : recommended->playlists)
      shelf.push_back(shelf_entry(std::move(p.id), std::move(p.name), std::move(p.cover_url), "推荐歌单"));
  } else {
    state->log.request_failed(request, recommended.error());
  }
  // Only after the recommendations: the two requests are never in flight together.
  if (auto toplists = client.get_toplists(music::Platform::Netease, nullptr, 0, 0)) {
    std::size_t taken = 0;
    for (auto& t : toplists->toplists) {
      // The count is compared before it is raised, so entries 0 to 3 are added and the fifth ends
      // the loop.
      if (taken++ == kToplistsTaken) break;
      shelf.push_back(shelf_entry(std::move(t.id), std::move(t.name), t.cover_url.value_or(""), "排行榜"));
    }
  } else {
    state->log.request_failed(request, toplists.error());
  }
  // Recommendations come first, so toplists get only the room left: 8 recommendations and 4
  // toplists make 12, and the last two toplists are cut.
  if (shelf.size() > kShelfSize) shelf.erase(shelf.begin() + kShelfSize, shelf.end());

  return json_response(json{{"dailySongs", json::array()},
                            {"loggedIn", false},
                            {"mode", "starter"},
                            {"playlists", std::move(shelf)},
                            {"podcasts", json::array()},
                            {"updatedAt", now_ms()},
                            {"user", nullptr}});
}

}  // namespace qb::server
