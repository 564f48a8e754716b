/*
 * Finds the play address of one NetEase or QQ Music song. Both handlers answer 400 without a
 * usable id, then work out the login state and the wanted quality, ask the service and shape its
 * answer. NetEase's raw JSON goes through netease_song_url_response(), which also explains a trial
 * or a missing address; the QQ Music side builds a login token from the cookies and gets a typed
 * result from the client library.
 */
#include "routes/song_url.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "core/route_params.hpp"
#include "netease/account.hpp"
#include "netease/status.hpp"
#include "qq/cookie.hpp"

namespace qb::server {
namespace {

constexpr std::array<std::string_view, 5> kNeteaseLevels = {"standard", "exhigh", "lossless", "hires", "jymaster"};

// The first present name's value; nothing when none is present.
const std::string* first_cookie(const CookieMap& cookies, std::initializer_list<std::string_view> names) {
  // The order of the names is the order of preference, and presence alone decides: a name with an
  // empty value still wins. The returned pointer refers into the map and must not outlive it.
  for (auto name : names)
    if (auto it = cookies.find(name); it != cookies.end()) return &it->second;
  return nullptr;
}

}  // namespace

// Matches the exact spelling: "lossless" gives lossless, while "Lossless", an unlisted word or no
// parameter gives hires. The returned view refers to constant text, so it stays valid after the
// request is gone.
std::string_view netease_requested_level(const std::string* quality) {
  if (quality)
    for (auto level : kNeteaseLevels)
      if (*quality == level) return level;
  return "hires";
}

json netease_song_url_response(const json& reply, const json& login, std::string_view requested_level) {
  const json* data = member(reply, "data");
  const json* entry = data && data->is_array() && !data->empty() ? &(*data)[0] : nullptr;
  const json none = nullptr;
  // A missing entry is replaced by a JSON null, so the lookups below run unchanged and end in the
  // not-playable case.
  const json& e = entry ? *entry : none;

  const json* url_value = member(e, "url");
  const std::string url = url_value && url_value->is_string() ? url_value->get<std::string>() : std::string();
  const bool playable = !url.empty();

  const json* free_trial = member(e, "freeTrialInfo");
  const json* trial_info = free_trial ? free_trial : member(e, "free_trial_info");
  const bool trial = trial_info && !trial_info->is_null();

  const json* logged_in_value = member(login, "loggedIn");
  const bool logged_in = logged_in_value && logged_in_value->is_boolean() && logged_in_value->get<bool>();
  const json* vip_level = member(login, "vipLevel");
  const bool member_of_vip = vip_level && vip_level->is_string() && vip_level->get<std::string>() != "none";

  // A trial is tested before playability: a clip with an address gives playable true, trial true
  // and reason trial_only. Without a trial, a missing address gives login_required or
  // paid_required by login state. A full song with an address leaves both texts empty.
  std::string_view reason, message;
  if (trial) {
    reason = "trial_only";
    message = !logged_in       ? "登录网易云后可尝试播放完整歌曲"
              : !member_of_vip ? "此歌曲需要网易云会员权限，当前仅能试听"
                               : "网易云仅返回试听片段，歌曲可能需要单曲、专辑购买或更高会员权限";
  } else if (!playable) {
    reason = logged_in ? "paid_required" : "login_required";
    message = logged_in ? "网易云没有返回当前账号可播放的地址，歌曲可能需要购买或存在版权限制" : "请先登录网易云后再尝试播放";
  }

  const json* level = member(e, "level");
  const json* code = member(e, "code");
  // The entry's own code is preferred; the code of the whole reply serves when the entry has none.
  if (!code) code = member(reply, "code");

  json body{{"provider", "netease"},
            {"url", playable ? json(url) : json(nullptr)},
            {"trial", trial},
            {"playable", playable},
            {"level", level && level->is_string() ? *level : json("standard")},
            {"requestedQuality", requested_level},
            {"reason", reason},
            {"message", message},
            {"code", code ? *code : json(nullptr)},
            {"freeTrialInfo", free_trial ? *free_trial : json(nullptr)}};
  return merge_json(std::move(body), login);
}

Response song_url(const StatePtr& state, Request& request) {
  const std::string* id_text = query_param(request, "id", "mid");
  const std::optional<std::uint64_t> id = id_text ? parse_number(*id_text) : std::nullopt;
  if (!id)
    return json_error(400, json{{"error", "Missing or invalid song id"}, {"playable", false}, {"provider", "netease"}});

  json login = netease_profile_status(state).value_or(json(nullptr));
  // When the profile lookup gives nothing, the state is judged from the stored cookie alone, so a
  // failed lookup does not stop the song request.
  if (login.is_null()) login = netease_cookie_status(state->cookie(Provider::netease));

  const std::string_view level = netease_requested_level(query_param(request, "quality"));

  auto api = netease_account(state);
  // The ids go out as JSON array text: id=123 becomes "[123]". Because the id was parsed to a
  // number first, only digits stand between the brackets.
  auto body = api.song_url_v1("[" + std::to_string(*id) + "]", level);
  auto failure = [](std::string_view error) {
    return json_error(502, json{{"error", error}, {"playable", false}, {"provider", "netease"}, {"url", nullptr}});
  };
  if (!body) return failure(account::message(body.error()));

  auto reply = parse_json_text(*body);
  if (!reply) return failure(account::message(account::ApiErr::DeserializeErr));
  return json_response(netease_song_url_response(*reply, login, level));
}

QqLogin qq_login_token_from_cookies(const CookieMap& cookies) {
  QqLogin login;
  auto& token = login.token;
  // Zero stands for no usable user id, and the test at the end reads it that way: id 0 or an empty
  // key means not logged in.
  token.musicid = parse_number(qq_uin(cookies)).value_or(0);
  token.musickey = qq_music_key(cookies);
  if (const std::string* v = first_cookie(cookies, {"psrf_qqrefresh_token", "wxrefresh_token"})) token.refresh_token = *v;
  if (const std::string* v = first_cookie(cookies, {"psrf_qqaccess_token", "wxskey"})) token.refresh_key = *v;
  const std::string* type = first_cookie(cookies, {"login_type", "tmeLoginType"});
  token.login_type = type ? parse_number(*type).value_or(1) : 1;
  login.logged_in = token.musicid != 0 && !token.musickey.empty();
  return login;
}

std::string_view qq_level_text(music::Quality quality) {
  switch (quality) {
    case music::Quality::Jymaster: return "master";
    case music::Quality::Sky: return "surround";
    case music::Quality::Jyeffect: return "stereo";
    case music::Quality::Hires: return "hires";
    case music::Quality::Lossless: return "lossless";
    case music::Quality::Exhigh: return "exhigh";
    case music::Quality::Standard: break;
  }
  return "standard";
}

Response qq_song_url(const StatePtr& state, Request& request) {
  const std::string id = query_text(request, "mid", "id");
  if (id.empty()) return json_error(400, json{{"error", "Missing song id"}, {"playable", false}, {"provider", "qq"}});

  const CookieMap cookies = parse_cookie_map(state->cookie(Provider::qq));
  const QqLogin login = qq_login_token_from_cookies(cookies);
  const bool playback_key_ready = !qq_playback_key(cookies).empty();

  const std::string* quality = query_param(request, "quality");
  // The quality text is first turned into a level name, then into the library's enum; a name
  // without an enum value falls back to Standard.
  const auto tier = music::quality_from_level(
                        qq_quality_level(quality ? std::optional<std::string_view>(*quality) : std::nullopt))
                        .value_or(music::Quality::Standard);

  // The library takes a pointer to the general token type, hence this named copy, which lives
  // through the call. Without a login a null pointer is passed instead.
  const music::LoginToken token = login.token;
  auto result = state->music_client->get_song_url(music::Platform::Tencent, id, tier,
                                                  login.logged_in ? &token : nullptr);
  if (!result) state->log.request_failed(request, result.error());
  if (!result)
    return json_error(502, json{{"error", result.error().message()},
                                {"loggedIn", login.logged_in},
                                {"playable", false},
                                {"provider", "qq"},
                                {"url", nullptr}});

  // An empty address is no error here, just a reply with playable false. It is tested before the
  // address is moved into the body below.
  const bool playable = !result->url.empty();
  return json_response(json{{"level", qq_level_text(result->level)},
                            {"loggedIn", login.logged_in},
                            {"playable", playable},
                            {"playbackKeyReady", playback_key_ready},
                            {"provider", "qq"},
                            {"trial", false},
                            {"url", std::move(result->url)}});
}

}  // namespace qb::server
