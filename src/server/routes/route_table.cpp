// The route table of the local API, in registration order. GET routes answer HEAD too;
// "any" routes decide by method themselves. Rows not listed here belong to services that
// are not built yet (app version and updates, weather radio, podcasts, QQ and Kugou login
// status, Kugou, cookie import, favicon).

#include "core/router.hpp"
#include "routes/artists.hpp"
#include "routes/beatmap_cache.hpp"
#include "routes/comments.hpp"
#include "routes/discover.hpp"
#include "routes/frontend.hpp"
#include "routes/login_status.hpp"
#include "routes/logout.hpp"
#include "routes/media_proxy.hpp"
#include "routes/netease_likes.hpp"
#include "routes/netease_playlists.hpp"
#include "routes/podcast_dj_beatmap.hpp"
#include "routes/qq_playlists.hpp"
#include "routes/qr_login.hpp"
#include "routes/search.hpp"
#include "routes/song_url.hpp"
#include "routes/user_assets.hpp"
#include "routes/user_settings.hpp"

namespace qb::server {

Router build_router() {
  Router r;
  r.add("/api/user-settings", Methods::Any, &user_settings, kUserSettingsBodyLimit);
  r.add("/api/user-data/assets/{id}", Methods::Any, &user_data_assets, kUserAssetBodyLimit);
  r.add("/api/discover/home", Methods::Get, &discover_home);
  r.add("/api/beatmap/cache/status", Methods::Get, &beatmap_cache_status);
  r.add("/api/beatmap/cache", Methods::Any, &beatmap_cache);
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
  r.add("/api/playlist/create", Methods::Any, &playlist_create);
  r.add("/api/playlist/add-song", Methods::Any, &playlist_add_song);
  r.add("/api/qq/playlist/tracks", Methods::Get, &qq_playlist_tracks);
  r.add("/api/login/status", Methods::Get, &login_status);
  r.add("/api/login/qr/key", Methods::Get, &login_qr_key);
  r.add("/api/login/qr/create", Methods::Get, &login_qr_create);
  r.add("/api/login/qr/check", Methods::Get, &login_qr_check);
  r.add("/api/user/playlists", Methods::Get, &user_playlists);
  r.add("/api/song/like/check", Methods::Get, &song_like_check);
  r.add("/api/song/like", Methods::Any, &song_like);
  r.add("/api/song/comments", Methods::Get, &song_comments);
  r.add("/api/artist/detail", Methods::Get, &artist_detail);
  r.add("/api/qq/login/qr/key", Methods::Get, &qq_login_qr_key);
  r.add("/api/qq/login/qr/check", Methods::Get, &qq_login_qr_check);
  r.add("/api/logout", Methods::Any, &logout);
  r.add("/api/qq/logout", Methods::Any, &qq_logout);
  r.add("/api/kugou/logout", Methods::Any, &kugou_logout);
  r.add("/api/cover", Methods::Get, &cover);
  r.add("/api/audio", Methods::Get, &audio);
  r.add("/", Methods::Get, &index);
  r.add("/{*path}", Methods::Get, &frontend_asset);
  return r;
}

}  // namespace qb::server
