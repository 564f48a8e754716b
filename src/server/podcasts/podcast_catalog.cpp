/*
 * Turns NetEase account calls into the page's podcast answers. A reply goes through parse_reply,
 * which yields JSON or an error text; the caller then picks the list or radio out of it, trying a
 * second place when the first is absent, and has it mapped to page records. The picked pointers
 * lead into the parsed body, so the mapping has to happen while that body is alive.
 */
#include "podcasts/podcast_catalog.hpp"

#include "core/json_pick.hpp"
#include "netease/account.hpp"
#include "netease/user.hpp"
#include "podcasts/podcast_records.hpp"

namespace qb::server::podcasts {
namespace {

using json = nlohmann::json;

AccountResult parse_reply(const account::ApiResult& reply) {
  auto body = account_reply(reply);
  if (!body) return std::unexpected(std::string(account::message(body.error())));
  return std::move(*body);
}


}  // namespace

AccountResult search_podcasts(const StatePtr& state, std::string_view keywords, std::uint64_t limit) {
  auto body = parse_reply(netease_account(state).cloudsearch(keywords, json{{"type", 1009}, {"limit", limit}, {"offset", 0}}));
  if (!body) return std::unexpected(body.error());
  const json* list = at_pointer(*body, "/result/djRadios");
  if (!list) list = at_pointer(*body, "/result/radios");
  return json{{"radios", map_radios(list)}};
}

AccountResult podcast_detail(const StatePtr& state, std::uint64_t radio_id) {
  // One programme is enough, because only the radio record that comes with the reply is used.
  auto body = parse_reply(netease_account(state).dj_program(radio_id, json{{"limit", 1}, {"offset", 0}}));
  if (!body) return std::unexpected(body.error());
  const json* radio = member(*body, "djRadio");
  if (!radio) radio = member(*body, "radio");
  // Without a radio in the reply a null is mapped, which gives a record whose members are all null
  // rather than an error.
  json mapped = map_podcast_radio(radio ? *radio : json(nullptr));
  return json{{"radio", std::move(mapped)}};
}

AccountResult podcast_programs(const StatePtr& state, std::uint64_t radio_id, std::uint64_t limit) {
  auto body = parse_reply(netease_account(state).dj_program(radio_id, json{{"limit", limit}, {"offset", 0}}));
  if (!body) return std::unexpected(body.error());
  const json* list = member(*body, "programs");
  if (!list) list = at_pointer(*body, "/data/programs");
  const json* more = member(*body, "more");
  return json{{"more", more ? *more : json(nullptr)}, {"programs", map_programs(list)}};
}

MyPodcasts my_podcasts(const StatePtr& state) {
  auto user = netease_user_id(state);
  if (!user) return {};
  MyPodcasts out;
  // Set before the second call, so when user_audio fails the login still shows and `radios` holds
  // the error text.
  out.logged_in = true;
  auto body = parse_reply(netease_account(state).user_audio(user->id));
  if (!body) {
    out.radios = std::unexpected(body.error());
    return out;
  }
  const json* list = member(*body, "djRadios");
  if (!list) list = member(*body, "radios");
  out.radios = map_radios(list);
  return out;
}

}  // namespace qb::server::podcasts
