/*
 * Checks and changes the liked songs of the logged-in NetEase user. Both routes look up the user
 * first and answer without calling the like service when there is none; a failed service call
 * gives 502. The check fetches the user's like list and compares the requested ids with it, while
 * the change sends a single song id and flag.
 */
#include "routes/likes.hpp"

#include <set>

#include "core/id_list.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "core/route_params.hpp"
#include "netease/account.hpp"
#include "netease/user.hpp"

namespace qb::server {

namespace {


}  // namespace

Response song_like_check(const StatePtr& state, Request& request) {
  auto user = netease_user_id(state);
  if (!user) return json_error(401, json{{"liked", json::object()}, {"loggedIn", false}});

  const std::vector<std::string> ids = split_id_list(query_text(request, "ids", "id"));
  auto reply = account_reply(netease_account(state).likelist(user->id));
  if (!reply) return error_response(502, account::message(reply.error()));

  // Numeric ids from the list are stored as decimal text, because the requested ids are strings;
  // entries that are not non-negative integers are skipped.
  std::set<std::string, std::less<>> liked_set;
  if (const json* list = member(*reply, "ids"); list && list->is_array())
    for (const auto& entry : *list)
      if (auto id = non_negative_integer(&entry)) liked_set.insert(std::to_string(*id));

  json liked = json::object();
  // With ids 1 and 2 and a like list of [2], "liked" becomes {"1": false, "2": true}.
  for (const auto& id : ids) liked[id] = liked_set.contains(id);
  return json_response(json{{"ids", ids}, {"liked", std::move(liked)}, {"loggedIn", true}});
}

Response song_like(const StatePtr& state, Request& request) {
  auto user = netease_user_id(state);
  if (!user) return login_required();

  const auto read = read_json_body(request);
  if (!read) return read.error();
  const json& body = *read;
  // A body id counts only as a JSON number; otherwise the query's.
  const std::uint64_t song_id = body_or_query_number(body, request, "id").value_or(0);

  // Liking is the default. A boolean in the body wins over the query, where only the exact text
  // "false" unlikes; "0" still likes.
  bool like = true;
  if (const json* flag = member(body, "like"); flag && flag->is_boolean())
    like = flag->get<bool>();
  else if (const std::string* flag = request.param("like"))
    like = *flag != "false";

  // No song has id 0: liking "song 0" would only report a success that changed nothing.
  if (song_id == 0) return error_response(400, "Missing or invalid song id");

  auto reply = account_reply(netease_account(state).like(song_id, json{{"like", like}}));
  if (!reply) return error_response(502, account::message(reply.error()));
  json code = copy_or_null(member(*reply, "code"));
  return json_response(
      json{{"code", std::move(code)}, {"id", song_id}, {"liked", like}, {"loggedIn", true}});
}

}  // namespace qb::server
