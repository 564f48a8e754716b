/*
 * Reports which of the given songs are among the logged-in user's NetEase likes, and likes or
 * unlikes a single song. Both handlers settle the login first, then read the request, call the
 * account client and pass its answer through reply_json, so a failed call and an unreadable answer
 * both end as a 502.
 */
#include "routes/netease_likes.hpp"

#include <set>

#include "core/id_list.hpp"
#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "core/route_params.hpp"
#include "netease/account.hpp"
#include "netease/user.hpp"

namespace qb::server {

namespace {

Response login_required() { return json_error(401, json{{"error", "LOGIN_REQUIRED"}, {"loggedIn", false}}); }

// The account call's reply as JSON, or the account client's error text.
std::expected<json, std::string_view> reply_json(const account::ApiResult& body) {
  if (!body) return std::unexpected(account::message(body.error()));
  // Parsing without exceptions gives a discarded value for malformed text, which is why the next
  // check is needed.
  json reply = json::parse(*body, nullptr, false);
  if (reply.is_discarded()) return std::unexpected(account::message(account::ApiErr::DeserializeErr));
  return reply;
}

}  // namespace

Response song_like_check(const StatePtr& state, Request& request) {
  auto user = netease_user_id(state);
  if (!user) return json_error(401, json{{"liked", json::object()}, {"loggedIn", false}});

  const std::vector<std::string> ids = split_id_list(query_text(request, "ids", "id"));
  auto reply = reply_json(ncm(state).likelist(user->id));
  if (!reply) return error_response(502, reply.error());

  // Numbers become text because the asked ids are text: 123 in the reply matches "123", while an
  // asked "0123" comes out false.
  std::set<std::string, std::less<>> liked_set;
  if (const json* list = member(*reply, "ids"); list && list->is_array())
    for (const auto& entry : *list)
      if (auto id = non_negative_integer(&entry)) liked_set.insert(std::to_string(*id));

  json liked = json::object();
  for (const auto& id : ids) liked[id] = liked_set.contains(id);
  return json_response(json{{"ids", ids}, {"liked", std::move(liked)}, {"loggedIn", true}});
}

Response song_like(const StatePtr& state, Request& request) {
  auto user = netease_user_id(state);
  if (!user) return login_required();

  const json body = read_json_body(request);
  // A body id counts only as a JSON number; otherwise the query's.
  const std::uint64_t song_id = body_or_query_number(body, request, "id").value_or(0);

  // A boolean in the body wins over the query. In the query just the exact text "false" unlikes,
  // so "0" still likes.
  bool like = true;
  if (const json* flag = member(body, "like"); flag && flag->is_boolean())
    like = flag->get<bool>();
  else if (const std::string* flag = request.param("like"))
    like = *flag != "false";

  // No song has id 0: liking "song 0" would only report a success that changed nothing.
  if (song_id == 0) return error_response(400, "Missing or invalid song id");

  auto reply = reply_json(ncm(state).like(song_id, json{{"like", like}}));
  if (!reply) return error_response(502, reply.error());
  // Must be copied out before the next statement moves the whole reply into "body".
  json code = copy_or_null(member(*reply, "code"));
  return json_response(
      json{{"body", std::move(*reply)}, {"code", std::move(code)}, {"id", song_id}, {"liked", like}, {"loggedIn", true}});
}

}  // namespace qb::server
