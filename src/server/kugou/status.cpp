#include "kugou/status.hpp"

#include "accounts/cookie_store.hpp"
#include "core/json_reply.hpp"
#include "accounts/login_status.hpp"
#include "kugou/vip_info.hpp"

namespace qb::server {

Response kugou_status_value(const StatePtr& state) {
  const std::string cookie = state->cookie(Provider::kugou);
  json record = login_status_value_for(cookie, Provider::kugou);
  if (record["loggedIn"] == true) record = merge_json(std::move(record), kugou_vip_info(*state, cookie));
  return json_response(record);
}

}  // namespace qb::server
