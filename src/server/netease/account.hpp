#pragma once
// The NetEase account client every NetEase route uses: a fresh client per call over the
// stored cookie file, sharing the server's HTTP connections.

#include "core/api_state.hpp"
#include "netease_account_client/account_api.hpp"

namespace qb::server {

account::AccountApi ncm(const StatePtr& state);

}  // namespace qb::server
