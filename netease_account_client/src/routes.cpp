#include "netease_account_client/routes.hpp"

#include <algorithm>
#include <array>

namespace qb::account {
namespace {

constexpr std::string_view kWeb = "netease_web";
constexpr std::string_view kApi = "netease_api";
constexpr std::string_view kApi3 = "netease_api3";

// Only routes whose address is known are carried; the prefix of each path is a starting point
// that rewrite_api_url adjusts to the call's encryption kind.
constexpr std::array kRoutes = {
    // The calls this system makes.
    ApiRoute{"login_status", kWeb, "/weapi/w/nuser/account/get"},
    ApiRoute{"user_audio", kWeb, "/weapi/djradio/get/byuser"},
    ApiRoute{"dj_program", kWeb, "/weapi/dj/program/byradio"},
    ApiRoute{"cloudsearch", kWeb, "/api/cloudsearch/pc"},
    ApiRoute{"playlist_detail", kWeb, "/api/v6/playlist/detail"},
    ApiRoute{"song_detail", kWeb, "/api/v3/song/detail"},
    ApiRoute{"vip_info", kWeb, "/weapi/music-vip-membership/client/vip/info"},
    ApiRoute{"artist_songs", kWeb, "/api/v1/artist/songs"},
    ApiRoute{"comment_new", kWeb, "/api/v2/resource/comments"},
    ApiRoute{"user_playlist", kWeb, "/api/user/playlist"},
    ApiRoute{"likelist", kWeb, "/weapi/song/like/get"},
    ApiRoute{"song_url_v1", kApi3, "/eapi/song/enhance/player/url/v1"},
    ApiRoute{"playlist_create", kWeb, "/api/playlist/create"},
    ApiRoute{"playlist_tracks", kWeb, "/api/playlist/manipulate/tracks"},
    ApiRoute{"like", kWeb, "/api/radio/like"},
    // Interface host.
    ApiRoute{"mv_first", kApi, "/weapi/mv/first"},
    ApiRoute{"mv_all", kApi, "/api/mv/all"},
    ApiRoute{"mv_exclusive_rcmd", kApi, "/api/mv/exclusive/rcmd"},
    ApiRoute{"cloud", kApi, "/api/cloud/upload/check"},
    // Second interface host.
    ApiRoute{"countries_code_list", kApi3, "/eapi/lbs/countries/v1"},
    ApiRoute{"playlist_tags_update", kApi3, "/eapi/playlist/tags/update"},
    ApiRoute{"search_default", kApi3, "/eapi/search/defaultkeyword/get"},
    ApiRoute{"playlist_desc_update", kApi3, "/eapi/playlist/desc/update"},
    ApiRoute{"playlist_name_update", kApi3, "/eapi/playlist/update/name"},
    ApiRoute{"song_url", kApi3, "/eapi/song/enhance/player/url"},
    ApiRoute{"top_list", kApi3, "/api/playlist/v4/detail"},
    // Web host, outside the API prefixes. The placeholders are kept literally.
    ApiRoute{"yunbei_expense", kWeb, "/store/api/point/expense"},
    ApiRoute{"yunbei_receipt", kWeb, "/store/api/point/receipt"},
    ApiRoute{"login_qr_create", kWeb, "/login?codekey=${query.key}"},
    ApiRoute{"related_playlist", kWeb, "/playlist?id=${query.id}"},
};

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces every match of /\w*api/ (leftmost, greedy): within a run of word characters the
// match runs from the run's start to the end of its last "api".
std::string replace_api_runs(std::string_view s, std::string_view with) {
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_word(s[i])) {
      out += s[i++];
      continue;
    }
    std::size_t end = i;
    while (end < s.size() && is_word(s[end])) ++end;
    const std::string_view run = s.substr(i, end - i);
    const auto last = run.rfind("api");
    if (last == std::string_view::npos) {
      out.append(run);
    } else {
      out.append(with);
      out.append(run.substr(last + 3));
    }
    i = end;
  }
  return out;
}

}  // namespace

std::span<const ApiRoute> api_routes() { return kRoutes; }

const ApiRoute* find_api_route(std::string_view name) {
  auto it = std::find_if(kRoutes.begin(), kRoutes.end(), [&](const ApiRoute& r) { return r.name == name; });
  return it == kRoutes.end() ? nullptr : &*it;
}

std::optional<std::string> api_route(std::string_view name, const ServiceSettings& settings) {
  const ApiRoute* r = find_api_route(name);
  if (!r) return std::nullopt;
  return settings.endpoint(r->role) + std::string(r->path);
}

std::string linux_forward_url(const ServiceSettings& settings) {
  return settings.endpoint("netease_web") + "/api/linux/forward";
}

std::string rewrite_api_url(std::string_view url, CryptoKind kind, const ServiceSettings& settings) {
  if (kind == CryptoKind::Linuxapi) return linux_forward_url(settings);
  // Only the part after the authority: a configured host may well hold "api".
  std::size_t rest = 0;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    rest = url.find_first_of("/?#", scheme + 3);
    if (rest == std::string_view::npos) rest = url.size();
  }
  std::string out(url.substr(0, rest));
  out += replace_api_runs(url.substr(rest), kind == CryptoKind::Weapi ? "weapi" : "eapi");
  return out;
}

}  // namespace qb::account
