/*
 * Picks the Kugou account id and token out of the stored cookie text and formats them, with the
 * device mid, as the short cookie for song-URL requests.
 */
#include "kugou/credentials.hpp"

#include "kugou/device.hpp"

namespace qb::server {

KugouCredentials kugou_credentials_of(const CookieMap& cookies) {
  KugouCredentials c;
  if (const auto* id = first_cookie_value(cookies, {"userid", "user_id", "uid", "KugooID"})) c.user_id = *id;
  if (const auto* token = first_cookie_value(cookies, {"token", "user_token", "access_token", "KuGoo", "t"}))
    c.token = *token;
  return c;
}

KugouCredentials kugou_credentials(const ApiState& state) {
  return kugou_credentials_of(parse_cookie_map(state.cookie(Provider::kugou)));
}

// A text with neither a GUID nor a mid gets one derived from a freshly drawn GUID, so the result
// then changes between calls.
std::string kugou_play_cookie(std::string_view cookie_text) {
  const KugouCredentials c = kugou_credentials_of(parse_cookie_map(cookie_text));
  return "userid=" + c.user_id + "; token=" + c.token + "; KUGOU_API_MID=" + kugou_device(cookie_text).mid;
}

}  // namespace qb::server
