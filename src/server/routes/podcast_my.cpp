/*
 * Answers with the logged-in user's radios, either wrapped in one named collection or as a bare
 * list. Both handlers call my_podcasts() and test logged_in before radios, because a missing login
 * is an ordinary empty reply while a failed fetch is a 502.
 */
#include "routes/podcast_my.hpp"

#include "core/json_reply.hpp"
#include "podcasts/podcast_catalog.hpp"

namespace qb::server {

Response podcast_my(const StatePtr& state, Request&) {
  auto mine = podcasts::my_podcasts(state);
  if (!mine.logged_in) return json_response(json{{"collections", json::array()}, {"loggedIn", false}});
  if (!mine.radios)
    return json_error(502, json{{"collections", json::array()}, {"error", mine.radios.error()}, {"loggedIn", true}});
  // Taken before the next line moves the radios out, since a moved-from list no longer has a
  // reliable size.
  const std::size_t count = mine.radios->size();
  json collection{{"count", count}, {"items", std::move(*mine.radios)}, {"key", "created"}, {"name", "我的播客"}};
  return json_response(json{{"collections", json::array({std::move(collection)})}, {"loggedIn", true}});
}

Response podcast_my_items(const StatePtr& state, Request&) {
  auto mine = podcasts::my_podcasts(state);
  if (!mine.logged_in) return json_response(json{{"itemType", "radio"}, {"items", json::array()}, {"loggedIn", false}});
  if (!mine.radios) return json_error(502, json{{"error", mine.radios.error()}, {"items", json::array()}});
  return json_response(json{{"itemType", "radio"}, {"items", std::move(*mine.radios)}, {"loggedIn", true}});
}

}  // namespace qb::server
