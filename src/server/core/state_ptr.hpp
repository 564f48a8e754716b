#pragma once
// The handle every handler gets. Only declared here: the transport passes it along and never
// looks inside, so core/ stays below the stores that ApiState (state/api_state.hpp) holds.

#include <memory>

namespace qb::server {

struct ApiState;
using StatePtr = std::shared_ptr<ApiState>;

}  // namespace qb::server
