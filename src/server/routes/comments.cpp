/*
 * Fetches a song's comments from NetEase or QQ Music and turns both services' differing comment
 * objects into one shape for the page. Each handler reads its query, asks its service, finds the
 * comment list among the places where it may sit, and runs each item through that service's
 * mapper. A failed service call becomes a 502. The NetEase handler can page through the comments
 * by offset, while the QQ one asks only for the first page.
 */
#include "routes/comments.hpp"

#include "core/json_pick.hpp"
#include "core/json_reply.hpp"
#include "core/route_params.hpp"
#include "netease/account.hpp"
#include "qq/cgi.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace {

constexpr std::uint64_t kDefaultPageSize = 20;
// Must stay above zero, because song_comments divides the offset by the page size.
constexpr std::uint64_t kMinPageSize = 6;
constexpr std::uint64_t kMaxPageSize = 50;
constexpr std::uint64_t kSortByRecommendation = 2;

// Carries an empty "comments" array beside the error, so a page that reads the list finds one in a
// failure reply too.
Response comments_error(int status, std::string_view message) {
  return json_error(status, json{{"comments", json::array()}, {"error", std::string(message)}});
}

// Keeps the order of the items. A missing list or one that is not an array gives an empty array,
// not null.
json map_list(const json* list, json (*map)(const json&)) {
  json out = json::array();
  if (list && list->is_array())
    for (const auto& item : *list) out.push_back(map(item));
  return out;
}

}  // namespace

json map_ncm_comment(const json& comment) {
  const json* user = member(comment, "user");
  const json none;
  // Both choices are const lvalues, so this binds without a copy; `none` has to outlive `u`, which
  // refers to it when the comment has no user. The reply then still has a "user" object with its
  // usual keys.
  const json& u = user ? *user : none;
  return json{{"content", copy_or_null(member(comment, "content"))},
              {"id", copy_or_null(member(comment, "commentId"))},
              {"likedCount", copy_or_null(member(comment, "likedCount"))},
              {"time", copy_or_null(member(comment, "time"))},
              {"user",
               {{"avatar", copy_or_null(member(u, "avatarUrl"))},
                {"id", copy_or_null(member(u, "userId"))},
                {"nickname", copy_or_null(member(u, "nickname"))}}}};
}

// QQ comments are flat, with the user's fields beside the text, and are nested here to match the
// NetEase shape. Where two names are listed, the first is preferred.
json map_qq_comment(const json& comment) {
  return json{{"content", copy_or_null(first_member(comment, {"rootcommentcontent", "content"}))},
              {"id", copy_or_null(first_member(comment, {"commentid", "id"}))},
              {"likedCount", copy_or_null(member(comment, "praisenum"))},
              {"time", copy_or_null(member(comment, "time"))},
              {"user",
               {{"avatar", copy_or_null(first_member(comment, {"avatarurl", "avatar"}))},
                {"id", copy_or_null(first_member(comment, {"encrypt_uin", "uin"}))},
                {"nickname", copy_or_null(first_member(comment, {"nick", "nickname"}))}}}};
}

Response song_comments(const StatePtr& state, Request& request) {
  const std::uint64_t id = query_number(request, "id", 0);
  const std::uint64_t limit = query_count(request, "limit", kDefaultPageSize, kMinPageSize, kMaxPageSize);
  const std::uint64_t offset = query_number(request, "offset", 0);
  // The service is asked for whole pages, so an offset inside a page is rounded down to its start:
  // offset 45 with limit 20 gives page 3 and cursor 40.
  const std::uint64_t page = offset / limit + 1;
  const std::uint64_t cursor = (page - 1) * limit;

  auto api = netease_account(state);
  auto answer = account_reply(api.comment_new(id, account::ResourceKind::Song, limit, page, kSortByRecommendation, cursor, false));
  if (!answer) return comments_error(502, account::message(answer.error()));
  json reply = std::move(*answer);

  // Newer replies nest the page under "data"; older ones carry it at the top level.
  const json* data = member(reply, "data");
  // `node`, `list` and `total` refer into `reply`, which must stay alive and unchanged until their
  // values are copied below.
  const json& node = data ? *data : reply;
  const json* list = member(node, "comments");
  // A "data" member without a list of its own falls back to the top level. The total is searched
  // for separately in the same way, but is named "total" there.
  if (!list) list = member(reply, "comments");
  const json* total = member(node, "totalCount");
  if (!total) total = member(reply, "total");

  json comments = map_list(list, &map_ncm_comment);
  json total_value = copy_or_null(total);
  // "hot" follows the raw offset and not the page: offset 5 with limit 20 still fetches page 1 but
  // is not marked hot.
  return json_response(json{{"comments", std::move(comments)},
                            {"hot", offset == 0},
                            {"id", id},
                            {"total", std::move(total_value)}});
}

Response qq_song_comments(const StatePtr& state, Request& request) {
  // Neither name stands in for the other.
  const std::string id = query_text(request, "id");
  const std::string mid = query_text(request, "mid");
  const std::uint64_t limit = query_count(request, "limit", kDefaultPageSize, kMinPageSize, kMaxPageSize);
  // Only the id is required; an empty mid merely leaves the referer's last part empty.
  if (id.empty()) return comments_error(400, "Missing QQ song id");

  QqCgiRequest cgi;
  // The page number is fixed at 0 and the limit becomes the page size. The id is percent-encoded
  // so that an "&" in it cannot add a parameter of its own.
  cgi.url = state->settings->endpoint("qq_cgi") +
            "/base/fcgi-bin/fcg_global_comment_h5.fcg?g_tk=5381&loginUin=0&hostUin=0&format=json&inCharset=utf8"
            "&outCharset=utf-8&platform=yqq.json&needNewCode=0&cid=205360772&reqtype=2&biztype=1&topid=" +
            text::url_encode_component(id) + "&cmd=8&pagenum=0&pagesize=" + std::to_string(limit);
  cgi.referer = state->settings->endpoint("qq_web") + "/n/ryqq/songDetail/" + text::url_encode_component(mid);
  auto reply = qq_cgi_get(*state, cgi);
  if (!reply) return comments_error(502, reply.error());

  // Hot comments when the song has them; an existing hot list is never mixed with the plain one.
  const json* list = member_path(*reply, {"hot_comment", "commentlist"});
  if (!list) list = member_path(*reply, {"comment", "commentlist"});
  // The total is read from the plain "comment" part even when the hot list is returned, so it need
  // not match the length of the list.
  return json_response(json{{"comments", map_list(list, &map_qq_comment)},
                            {"hot", true},
                            {"id", id},
                            {"provider", "qq"},
                            {"total", copy_or_null(member_path(*reply, {"comment", "commenttotal"}))}});
}

}  // namespace qb::server
