/*
 * Answers the four podcast radio routes: each handler reads its query parameters, calls the
 * matching podcasts function with them and hands the result to answer(), which turns it into the
 * reply. The hot and search routes share search_with() and differ only in where the keywords come
 * from. Nothing is kept here between requests.
 */
#include "routes/podcast_catalog.hpp"

#include "core/json_reply.hpp"
#include "podcasts/podcast_catalog.hpp"
#include "core/route_params.hpp"

namespace qb::server {
namespace {

constexpr std::uint64_t kSearchLimit = 18;
constexpr std::uint64_t kSearchMaxLimit = 50;
constexpr std::uint64_t kProgramsLimit = 36;
constexpr std::uint64_t kProgramsMaxLimit = 100;

// Success, or 502 with the error and the route's list member empty.
Response answer(const podcasts::AccountResult& result, const char* list_member, json empty_list) {
  if (!result) return json_error(502, json{{"error", result.error()}, {list_member, std::move(empty_list)}});
  return json_response(*result);
}

Response search_with(const StatePtr& state, const Request& request, std::string_view keywords) {
  const std::uint64_t limit = query_count(request, "limit", kSearchLimit, 1, kSearchMaxLimit);
  return answer(podcasts::search_podcasts(state, keywords, limit), "radios", json::array());
}

}  // namespace

Response podcast_hot(const StatePtr& state, Request& request) {
  return search_with(state, request, podcasts::kHotKeywords);
}

Response podcast_search(const StatePtr& state, Request& request) {
  const std::string* keywords = request.param("keywords");
  // The view points into the request's own parameter, which outlives this call; a missing
  // parameter searches with an empty text.
  return search_with(state, request, keywords ? std::string_view(*keywords) : std::string_view());
}

Response podcast_detail(const StatePtr& state, Request& request) {
  // A missing id is passed on as 0, not refused here.
  return answer(podcasts::podcast_detail(state, query_number(request, "id", 0)), "radio", nullptr);
}

Response podcast_programs(const StatePtr& state, Request& request) {
  const std::uint64_t limit = query_count(request, "limit", kProgramsLimit, 1, kProgramsMaxLimit);
  return answer(podcasts::podcast_programs(state, query_number(request, "id", 0), limit), "programs", json::array());
}

}  // namespace qb::server
