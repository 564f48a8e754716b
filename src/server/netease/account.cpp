#include "netease/account.hpp"

namespace qb::server {

account::AccountApi ncm(const StatePtr& state) {
  return account::AccountApi::create(state->netease_cookie_path, state->settings, state->http_client);
}

}  // namespace qb::server
