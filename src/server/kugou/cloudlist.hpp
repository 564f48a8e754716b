#pragma once
// Kugou's cloud lists (the user's playlists and the liked list, id "2"), read page by page
// through the signed gateway: 200 tracks a page, at most 10 pages.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kugou/gateway.hpp"
#include "state/api_state.hpp"

namespace qb::server {

inline constexpr std::size_t kKugouPageSize = 200;
inline constexpr int kKugouMaxPages = 10;

struct KugouListFiles {
  std::vector<nlohmann::json> tracks;  // raw track values, page 1 first, each page in its order
  nlohmann::json last_reply;           // the last page read (null before any)
  // False when a page after the first failed: the tracks are then only the earlier pages.
  // Callers that must see the whole list (a like check) treat that as a failure.
  bool complete = true;
};

// The user id as the cloud-list bodies carry it: a JSON number when the whole text is an
// optional "+" and digits within 64 bits, else the text.
nlohmann::json kugou_user_id_json(const std::string& user_id);

// The gateway call every cloud-list request shares: POST to the gateway host with the
// cloud-list service as "x-router", app form.
KugouGatewayCall kugou_cloudlist_call(const ApiState& state, std::string path, KugouParams params,
                                      nlohmann::json body);

// Reads every page of a list. A first page that fails is the gateway's error text; a later
// one ends the reading with complete = false.
std::expected<KugouListFiles, std::string> kugou_list_all_files(const ApiState& state, const std::string& list_id,
                                                                const std::string& user_id,
                                                                const std::string& token);

// first_kugou_number over "fsort", "sort", "position", "pos"; when 0, over "collecttime",
// "collect_time".
std::uint64_t kugou_track_sort_key(const nlohmann::json& track);

}  // namespace qb::server
