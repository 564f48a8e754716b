#pragma once
// The Kugou account id and token, read from the stored Kugou cookie text.

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/cookie_map.hpp"
#include "state/api_state.hpp"

namespace qb::server {

struct KugouCredentials {
  std::string user_id;
  std::string token;
};

// "userid", "user_id", "uid", "KugooID" and "token", "user_token", "access_token", "KuGoo",
// "t": the first present name decides; empty when none is present.
KugouCredentials kugou_credentials_of(const CookieMap& cookies);
// The same over the stored text (copied under the read lock).
KugouCredentials kugou_credentials(const ApiState& state);

// The short cookie of the song-URL requests: "userid=" id "; token=" token "; KUGOU_API_MID=" mid.
std::string kugou_play_cookie(std::string_view cookie_text);

}  // namespace qb::server
