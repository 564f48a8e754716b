#pragma once
// The Kugou login status: the cookie-only record of the stored Kugou cookie, whose membership
// members are asked of Kugou's membership host once the cookie shows a login.

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

// Always 200 through json_response.
Response kugou_status_value(const StatePtr& state);

}  // namespace qb::server
