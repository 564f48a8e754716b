#include "status.hpp"

#include "../cookie_store.hpp"
#include "../json_reply.hpp"
#include "../login_status.hpp"
#include "vip_info.hpp"

namespace qb::server {

Response kugou_status_value(const StatePtr& state) {
  const std::string cookie = provider_cookie(*state, "kugou");
  json record = login_status_value_for(cookie, "kugou");
  if (record["loggedIn"] == true) record = merge_json(std::move(record), kugou_vip_info(*state, cookie));
  return json_response(record);
}

}  // namespace qb::server
