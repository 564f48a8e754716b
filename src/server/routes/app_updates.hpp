#pragma once
// The app's version, its icon, the release check and the update jobs:
// GET "/api/app/version", GET "/favicon.ico", GET "/api/update/latest",
// any "/api/update/download" and "/api/update/patch" (both start the same installer job),
// GET "/api/update/download/status" and "/api/update/patch/status".

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

Response app_version(const StatePtr& state, Request& request);
Response favicon(const StatePtr& state, Request& request);
Response update_latest(const StatePtr& state, Request& request);
Response update_download(const StatePtr& state, Request& request);
Response update_patch(const StatePtr& state, Request& request);
Response update_status(const StatePtr& state, Request& request);

}  // namespace qb::server
