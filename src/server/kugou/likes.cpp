/*
 * Builds the bodies that add a song to the liked list or delete one, judges Kugou's replies and
 * finds tracks by hash. The lookups use up the raw tracks they are given: each is moved into
 * map_kugou_track and the resulting record's hash is compared without regard to case. Deleting
 * needs a file id, which kugou_record_file_id reads from such a record. kugou_wait_converged
 * rereads the list after a change until the hash has appeared or gone.
 */
#include "kugou/likes.hpp"

#include <chrono>
#include <limits>
#include <thread>

#include "core/json_pick.hpp"
#include "songs/kugou_track.hpp"
#include "kugou/cloudlist.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// An unreadable value gives nothing rather than 0, so body_or_query_u64 can still go on to the
// query while kugou_record_file_id settles for 0.
std::optional<std::uint64_t> u64_of(const nlohmann::json& value) {
  if (auto n = non_negative_integer(&value)) return n;
  if (value.is_string()) return text::parse_u64(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

nlohmann::json kugou_add_song_body(const std::string& user_id, const std::string& token, const std::string& hash,
                                   const std::string& name, std::uint64_t album_id, std::uint64_t album_audio_id) {
  nlohmann::json song = {{"album_id", album_id}, {"bitrate", 0}, {"hash", hash}, {"mixsongid", album_audio_id},
                         {"name", name},         {"number", 1},  {"size", 0},    {"sort", 0},
                         {"timelen", 0}};
  return {{"data", nlohmann::json::array({std::move(song)})},
          {"list_ver", 0},
          {"listid", 2},
          {"scene", "false;null"},
          {"slow_upload", 1},
          {"token", token},
          {"type", 0},
          {"userid", kugou_user_id_json(user_id)}};
}

nlohmann::json kugou_delete_song_body(const std::string& user_id, const std::string& token, std::uint64_t file_id) {
  // The nested braces make an array holding one object: file id 7 gives "data":[{"fileid":7}].
  return {{"data", nlohmann::json::array({{{"fileid", file_id}}})},
          {"list_ver", 0},
          {"listid", 2},
          {"token", token},
          {"type", 0},
          {"userid", kugou_user_id_json(user_id)}};
}

bool json_equals_int(const nlohmann::json& value, std::int64_t expected) {
  // is_number_integer is true for unsigned values as well, so those are excluded here and take the
  // range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>() == expected;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // The range test comes before the cast: without it, 2^64 - 1 would turn into -1 and match an
    // expected -1.
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
           static_cast<std::int64_t>(n) == expected;
  }
  if (value.is_string()) {
    auto n = text::parse_i64(value.get_ref<const std::string&>());
    return n && *n == expected;
  }
  return false;
}

bool kugou_operation_succeeded(const nlohmann::json& reply) {
  auto equals = [&](std::string_view name, std::int64_t expected) {
    const auto* value = member(reply, name);
    return value && json_equals_int(*value, expected);
  };
  // One match is enough, whatever the other names say: {"status":0,"error_code":0} counts as
  // success. A name that is absent does not match.
  return equals("status", 1) || equals("code", 0) || equals("error_code", 0) || equals("errcode", 0) ||
         equals("errno", 0);
}

std::string body_or_query_string(const nlohmann::json& body, const QueryMap& query, const std::string& key) {
  if (const auto* value = member(body, key); value && value->is_string()) {
    std::string_view trimmed = text::trim(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (auto it = query.find(key); it != query.end()) return it->second;
  return {};
}

std::uint64_t body_or_query_u64(const nlohmann::json& body, const QueryMap& query, const std::string& key,
                                const std::string& second_key) {
  // Presence, not readability, picks the member. With key "a", second key "b", body
  // {"a":"x","b":5} and query a=7, the answer is 7: "b" is not consulted because "a" exists.
  const nlohmann::json* value = member(body, key);
  if (!value) value = member(body, second_key);
  if (value) {
    if (auto n = u64_of(*value)) return *n;
  }
  if (auto it = query.find(key); it != query.end()) return text::parse_u64(it->second).value_or(0);
  return 0;
}

std::unordered_map<std::string, nlohmann::json> kugou_liked_index(std::vector<nlohmann::json> tracks) {
  std::unordered_map<std::string, nlohmann::json> index;
  for (auto& track : tracks) {
    nlohmann::json record = map_kugou_track(std::move(track));
    const auto* hash = member(record, "hash");
    if (!hash || !hash->is_string()) continue;
    std::string key = text::to_upper(hash->get_ref<const std::string&>());
    // Without this skip, tracks with an empty hash would all share one entry under the empty key.
    if (key.empty()) continue;
    index[std::move(key)] = copy_or_null(member(record, "fileId"));
  }
  return index;
}

// Only the record's hash is upper-cased here, so the argument must be upper-case already; one with
// lower-case letters matches nothing. The result is the mapped record, not the raw track.
std::optional<nlohmann::json> find_kugou_track_by_hash(std::vector<nlohmann::json> tracks,
                                                       const std::string& upper_hash) {
  for (auto& track : tracks) {
    nlohmann::json record = map_kugou_track(std::move(track));
    const auto* hash = member(record, "hash");
    if (hash && hash->is_string() && text::to_upper(hash->get_ref<const std::string&>()) == upper_hash)
      return record;
  }
  return std::nullopt;
}

bool kugou_tracks_contain_hash(std::vector<nlohmann::json> tracks, const std::string& upper_hash) {
  for (auto& track : tracks) {
    nlohmann::json record = map_kugou_track(std::move(track));
    const auto* hash = member(record, "hash");
    // iequals compares without building an upper-cased copy for each track, and so accepts the
    // argument in either case.
    if (hash && hash->is_string() && text::iequals(hash->get_ref<const std::string&>(), upper_hash)) return true;
  }
  return false;
}

// 0 stands for "no usable id", so a caller has to check for it before building a delete body.
std::uint64_t kugou_record_file_id(const nlohmann::json& record) {
  const auto* value = member(record, "fileId");
  return value ? u64_of(*value).value_or(0) : 0;
}

bool kugou_wait_converged(const ApiState& state, const std::string& user_id, const std::string& token,
                          const std::string& upper_hash, bool wanted) {
  const auto& step = state.settings->numbers("kugou_like_poll_ms");
  const std::int64_t step_ms = step.empty() ? 300 : step.front();
  for (int attempt = 1; attempt <= kKugouConvergeAttempts; ++attempt) {
    // The first read happens at once and there is no pause after the last. With the default step
    // of 300 the pauses are 300, 600, 900 and 1200 ms, so a call can block its thread for 3
    // seconds on top of five list reads.
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds((attempt - 1) * step_ms));
    auto list = kugou_list_all_files(state, kKugouLikedListId, user_id, token);
    if (!list) continue;
    // Absence can only be told from the whole list.
    if (!wanted && !list->complete) continue;
    // Presence may be told from a partial list, since a hit on an earlier page is proof enough; a
    // miss there only leads to another attempt.
    if (kugou_tracks_contain_hash(std::move(list->tracks), upper_hash) == wanted) return true;
  }
  // Means the wanted state was not seen within the attempts, not that Kugou refused the change.
  return false;
}

}  // namespace qb::server
