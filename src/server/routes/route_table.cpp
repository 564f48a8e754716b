// The route table of the local API, in registration order. GET routes answer HEAD too;
// "any" routes decide by method themselves.

#include "../router.hpp"
#include "beatmap_cache.hpp"
#include "frontend.hpp"
#include "login_status_route.hpp"
#include "logout.hpp"
#include "media_proxy.hpp"
#include "podcast_dj_beatmap.hpp"
#include "qr_login.hpp"
#include "search.hpp"
#include "song_url.hpp"
#include "user_assets.hpp"
#include "user_settings.hpp"

namespace qb::server {

Router build_router() {
  Router r;
  r.add("/api/user-settings", Methods::Any, &user_settings, kUserSettingsBodyLimit);
  r.add("/api/user-data/assets/{id}", Methods::Any, &user_data_assets, kUserAssetBodyLimit);
  r.add("/api/beatmap/cache/status", Methods::Get, &beatmap_cache_status);
  r.add("/api/beatmap/cache", Methods::Any, &beatmap_cache);
  r.add("/api/podcast/dj-beatmap", Methods::Get, &podcast_dj_beatmap);
  r.add("/api/search", Methods::Get, &search);
  r.add("/api/qq/search", Methods::Get, &qq_search);
  r.add("/api/song/url", Methods::Get, &song_url);
  r.add("/api/qq/song/url", Methods::Get, &qq_song_url);
  r.add("/api/lyric", Methods::Get, &lyric);
  r.add("/api/qq/lyric", Methods::Get, &qq_lyric);
  r.add("/api/login/status", Methods::Get, &login_status);
  r.add("/api/login/qr/key", Methods::Get, &login_qr_key);
  r.add("/api/login/qr/create", Methods::Get, &login_qr_create);
  r.add("/api/login/qr/check", Methods::Get, &login_qr_check);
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
