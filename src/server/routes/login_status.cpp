/*
 * Each route picks its service's entry in the account operations and returns that entry's status
 * reply, so the services' differences stay out of the routes.
 */
#include "routes/login_status.hpp"

#include "routes/account_services.hpp"

namespace qb::server {

// Neither query nor body is read.
Response login_status(const StatePtr& state, Request&) { return account_ops(Provider::netease).status(state); }
Response qq_login_status(const StatePtr& state, Request&) { return account_ops(Provider::qq).status(state); }
Response kugou_login_status(const StatePtr& state, Request&) { return account_ops(Provider::kugou).status(state); }

}  // namespace qb::server
