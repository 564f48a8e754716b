/*
 * Fetches a whole Kugou list page by page through the gateway and gathers the tracks in one
 * result. Each round builds a signed-in call, pulls the track array out of the reply with
 * find_array, and decides from the page's length and the reported total whether to go on. The last
 * good reply is kept beside the tracks.
 */
#include "kugou/cloudlist.hpp"

#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "songs/kugou_track.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// "/data/count", else "/data/total" (only when count is absent); 0 for anything but a
// non-negative integer.
std::uint64_t list_total(const nlohmann::json& reply) {
  // A count that is present but null or of another kind still hides the total, and the result is
  // 0.
  const nlohmann::json* total = member_path(reply, {"data", "count"});
  if (!total) total = member_path(reply, {"data", "total"});
  return non_negative_integer(total).value_or(0);
}

}  // namespace

// An id that does not read as an unsigned number stays a string.
nlohmann::json kugou_user_id_json(const std::string& user_id) {
  if (auto n = text::parse_u64(user_id)) return *n;
  return user_id;
}

KugouGatewayCall kugou_cloudlist_call(const ApiState& state, std::string path, KugouParams params,
                                      nlohmann::json body) {
  return KugouGatewayCall{"POST",          state.settings->endpoint("kugou_gateway"),
                          std::move(path), state.settings->endpoint_host("kugou_cloudlist"),
                          std::move(params), std::move(body), false};
}

std::expected<KugouListFiles, std::string> kugou_list_all_files(const ApiState& state, const std::string& list_id,
                                                                const std::string& user_id,
                                                                const std::string& token) {
  KugouListFiles out;
  out.last_reply = nullptr;
  for (int page = 1; page <= kKugouMaxPages; ++page) {
    KugouParams params = {{"listid", list_id},
                          {"page", std::to_string(page)},
                          {"pagesize", std::to_string(kKugouPageSize)},
                          {"userid", user_id},
                          {"token", token}};
    // The body repeats the paging and sign-in values of the parameters, but with page and size as
    // numbers.
    nlohmann::json body = {{"allplatform", 1}, {"area_code", 1},        {"listid", list_id},
                           {"page", page},     {"pagesize", kKugouPageSize}, {"show_cover", 1},
                           {"show_relate_goods", 0}, {"token", token}, {"type", 0},
                           {"userid", kugou_user_id_json(user_id)}};
    auto reply = kugou_gateway(state, kugou_cloudlist_call(state, "/v4/get_list_all_file", std::move(params),
                                                           std::move(body)));
    if (!reply) {
      // A failure with nothing gathered is the caller's error; a later one keeps the tracks so far
      // and marks the list incomplete.
      if (out.tracks.empty()) return std::unexpected(reply.error());
      out.complete = false;
      break;
    }
    std::vector<nlohmann::json> items = find_array(*reply, {"songs", "songlist", "list", "info", "files"});
    // Read before the reply is moved away below; the items are already copies.
    const std::uint64_t total = list_total(*reply);
    out.last_reply = std::move(*reply);
    const std::size_t got = items.size();
    for (auto& item : items) out.tracks.push_back(std::move(item));
    // A short or empty page is the last one.
    if (got < kKugouPageSize) break;
    // Spares a request when the last page is exactly full: with a total of two full pages, the
    // loop ends after the second. A total of 0 means unknown and does not stop it.
    if (total != 0 && out.tracks.size() >= total) break;
  }
  return out;
}

std::uint64_t kugou_track_sort_key(const nlohmann::json& track) {
  const std::uint64_t position = first_kugou_number(track, {"fsort", "sort", "position", "pos"});
  // Position 0 counts as no position, and the collect time stands in for it.
  return position != 0 ? position : first_kugou_number(track, {"collecttime", "collect_time"});
}

}  // namespace qb::server
