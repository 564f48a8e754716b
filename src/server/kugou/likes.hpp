#pragma once
// The user's Kugou liked list (cloud list 2): the add and delete bodies, Kugou's success test,
// the hash look-ups over the listed tracks and the wait until the list shows a change.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

inline constexpr const char* kKugouLikedListId = "2";
inline constexpr int kKugouConvergeAttempts = 5;

nlohmann::json kugou_add_song_body(const std::string& user_id, const std::string& token, const std::string& hash,
                                   const std::string& name, std::uint64_t album_id, std::uint64_t album_audio_id);
nlohmann::json kugou_delete_song_body(const std::string& user_id, const std::string& token, std::uint64_t file_id);

// A JSON integer within the signed range equal to `expected`, or a text of an optional sign and
// digits (nothing trimmed) of that value.
bool json_equals_int(const nlohmann::json& value, std::int64_t expected);
// "status" 1, or "code", "error_code", "errcode" or "errno" 0.
bool kugou_operation_succeeded(const nlohmann::json& reply);

// The body member as trimmed non-blank text, else the query value untrimmed, else empty.
std::string body_or_query_string(const nlohmann::json& body, const QueryMap& query, const std::string& key);
// The body member `key` (or `second_key` only when `key` is absent) as an unsigned number;
// a member of another kind is passed over to the query value of `key`; 0 when nothing reads.
std::uint64_t body_or_query_u64(const nlohmann::json& body, const QueryMap& query, const std::string& key,
                                const std::string& second_key);

// Upper-cased hash -> the record's "fileId" (null when it has none); a later record replaces
// an earlier one of the same hash.
std::unordered_map<std::string, nlohmann::json> kugou_liked_index(std::vector<nlohmann::json> tracks);
// The first mapped record whose upper-cased "hash" equals `upper_hash`.
std::optional<nlohmann::json> find_kugou_track_by_hash(std::vector<nlohmann::json> tracks,
                                                       const std::string& upper_hash);
bool kugou_tracks_contain_hash(std::vector<nlohmann::json> tracks, const std::string& upper_hash);
// The file id of a mapped record: a non-negative integer, or a "+"digits text; else 0.
std::uint64_t kugou_record_file_id(const nlohmann::json& record);

// Reads the liked list up to five times, pausing step, 2 step, 3 step, 4 step between the
// reads, until it shows the wanted state. A failed read counts as not converged; so does a
// read that ended early when the wanted state is "absent".
bool kugou_wait_converged(const ApiState& state, const std::string& user_id, const std::string& token,
                          const std::string& upper_hash, bool wanted);

}  // namespace qb::server
