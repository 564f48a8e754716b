/*
 * Resolves a song hash and a wanted quality to a playable address. The quality choice may replace
 * the hash; the cookie then supplies the user id, token, membership type and device id for a keyed
 * tracker query. An answer without an address is asked for once more when the user is logged in. A
 * tracker answer that still holds no address is a 200 with "playable" false and a reason, while a
 * failed first call is a 502.
 */
#include "routes/kugou_song_url.hpp"

#include <chrono>
#include <thread>

#include "core/cookie_map.hpp"
#include "accounts/cookie_store.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "kugou/credentials.hpp"
#include "kugou/gateway.hpp"
#include "kugou/song_url.hpp"
#include "kugou/vip_info.hpp"
#include "kugou/device.hpp"
#include "accounts/membership.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// The one retry for a logged-in user whose first answer held no address.
constexpr std::chrono::milliseconds kRetryPause{650};

constexpr std::string_view kLoginMessage = "酷狗歌曲需要登录后获取播放地址";
constexpr std::string_view kEntitlementMessage = "酷狗没有返回当前账号可播放地址，可能需要会员、购买或官方客户端权限";

}  // namespace

Response kugou_song_url(const StatePtr& state, Request& request) {
  const std::string hash = text::to_upper(request.param("hash") ? *request.param("hash") : std::string());
  if (hash.empty())
    return json_error(400, json{{"error", "Missing Kugou hash"}, {"playable", false}, {"provider", "kugou"}, {"url", ""}});

  const std::string requested = request.param("quality") ? *request.param("quality") : std::string("hires");
  // Stays null when the parameter is absent or is not valid JSON, so a malformed value does not
  // fail the request.
  json quality_hashes = nullptr;
  if (const std::string* text = request.param("qualityHashes")) {
    quality_hashes = parse_json_text(*text).value_or(json(nullptr));
  }
  const KugouResolvedQuality resolved = resolve_kugou_quality(requested, quality_hashes, hash);

  // Read once, so that membership, user id, token, device id and play cookie all come from the
  // same login even if the stored cookie changes meanwhile.
  const std::string cookie = state->cookie(Provider::kugou);
  const MembershipJson membership = kugou_vip_info(*state, cookie);

  const CookieMap cookies = parse_cookie_map(cookie);
  const std::string* user_id_value = first_cookie_value(cookies, {"userid", "user_id", "uid", "KugooID"});
  const std::string* token_value = first_cookie_value(cookies, {"token", "user_token", "access_token", "KuGoo", "t"});
  const std::string* vip_value = first_cookie_value(cookies, {"vip_type", "vipType", "viptype"});
  // "0" stands for a missing user id or token in the query. The login state below depends on the
  // user id alone, so a cookie with an id but no token counts as logged in.
  const std::string user_id = user_id_value ? *user_id_value : "0";
  const std::string token = token_value ? *token_value : "0";
  const std::uint64_t cookie_vip = vip_value ? text::parse_u64(*vip_value).value_or(0) : 0;
  // The higher of the two membership types is sent: a cookie with 1 and a membership lookup with 6
  // give 6. A cookie value that is no number counts as 0.
  const std::uint64_t request_vip = std::max(cookie_vip, json_u64(member(membership, "vipType")));
  const bool logged_in = user_id != "0";

  const std::string mid = kugou_device(cookie).mid;
  // The key is computed from the same resolved hash, mid and user id that are sent beside it; a
  // change to one of these must reach both places.
  std::vector<std::pair<std::string, std::string>> query = {
      {"cmd", "26"},
      {"hash", resolved.hash},
      {"behavior", "play"},
      {"appid", std::string(kKugouAppId)},
      {"pid", "2"},
      {"mid", mid},
      {"userid", user_id},
      {"version", std::string(kKugouClientVersion)},
      {"vipType", std::to_string(request_vip)},
      {"token", token},
      {"key", kugou_tracker_key(resolved.hash, state->settings->text("kugou_tracker_salt"), mid, user_id)}};
  if (const std::string* id = request.param("albumAudioId")) query.emplace_back("album_audio_id", *id);
  if (const std::string* id = request.param("albumId")) query.emplace_back("album_id", *id);
  const std::string url = state->settings->endpoint("kugou_tracker") + "/i/v2/?" + text::form_encode(query);
  const std::string play_cookie = kugou_play_cookie(cookie);

  auto reply = kugou_fetch_text(play_cookie, *state, url);
  if (!reply) return json_error(502, json{{"error", reply.error()}, {"playable", false}});
  std::string address = kugou_playable_url(*reply);
  // The pause blocks the calling thread. If the second call fails, the first reply is kept, so
  // "kugouCode" below can still be read from it.
  if (address.empty() && logged_in) {
    std::this_thread::sleep_for(kRetryPause);
    if (auto again = kugou_fetch_text(play_cookie, *state, url)) {
      reply = std::move(again);
      address = kugou_playable_url(*reply);
    }
  }

  const bool found = !address.empty();
  // Reason and message are empty when an address was found; otherwise a logged-in user gets
  // "paid_required" and anyone else "login_required".
  json body = {
      {"kugouCode", copy_or_null(first_member(*reply, {"error_code", "errcode", "status"}))},
      {"level", resolved.level},
      {"loggedIn", logged_in},
      {"message", found ? std::string_view() : logged_in ? kEntitlementMessage : kLoginMessage},
      {"playable", found},
      {"provider", "kugou"},
      {"reason", found ? std::string_view() : logged_in ? "paid_required" : "login_required"},
      {"requestedQuality", requested},
      {"resolvedHash", resolved.hash},
      {"trial", false},
      {"url", address},
      {"vipType", request_vip},
  };
  return json_response(merge_json(std::move(body), membership));
}

}  // namespace qb::server
