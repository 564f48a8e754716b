/*
 * Handles storing, fetching and removing a single media asset, picked by the id in the request
 * path. The id is checked first, then the HTTP method chooses the operation, and the outcome
 * reported by the asset store becomes the status code. Nothing is kept here between requests: the
 * operations share only the assets directory from the server's paths.
 */
#include "routes/user_assets.hpp"

#include <string>

#include "core/json_reply.hpp"
#include "storage/asset_store.hpp"

namespace qb::server {

namespace {

Response store(const ApiState& state, const Request& request, const std::string& id) {
  if (request.body_too_large) return Response::text(413, "length limit exceeded");
  const std::string* given = request.param("mime");
  const std::string mime = given ? *given : std::string(kDefaultAssetMime);
  if (!store_user_asset(state.paths.user_assets_dir, id, request.body, mime)) return Response::empty(500);
  return json_response(json{{"ok", true}, {"id", id}, {"size", request.body.size()}});
}

Response fetch(const ApiState& state, const std::string& id) {
  StoredAsset asset = fetch_user_asset(state.paths.user_assets_dir, id);
  // Both failures return inside the switch, so the bytes are moved out only for Ok. A damaged
  // asset gets 500, which the page can tell from the 404 of a missing one.
  switch (asset.status) {
    case StoredAsset::Status::Missing:
      return Response::empty(404);
    case StoredAsset::Status::ChecksumMismatch:
      return Response::text(500, "ASSET_CHECKSUM_MISMATCH");
    case StoredAsset::Status::Ok:
      break;
  }
  Response r;
  r.status = 200;
  r.body = std::move(asset.bytes);
  r.headers.add("Content-Type", std::move(asset.content_type));
  return r;
}

}  // namespace

Response user_data_assets(const StatePtr& state, Request& request) {
  const std::string& id = request.path_param;
  // Tested before the method, so an invalid id gets 400 even with a method that would otherwise
  // get 405.
  if (!is_valid_asset_id(id)) return Response::text(400, "INVALID_ASSET_ID");
  const std::string& method = request.method;
  if (method == "POST" || method == "PUT") return store(*state, request, id);
  if (method == "GET") return fetch(*state, id);
  if (method == "DELETE") {
    if (!remove_user_asset(state->paths.user_assets_dir, id)) return Response::empty(500);
    return json_response(json{{"ok", true}});
  }
  return Response::empty(405);
}

}  // namespace qb::server
