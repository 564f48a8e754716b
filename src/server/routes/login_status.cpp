#include "routes/login_status.hpp"

#include "netease/status.hpp"

namespace qb::server {

// Neither query nor body is read.
Response login_status(const StatePtr& state, Request&) { return netease_status_value(state); }

}  // namespace qb::server
