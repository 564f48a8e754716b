#include "routes/logout.hpp"

#include "accounts/cookie_store.hpp"

namespace qb::server {

Response logout(const StatePtr& state, Request&) { return logout_provider(*state, Provider::netease); }
Response qq_logout(const StatePtr& state, Request&) { return logout_provider(*state, Provider::qq); }
Response kugou_logout(const StatePtr& state, Request&) { return logout_provider(*state, Provider::kugou); }

}  // namespace qb::server
