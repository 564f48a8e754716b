/*
 * Gives an ApiErr value a fixed text that says nothing of the call that failed.
 */
#include "netease_account_client/api_error.hpp"

namespace qb::account {

std::string_view message(ApiErr e) {
  switch (e) {
    case ApiErr::HttpErr: return "libcurl error";
    case ApiErr::DeserializeErr: return "deserialize error";
    case ApiErr::ParseUrlErr: return "parse url error";
    case ApiErr::ReadCookieErr: return "read cookie error";
    case ApiErr::WriteCookieErr: return "write cookie error";
    case ApiErr::ReplyTooLarge: return "reply too large";
  }
  // Reached by a value without a case above, for instance one produced by a cast.
  return "libcurl error";
}

}  // namespace qb::account
