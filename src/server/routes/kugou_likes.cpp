/*
 * Tells which songs are in the user's Kugou liked list, and adds or removes one song there. Both
 * handlers need a user id and token and answer 401 without calling the service when either is
 * missing. The check reads the full list and looks the asked hashes up in an index of it. The
 * change sends one add or delete call and then waits for the list to show the result, which can
 * count as success even when the call's own reply did not.
 */
#include "routes/kugou_likes.hpp"

#include "core/id_list.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "kugou/cloudlist.hpp"
#include "kugou/credentials.hpp"
#include "kugou/gateway.hpp"
#include "kugou/likes.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

Response kugou_song_like_check(const StatePtr& state, Request& request) {
  const std::string* ids_text = request.param("ids");
  // "id" is read only when "ids" is absent; an empty "ids" still takes precedence.
  if (!ids_text) ids_text = request.param("id");
  const std::vector<std::string> ids = split_id_list(ids_text ? *ids_text : std::string());

  const KugouCredentials credentials = kugou_credentials(*state);
  if (credentials.user_id.empty() || credentials.token.empty())
    return json_error(401, json{{"liked", json::object()}, {"loggedIn", false}, {"provider", "kugou"}});

  auto list = kugou_list_all_files(*state, kKugouLikedListId, credentials.user_id, credentials.token);
  if (!list) return json_error(502, json{{"error", list.error()}});
  // "Not liked" can only be told from the whole list.
  if (!list->complete) return json_error(502, json{{"error", "the Kugou liked list could not be read to its end"}});

  const auto index = kugou_liked_index(std::move(list->tracks));
  json liked = json::object(), file_ids = json::object();
  for (const std::string& id : ids) {
    // Hashes are looked up in upper case but reported as the client wrote them, so "ab12" is
    // searched as "AB12" and answered under "ab12".
    auto it = index.find(text::to_upper(id));
    liked[id] = it != index.end();
    // A liked song whose record has no file id is still true in "liked" and is just left out of
    // "fileIds".
    if (it != index.end() && !it->second.is_null()) file_ids[id] = it->second;
  }
  return json_response(
      json{{"fileIds", std::move(file_ids)}, {"ids", ids}, {"liked", std::move(liked)}, {"loggedIn", true}, {"provider", "kugou"}});
}

Response kugou_song_like(const StatePtr& state, Request& request) {
  const KugouCredentials credentials = kugou_credentials(*state);
  if (credentials.user_id.empty() || credentials.token.empty())
    return json_error(401, json{{"error", "LOGIN_REQUIRED"}, {"loggedIn", false}, {"provider", "kugou"}});

  const auto read = read_json_body(request);
  if (!read) return read.error();
  const json& body = *read;
  const std::string hash = text::to_upper(body_or_query_string(body, request.query, "hash"));
  if (hash.empty()) return json_error(400, json{{"error", "MISSING_HASH"}, {"provider", "kugou"}});

  // Liking is the default. A boolean in the body wins over the query; a body value of another type
  // is ignored. In the query only the exact text "false" means unlike, so "0" still likes.
  bool like = true;
  if (const json* flag = member(body, "like"); flag && flag->is_boolean())
    like = flag->get<bool>();
  else if (const std::string* flag_text = request.param("like"))
    like = *flag_text != "false";

  // Starts out holding a null JSON value, not an error; each branch below either assigns it or
  // returns.
  std::expected<json, std::string> reply;
  if (like) {
    std::string name = body_or_query_string(body, request.query, "name");
    if (name.empty()) name = hash;
    const std::uint64_t album_id = body_or_query_u64(body, request.query, "albumId", "album_id");
    const std::uint64_t album_audio_id = body_or_query_u64(body, request.query, "albumAudioId", "album_audio_id");
    KugouParams params = {{"last_time", kugou_unix_seconds()},
                          {"last_area", "gztx"},
                          {"userid", credentials.user_id},
                          {"token", credentials.token}};
    reply = kugou_gateway(*state, kugou_cloudlist_call(*state, "/cloudlist.service/v6/add_song", std::move(params),
                                                       kugou_add_song_body(credentials.user_id, credentials.token, hash,
                                                                           name, album_id, album_audio_id)));
  } else {
    std::uint64_t file_id = body_or_query_u64(body, request.query, "fileId", "file_id");
    // Zero stands for no file id given. A client that sends the one from the check's "fileIds"
    // spares this read of the list. An incomplete list will do here, because finding the record is
    // enough; a failed read and an absent song both end in the 404 below.
    if (file_id == 0) {
      if (auto list = kugou_list_all_files(*state, kKugouLikedListId, credentials.user_id, credentials.token)) {
        if (auto record = find_kugou_track_by_hash(std::move(list->tracks), hash))
          file_id = kugou_record_file_id(*record);
      }
    }
    if (file_id == 0)
      return json_error(404, json{{"error", "LIKED_SONG_FILE_ID_NOT_FOUND"}, {"provider", "kugou"}});
    reply = kugou_gateway(*state, kugou_cloudlist_call(*state, "/v4/delete_songs", {},
                                                       kugou_delete_song_body(credentials.user_id, credentials.token,
                                                                              file_id)));
  }

  const bool ok = reply && kugou_operation_succeeded(*reply);
  // Waits even after a failed call, since the change may have taken effect although its reply was
  // lost.
  const bool converged = kugou_wait_converged(*state, credentials.user_id, credentials.token, hash, like);
  // Only a call without a reply whose change never shows is a 502. A refusal the service did
  // answer goes out below with "success" false.
  if (!reply && !converged) return json_error(502, json{{"error", reply.error()}});
  // "reconciled" marks success known from the list alone: a failed call with a converged list
  // gives "reconciled" and "success" true. An accepted call whose list has not caught up is a
  // success with "stateConverged" false.
  json answer = {{"hash", hash},
                 {"liked", like},
                 {"loggedIn", true},
                 {"provider", "kugou"},
                 {"reconciled", converged && !ok},
                 {"stateConverged", converged},
                 {"success", ok || converged}};
  return json_response(answer);
}

}  // namespace qb::server
