/*
 * Each account call follows one path: start() looks its route up by name, the call fills the
 * builder with JSON parameters and cookies, and send() gives the finished request to the single
 * ApiClient held here. The reply body comes back unparsed, so judging the status and reading the
 * JSON is left to the caller. Where a call takes extra, the order of the merges decides which
 * fields a caller may replace, because a later merge wins. Calls that pick Eapi must also set an
 * API path, or the client refuses them before sending.
 */
#include "netease_account_client/account_api.hpp"

#include <array>

#include "quillbeat/common/crypto.hpp"

namespace qb::account {
namespace {

using nlohmann::json;

// Holds the names the calls below pass to start(), in the same order. start() does not consult
// this list, so a new call has to be added here by hand and the array size raised with it; a size
// larger than the list would leave empty names at the end.
constexpr std::array<std::string_view, 15> kRouteNames = {
    "login_status", "user_audio", "dj_program",    "cloudsearch",   "playlist_detail",
    "song_detail",  "vip_info",   "artist_songs",  "comment_new",   "user_playlist",
    "likelist",     "song_url_v1", "playlist_create", "playlist_tracks", "like",
};

}  // namespace

// Gives the prefix that comment_new puts before the resource id to form a thread id: a Song with
// id 123 becomes "R_SO_4_123".
std::string_view map_resource_code(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::Song: return "R_SO_4_";
    case ResourceKind::Mv: return "R_MV_5_";
    case ResourceKind::Playlist: return "A_PL_0_";
    case ResourceKind::Album: return "R_AL_3_";
    case ResourceKind::RadioProgram: return "A_DJ_1_";
    case ResourceKind::Video: return "R_VI_62_";
    // Event leaves the switch and takes the return below it, which also gives a value outside the
    // enumeration a defined result.
    case ResourceKind::Event: break;
  }
  return "A_EV_2_";
}

// The paging defaults of the list calls. They are set first so that a later merge of extra can
// replace either one.
json limit_offset(std::uint64_t limit, std::uint64_t offset) { return json{{"limit", limit}, {"offset", offset}}; }

// A null http is not passed on, so the builder makes its own client. Building also reads the
// cookie file, so the jar is filled before the first call.
AccountApi AccountApi::create(std::filesystem::path cookie_path, std::shared_ptr<const ServiceSettings> settings,
                              std::shared_ptr<const http::Client> http) {
  ApiClientBuilder builder(std::move(cookie_path), std::move(settings));
  if (http) builder.set_http_client(std::move(http));
  return AccountApi(builder.build());
}

std::span<const std::string_view> AccountApi::route_names() { return kRouteNames; }

// A name missing from the route table ends the call with ParseUrlErr before a request exists.
// Callers that set no encryption kind rely on the Weapi default of ApiRequest.
std::expected<ApiRequestBuilder, ApiErr> AccountApi::start(std::string_view route) const {
  auto url = api_route(route, client_.settings());
  if (!url) return std::unexpected(ApiErr::ParseUrlErr);
  ApiRequestBuilder b = ApiRequestBuilder::post(std::move(*url));
  b.set_user_agent(0);
  return b;
}

// Takes the builder as an rvalue so that its request is moved out, not copied; the builder must
// not be used afterwards.
ApiResult AccountApi::send(ApiRequestBuilder&& builder) { return client_.request(std::move(builder).build()); }

ApiResult AccountApi::login_status() {
  auto b = start("login_status");
  if (!b) return std::unexpected(b.error());
  // No parameters are set, so the client starts from an empty object and adds only the csrf_token.
  return send(std::move(*b));
}

ApiResult AccountApi::user_audio(std::uint64_t user_id) {
  auto b = start("user_audio");
  if (!b) return std::unexpected(b.error());
  b->set_data(json{{"userId", user_id}});
  return send(std::move(*b));
}

ApiResult AccountApi::dj_program(std::uint64_t radio_id, const json& extra) {
  auto b = start("dj_program");
  if (!b) return std::unexpected(b.error());
  // The second merge comes last, so extra may change the paging but not radioId or asc: {"limit":
  // 5, "asc": true} gives limit 5, offset 0 and asc false.
  b->set_data(limit_offset(30, 0)).merge(extra).merge(json{{"radioId", radio_id}, {"asc", false}});
  return send(std::move(*b));
}

ApiResult AccountApi::cloudsearch(std::string_view keywords, const json& extra) {
  auto b = start("cloudsearch");
  if (!b) return std::unexpected(b.error());
  // Here extra is merged last and may replace every default, even the search text and the type.
  b->set_data(limit_offset(30, 0)).merge(json{{"s", keywords}, {"type", 1}}).merge(extra);
  return send(std::move(*b));
}

ApiResult AccountApi::playlist_detail(std::uint64_t playlist_id, const json& extra) {
  auto b = start("playlist_detail");
  if (!b) return std::unexpected(b.error());
  b->set_data(json{{"id", playlist_id}, {"n", 100000}, {"s", 8}}).merge(extra);
  return send(std::move(*b));
}

ApiResult AccountApi::song_detail(std::span<const std::uint64_t> ids) {
  auto b = start("song_detail");
  if (!b) return std::unexpected(b.error());
  json c = json::array();
  // Each element is a string holding JSON text, not an object: ids 1 and 2 give ["{\"id\":1}",
  // "{\"id\":2}"]. An empty span gives an empty array, and the call is still sent.
  for (auto id : ids) c.push_back(json{{"id", id}}.dump());
  b->set_data(json{{"c", std::move(c)}});
  return send(std::move(*b));
}

ApiResult AccountApi::vip_info(const json& user_id) {
  auto b = start("vip_info");
  if (!b) return std::unexpected(b.error());
  // The id is passed through as the JSON value it came as, so a number stays a number and a string
  // stays a string.
  b->set_data(json{{"userId", user_id}});
  return send(std::move(*b));
}

ApiResult AccountApi::artist_songs(std::uint64_t artist_id, const json& extra) {
  auto b = start("artist_songs");
  if (!b) return std::unexpected(b.error());
  b->add_cookie("os", "pc");
  b->set_data(json{{"id", artist_id},
                   {"private_cloud", true},
                   {"work_type", 1},
                   {"order", "hot"},
                   {"offset", 0},
                   {"limit", 100}})
      .merge(extra);
  return send(std::move(*b));
}

ApiResult AccountApi::comment_new(std::uint64_t resource_id, ResourceKind kind, std::uint64_t page_size,
                                  std::uint64_t page_no, std::uint64_t sort_type, std::uint64_t cursor,
                                  bool show_inner) {
  auto b = start("comment_new");
  if (!b) return std::unexpected(b.error());
  // The API path is required with Eapi, since the digest covers it. The os cookie replaces the
  // "android" default of the eapi header.
  b->set_crypto(CryptoKind::Eapi).add_cookie("os", "pc").set_api_url("/api/v2/resource/comments");
  b->set_data(json{{"pageSize", page_size},
                   {"pageNo", page_no},
                   {"sortType", sort_type},
                   {"cursor", cursor},
                   {"showInner", show_inner}})
      .insert("threadId", std::string(map_resource_code(kind)) + std::to_string(resource_id));
  return send(std::move(*b));
}

ApiResult AccountApi::user_playlist(std::uint64_t user_id, const json& extra) {
  auto b = start("user_playlist");
  if (!b) return std::unexpected(b.error());
  // includeVideo and uid are merged after extra, so a caller can change the paging but not whose
  // playlists are asked for.
  b->set_data(limit_offset(30, 0)).merge(extra).merge(json{{"includeVideo", true}, {"uid", user_id}});
  return send(std::move(*b));
}

ApiResult AccountApi::likelist(std::uint64_t user_id) {
  auto b = start("likelist");
  if (!b) return std::unexpected(b.error());
  b->set_data(json{{"uid", user_id}});
  return send(std::move(*b));
}

ApiResult AccountApi::song_url_v1(std::string_view ids, std::string_view level) {
  auto b = start("song_url_v1");
  if (!b) return std::unexpected(b.error());
  b->set_crypto(CryptoKind::Eapi).add_cookie("os", "pc").set_api_url("/api/song/enhance/player/url/v1");
  b->set_data(json{{"ids", ids}, {"level", level}, {"encodeType", "flac"}});
  // A device id for visitors; a logged-in user is known by MUSIC_U.
  if (!client_.cookie("MUSIC_U", client_.base_url())) b->add_cookie("_ntes_nuid", crypto::hex_lower(crypto::random_bytes(16)));
  return send(std::move(*b));
}

ApiResult AccountApi::playlist_create(std::string_view name, std::uint64_t privacy) {
  auto b = start("playlist_create");
  if (!b) return std::unexpected(b.error());
  b->set_data(json{{"name", name}, {"privacy", privacy}});
  return send(std::move(*b));
}

ApiResult AccountApi::playlist_tracks(std::string_view op, std::uint64_t playlist_id,
                                      std::span<const std::uint64_t> track_ids) {
  auto b = start("playlist_tracks");
  if (!b) return std::unexpected(b.error());
  b->add_cookie("os", "pc");
  json ids = json::array();
  for (auto id : track_ids) ids.push_back(id);
  // The ids go in as plain numbers, unlike the JSON strings that song_detail builds.
  b->set_data(json{{"op", op}, {"pid", playlist_id}, {"trackIds", std::move(ids)}, {"imme", true}});
  return send(std::move(*b));
}

ApiResult AccountApi::like(std::uint64_t song_id, const json& extra) {
  auto b = start("like");
  if (!b) return std::unexpected(b.error());
  const ServiceSettings& s = client_.settings();
  b->add_cookie("os", "pc").add_cookie("appver", s.text("netease_like_appver"));
  // No address configured: the header is left out rather than sent empty.
  if (const std::string& ip = s.text("netease_like_real_ip"); !ip.empty()) b->set_real_ip(ip);
  // Merging extra last lets one call serve both directions: {"like": false} replaces the default
  // true while trackId stays as set.
  b->set_data(json{{"alg", "itembased"}, {"time", 3}, {"like", true}, {"trackId", song_id}}).merge(extra);
  return send(std::move(*b));
}

}  // namespace qb::account
