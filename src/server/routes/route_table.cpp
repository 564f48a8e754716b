// The route table of the local API, in registration order. GET routes answer HEAD too;
// "any" routes decide by method themselves.

#include "../router.hpp"
#include "artists.hpp"
#include "beatmap_cache.hpp"
#include "comments.hpp"
#include "discover.hpp"
#include "frontend.hpp"
#include "login_status_route.hpp"
#include "logout.hpp"
#include "netease_likes.hpp"
#include "netease_playlists.hpp"
#include "podcast_dj_beatmap.hpp"
#include "qq_playlists.hpp"
#include "search.hpp"
#include "song_url.hpp"

namespace qb::server {

Router build_router() {
  Router r;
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
  r.add("/api/user/playlists", Methods::Get, &user_playlists);
  r.add("/api/song/like/check", Methods::Get, &song_like_check);
  r.add("/api/song/like", Methods::Any, &song_like);
  r.add("/api/song/comments", Methods::Get, &song_comments);
  r.add("/api/artist/detail", Methods::Get, &artist_detail);
  r.add("/api/logout", Methods::Any, &logout);
  r.add("/api/qq/logout", Methods::Any, &qq_logout);
  r.add("/api/kugou/logout", Methods::Any, &kugou_logout);
  r.add("/", Methods::Get, &index);
  r.add("/{*path}", Methods::Get, &frontend_asset);
  return r;
}

}  // namespace qb::server
