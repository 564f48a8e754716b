// The route table of the local API, in registration order. GET routes answer HEAD too;
// "any" routes decide by method themselves. A route's body limit and cost (what its body may
// take in memory while it is handled) default to 2 MiB parsed as JSON.
//
// Route files are cut by topic: a topic file holds the NetEase and QQ Music routes of that
// topic together (search, lyrics, song_url, playlists, comments, artists, likes, qr_login...);
// families only one service has live in files named after it (kugou_*, podcast_*).

#include "core/router.hpp"
#include "routes/app_updates.hpp"
#include "routes/artists.hpp"
#include "routes/beatmap_cache.hpp"
#include "routes/comments.hpp"
#include "routes/discover.hpp"
#include "routes/frontend.hpp"
#include "routes/kugou_likes.hpp"
#include "routes/kugou_login.hpp"
#include "routes/kugou_lyric.hpp"
#include "routes/kugou_playlists.hpp"
#include "routes/kugou_song_url.hpp"
#include "routes/login_cookie.hpp"
#include "routes/login_status.hpp"
#include "routes/logout.hpp"
#include "routes/lyrics.hpp"
#include "routes/media_proxy.hpp"
#include "routes/likes.hpp"
#include "routes/playlists.hpp"
#include "routes/podcast_catalog.hpp"
#include "routes/podcast_dj_beatmap.hpp"
#include "routes/podcast_my.hpp"
#include "routes/qr_login.hpp"
#include "routes/search.hpp"
#include "routes/song_url.hpp"
#include "routes/user_assets.hpp"
#include "routes/user_settings.hpp"
#include "routes/weather.hpp"

namespace qb::server {

// Builds the whole table that maps path patterns to handler functions and returns it by value;
// nothing is kept here. Each entry gives the path, the methods it takes and the handler, and some
// add a body limit and a cost. A new route needs its handler declared in one of the included
// headers and one line here with its full path, since no prefix is added.
Router build_router() {
  Router r;
  // This route and the next replace the default limit and cost with their own. Each limit is a
  // named constant, so a larger body is allowed by changing the constant, not this line.
  r.add("/api/user-settings", Methods::Any, &user_settings, kUserSettingsBodyLimit, kStoredBodyCost);
  r.add("/api/user-data/assets/{id}", Methods::Any, &user_data_assets, kUserAssetBodyLimit, kStoredBodyCost);
  r.add("/api/discover/home", Methods::Get, &discover_home);
  r.add("/api/app/version", Methods::Get, &app_version);
  r.add("/favicon.ico", Methods::Get, &favicon);
  r.add("/api/update/latest", Methods::Get, &update_latest);
  // The cost is the fifth argument, so the default limit has to be written out to reach it. The
  // same holds for the patch route and the three logout routes below.
  r.add("/api/update/download", Methods::Any, &update_download, kDefaultBodyLimit, kUnreadBodyCost);
  r.add("/api/update/download/status", Methods::Get, &update_status);
  r.add("/api/update/patch", Methods::Any, &update_patch, kDefaultBodyLimit, kUnreadBodyCost);
  // Shares its handler with the download status above, so a change to update_status() shows at
  // both paths.
  r.add("/api/update/patch/status", Methods::Get, &update_status);
  r.add("/api/weather/ip-location", Methods::Get, &weather_ip_location);
  r.add("/api/weather/radio", Methods::Get, &weather_radio);
  r.add("/api/beatmap/cache/status", Methods::Get, &beatmap_cache_status);
  // Takes any method but passes no limits, so a body sent here falls under the 2 MiB default and
  // its JSON cost.
  r.add("/api/beatmap/cache", Methods::Any, &beatmap_cache);
  r.add("/api/podcast/search", Methods::Get, &podcast_search);
  r.add("/api/podcast/hot", Methods::Get, &podcast_hot);
  r.add("/api/podcast/detail", Methods::Get, &podcast_detail);
  r.add("/api/podcast/programs", Methods::Get, &podcast_programs);
  r.add("/api/podcast/my", Methods::Get, &podcast_my);
  r.add("/api/podcast/my/items", Methods::Get, &podcast_my_items);
  // The handler writes its reply piece by piece to the request's stream when there is one, so a
  // successful reply may already be sent when it returns.
  r.add("/api/podcast/dj-beatmap", Methods::Get, &podcast_dj_beatmap);
  r.add("/api/search", Methods::Get, &search);
  r.add("/api/qq/search", Methods::Get, &qq_search);
  r.add("/api/qq/artist/detail", Methods::Get, &qq_artist_detail);
  r.add("/api/qq/song/comments", Methods::Get, &qq_song_comments);
  r.add("/api/qq/user/playlists", Methods::Get, &qq_user_playlists);
  r.add("/api/song/url", Methods::Get, &song_url);
  r.add("/api/qq/song/url", Methods::Get, &qq_song_url);
  r.add("/api/lyric", Methods::Get, &lyric);
  r.add("/api/qq/lyric", Methods::Get, &qq_lyric);
  r.add("/api/playlist/tracks", Methods::Get, &playlist_tracks);
  // Open to any method because the parameters may come from the body or the query: a GET with
  // ?name= is as good as a POST.
  r.add("/api/playlist/create", Methods::Any, &playlist_create);
  r.add("/api/playlist/add-song", Methods::Any, &playlist_add_song);
  r.add("/api/qq/playlist/tracks", Methods::Get, &qq_playlist_tracks);
  r.add("/api/login/status", Methods::Get, &login_status);
  // A NetEase QR login uses these three in order: key opens the session, create returns its
  // picture, and check is polled until it reports 803 or 800.
  r.add("/api/login/qr/key", Methods::Get, &login_qr_key);
  r.add("/api/login/qr/create", Methods::Get, &login_qr_create);
  r.add("/api/login/qr/check", Methods::Get, &login_qr_check);
  r.add("/api/user/playlists", Methods::Get, &user_playlists);
  r.add("/api/song/like/check", Methods::Get, &song_like_check);
  r.add("/api/song/like", Methods::Any, &song_like);
  r.add("/api/song/comments", Methods::Get, &song_comments);
  r.add("/api/artist/detail", Methods::Get, &artist_detail);
  r.add("/api/qq/login/status", Methods::Get, &qq_login_status);
  // Only two steps here, since the key reply already carries the picture.
  r.add("/api/qq/login/qr/key", Methods::Get, &qq_login_qr_key);
  r.add("/api/qq/login/qr/check", Methods::Get, &qq_login_qr_check);
  r.add("/api/kugou/login/status", Methods::Get, &kugou_login_status);
  r.add("/api/kugou/login/qr/key", Methods::Get, &kugou_login_qr_key);
  r.add("/api/kugou/login/qr/check", Methods::Get, &kugou_login_qr_check);
  r.add("/api/kugou/user/playlists", Methods::Get, &kugou_user_playlists);
  r.add("/api/kugou/playlist/tracks", Methods::Get, &kugou_playlist_tracks);
  r.add("/api/kugou/song/like/check", Methods::Get, &kugou_song_like_check);
  r.add("/api/kugou/song/like", Methods::Any, &kugou_song_like);
  r.add("/api/kugou/song/url", Methods::Get, &kugou_song_url);
  r.add("/api/kugou/lyric", Methods::Get, &kugou_lyric);
  r.add("/api/login/cookie", Methods::Any, &login_cookie);
  r.add("/api/qq/login/cookie", Methods::Any, &qq_login_cookie);
  r.add("/api/kugou/login/cookie", Methods::Any, &kugou_login_cookie);
  r.add("/api/logout", Methods::Any, &logout, kDefaultBodyLimit, kUnreadBodyCost);
  r.add("/api/qq/logout", Methods::Any, &qq_logout, kDefaultBodyLimit, kUnreadBodyCost);
  r.add("/api/kugou/logout", Methods::Any, &kugou_logout, kDefaultBodyLimit, kUnreadBodyCost);
  r.add("/api/cover", Methods::Get, &cover);
  r.add("/api/audio", Methods::Get, &audio);
  r.add("/", Methods::Get, &index);
  // The catch-all pattern: a path such as /api/nothing, which no entry above names, fits it as
  // well, so frontend_asset() must cope with names that are no file.
  r.add("/{*path}", Methods::Get, &frontend_asset);
  return r;
}

}  // namespace qb::server
