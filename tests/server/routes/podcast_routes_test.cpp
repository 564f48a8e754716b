// Podcast catalogue and "my podcasts" routes through the real server, against the NetEase fake.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog_server.hpp"
#include "podcasts/podcast_records.hpp"

namespace qb::server {
namespace {

using nlohmann::json;
using test::CatalogServer;
using test::CatalogTest;
using test::FakeResponse;

constexpr const char* kSearch = "/weapi/cloudsearch/pc";
// The detail route and the programmes route both call this path, so a reply set here answers
// whichever of the two is asked next, until another reply replaces it.
constexpr const char* kPrograms = "/weapi/dj/program/byradio";
constexpr const char* kUserAudio = "/weapi/djradio/get/byuser";

// What the mapper gives for a radio with nothing readable in it: all nine keys stay in the answer,
// each as null. Expected values that differ in one member are built from it through with().
const json kAllNull = json{{"id", nullptr},      {"rid", nullptr},      {"name", nullptr},
                           {"cover", nullptr},   {"desc", nullptr},     {"djName", nullptr},
                           {"category", nullptr}, {"programCount", nullptr}, {"subCount", nullptr}};

// The base comes in by value, so a shared constant such as kAllNull stays unchanged. Members of
// extra replace those of the same name and new names are added, which also lets it put an "error"
// beside an empty list.
json with(json base, const json& extra) {
  base.update(extra);
  return base;
}

// A radio as the service sends it, with the cover and the DJ's name under the service's own keys.
// The cover follows the id, so radio(1, ...) has "p1" and radio(2, ...) has "p2", and swapped
// radios show up in a comparison.
json radio(int id, const std::string& name) {
  return json{{"id", id},          {"name", name},      {"picUrl", "p" + std::to_string(id)},
              {"desc", "d"},       {"dj", {{"nickname", "DJ"}}}, {"category", "c"},
              {"programCount", 3}, {"subCount", 9}};
}

TEST(PodcastRecords, RadioMembersTakeTheFirstPresentSource) {
  // A key that is present ends the search even when its value is null: a null "id" beside "rid" 5
  // gives null for both. "rid" takes "id" first and then "rid", but not "radioId", so {"radioId":
  // 7} fills "id" alone. A null nickname blocks "djName", while a "dj" that is plain text has no
  // nickname, so "djName" is used. Input that is no object gives nulls and no exception.
  const std::pair<json, json> cases[] = {
      {radio(1, "R"), {{"id", 1}, {"rid", 1}, {"name", "R"}, {"cover", "p1"}, {"desc", "d"}, {"djName", "DJ"},
                       {"category", "c"}, {"programCount", 3}, {"subCount", 9}}},
      {{{"id", nullptr}, {"rid", 5}}, json(kAllNull)},
      {{{"radioId", 7}}, with(kAllNull, {{"id", 7}})},
      {{{"rid", "8"}, {"radioName", "N"}, {"coverImgUrl", "i"}, {"description", "x"}, {"djName", "D2"},
        {"categoryName", "k"}, {"programNum", 4}, {"subscriberCount", 2}},
       {{"id", "8"}, {"rid", "8"}, {"name", "N"}, {"cover", "i"}, {"desc", "x"}, {"djName", "D2"},
        {"category", "k"}, {"programCount", 4}, {"subCount", 2}}},
      {{{"coverUrl", "c"}, {"coverImgUrl", "i"}, {"dj", {{"nickname", nullptr}}}, {"djName", "D"}},
       with(kAllNull, {{"cover", "c"}})},
      {{{"dj", "text"}, {"djName", "D"}}, with(kAllNull, {{"djName", "D"}})},
      {"a radio as text", kAllNull},
      {nullptr, kAllNull},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(podcasts::map_podcast_radio(in), want) << in;
}

TEST(PodcastRecords, ProgrammesBecomeSongsOfTheirMainTrack) {
  // Nearly every member has two rival sources here, to show which one wins: song id 77 against 99,
  // name "Episode" against "track", duration 3'600'123 against 1000, and cover "cv" against "al"
  // and "rp".
  const json full{{"id", 501},
                  {"mainSong", {{"id", 77}, {"name", "track"}, {"dt", 1000}, {"fee", 8}, {"al", {{"picUrl", "al"}}}}},
                  {"song", {{"id", 99}}},
                  {"name", "Episode"},
                  {"radio", {{"id", 3}, {"name", "Radio"}, {"picUrl", "rp"}}},
                  {"dj", {{"nickname", "DJ"}}},
                  {"coverUrl", "cv"},
                  {"duration", 3'600'123},
                  {"description", "about"},
                  {"createTime", 1'700'000'000'000}};
  // The id and the fee come from the main track, while name, cover and duration come from the
  // programme itself. The radio's name fills both artist and album, although a DJ is given.
  EXPECT_EQ(podcasts::map_podcast_program(full),
            (json{{"type", "podcast"}, {"source", "podcast"}, {"id", 77}, {"programId", 501}, {"radioId", 3},
                  {"name", "Episode"}, {"artist", "Radio"}, {"album", "Radio"}, {"cover", "cv"},
                  {"duration", 3'600'123}, {"fee", 8}, {"desc", "about"}, {"createTime", 1'700'000'000'000}}));

  // No main track: the song id comes from "mainSongId"; no radio: the DJ's name is the artist.
  const json bare{{"programId", 6}, {"mainSongId", 12}, {"dj", {{"nickname", "DJ"}}}, {"desc", "d"},
                  {"name", nullptr}};
  // The DJ's name stands in for the artist but not for the album, which stays null without a
  // radio. Members with no source are still listed as null.
  EXPECT_EQ(podcasts::map_podcast_program(bare),
            (json{{"type", "podcast"}, {"source", "podcast"}, {"id", 12}, {"programId", 6}, {"radioId", nullptr},
                  {"name", nullptr}, {"artist", "DJ"}, {"album", nullptr}, {"cover", nullptr},
                  {"duration", nullptr}, {"fee", nullptr}, {"desc", "d"}, {"createTime", nullptr}}));

  // "song" serves as the main track when "mainSong" is absent. The programme has no name, duration
  // or cover of its own, so they come from the track's "name", "dt" and "al.picUrl".
  const json fallbacks{{"song", {{"id", 5}, {"name", "S"}, {"dt", 250}, {"al", {{"picUrl", "al"}}}}},
                       {"radio", {{"id", 1}, {"name", nullptr}}}};
  json m = podcasts::map_podcast_program(fallbacks);
  EXPECT_EQ(m["id"], 5);
  EXPECT_EQ(m["name"], "S");
  EXPECT_EQ(m["duration"], 250);
  EXPECT_EQ(m["cover"], "al");
  EXPECT_TRUE(m["artist"].is_null());  // a present null radio name stops the search
}

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class PodcastRoutes : public CatalogTest {};

TEST_F(PodcastRoutes, HotAndSearchSendTheirParameters) {
  netease.reply(kSearch, json{{"code", 200}, {"result", {{"djRadios", {radio(1, "A"), radio(2, "B")}}}}});
  auto r = get("/api/podcast/hot?keywords=mine&limit=5");
  ASSERT_EQ(r.status, 200) << r.text;
  ASSERT_EQ(r.body["radios"].size(), 2u);
  // The second entry is compared, so the order of the service's list has to survive the mapping.
  EXPECT_EQ(r.body["radios"][1], podcasts::map_podcast_radio(radio(2, "B")));
  auto params = netease.calls(kSearch).back().params;
  // The hot route is a search for a fixed term: the caller's "keywords=mine" is dropped, while its
  // limit of 5 is passed on.
  EXPECT_EQ(params["s"], "播客 电台");
  EXPECT_EQ(params["type"], 1009);
  EXPECT_EQ(params["limit"], 5);
  EXPECT_EQ(params["offset"], 0);

  get("/api/podcast/hot");
  EXPECT_EQ(netease.calls(kSearch).back().params["limit"], 18);
  // A reply without a "result" is an empty list, not a failure. A search without keywords is still
  // sent on, with an empty term.
  netease.reply(kSearch, json{{"code", 200}});
  r = get("/api/podcast/search");
  EXPECT_EQ(r.body, (json{{"radios", json::array()}}));
  EXPECT_EQ(netease.calls(kSearch).back().params["s"], "");

  // Readable limits are held between 1 and 50, so 0 becomes 1 and 51 becomes 50. "%2B7" decodes to
  // "+7" and counts as 7. Anything unreadable gives the default of 18, and that includes -1 and 2
  // to the power of 64, which are not pulled to the nearest bound.
  const std::pair<const char*, int> limits[] = {{"0", 1},    {"51", 50}, {"%2B7", 7}, {"-1", 18},
                                                {"5x", 18},  {"", 18},   {"18446744073709551616", 18}};
  for (const auto& [limit, want] : limits) {
    get(std::string("/api/podcast/search?keywords=%20x&limit=") + limit);
    EXPECT_EQ(netease.calls(kSearch).back().params["limit"], want) << limit;
    // Keywords are decoded but not trimmed, so the leading space reaches the service.
    EXPECT_EQ(netease.calls(kSearch).back().params["s"], " x");
  }
}

TEST_F(PodcastRoutes, SearchListIsDjRadiosElseRadios) {
  // The choice between the two keys goes by presence: a null "djRadios" hides a filled "radios".
  // Equal radios are both kept, an object in place of the list counts as empty, and an error code
  // inside the service's reply still gives status 200 with no radios.
  const std::pair<json, std::size_t> cases[] = {
      {{{"result", {{"djRadios", nullptr}, {"radios", {radio(1, "A")}}}}}, 0},
      {{{"result", {{"radios", {radio(1, "A"), radio(1, "A")}}}}}, 2},
      {{{"result", {{"djRadios", {{"k", 1}}}}}}, 0},
      {{{"code", 400}, {"msg", "error"}}, 0},
  };
  for (const auto& [reply, count] : cases) {
    netease.reply(kSearch, reply);
    auto r = get("/api/podcast/search?keywords=a");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["radios"].size(), count) << reply;
  }
}

TEST_F(PodcastRoutes, DetailReadsTheTopLevelRadio) {
  // The detail route has no call of its own: it asks for a single programme of the radio and reads
  // the radio that comes beside the list.
  const json reply{{"code", 200}, {"djRadio", radio(4, "R")}, {"programs", json::array()}};
  netease.reply(kPrograms, reply);
  auto r = get("/api/podcast/detail?id=4");
  ASSERT_EQ(r.status, 200);
  // The whole body is compared, so neither the service's code nor its programmes may slip into the
  // answer.
  EXPECT_EQ(r.body, (json{{"radio", podcasts::map_podcast_radio(radio(4, "R"))}}));
  auto params = netease.calls(kPrograms).back().params;
  EXPECT_EQ(params["radioId"], 4);
  EXPECT_EQ(params["limit"], 1);
  EXPECT_EQ(params["offset"], 0);
  EXPECT_EQ(params["asc"], false);

  // Without "djRadio" the top-level "radio" is read instead.
  netease.reply(kPrograms, json{{"radio", radio(5, "S")}});
  EXPECT_EQ(get("/api/podcast/detail?id=5").body["radio"]["id"], 5);
  // A radio found only inside a programme is not looked for, so every member comes out null.
  const json inner{{"programs", {{{"radio", radio(6, "T")}}}}};
  netease.reply(kPrograms, inner);
  r = get("/api/podcast/detail?id=abc");
  EXPECT_EQ(r.body, (json{{"radio", kAllNull}})) << "the reply is never echoed";
  // An id that is no number is sent as 0; the request is made all the same.
  EXPECT_EQ(netease.calls(kPrograms).back().params["radioId"], 0);
}

TEST_F(PodcastRoutes, ProgrammesListAndLimits) {
  const json program{{"id", 1}, {"mainSong", {{"id", 2}}}, {"name", "E"}};
  netease.reply(kPrograms, json{{"programs", {program}}, {"more", true}});
  auto r = get("/api/podcast/programs?id=9");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (json{{"more", true}, {"programs", {podcasts::map_podcast_program(program)}}}));
  // 36 is the default when no limit is given. The loop below shows the bounds, 1 and 100, which
  // differ from those of the search.
  EXPECT_EQ(netease.calls(kPrograms).back().params["limit"], 36);
  EXPECT_EQ(netease.calls(kPrograms).back().params["radioId"], 9);
  for (const auto& [limit, want] : {std::pair{"0", 1}, {"250", 100}, {"100", 100}, {"%2B3", 3}}) {
    get(std::string("/api/podcast/programs?id=9&limit=") + limit);
    EXPECT_EQ(netease.calls(kPrograms).back().params["limit"], want) << limit;
  }

  // "programs" at the top is preferred to the one under "data", again by presence: an object there
  // gives an empty list although "data" holds a programme. "more" is handed on untouched, so the
  // text "x" stays text, and it is null when absent.
  const std::pair<json, json> lists[] = {
      {{{"programs", {{"a", 1}}}, {"data", {{"programs", {program}}}}}, {{"more", nullptr}, {"programs", json::array()}}},
      {{{"data", {{"programs", {program}}}}, {"more", "x"}},
       {{"more", "x"}, {"programs", {podcasts::map_podcast_program(program)}}}},
      {{{"code", 404}}, {{"more", nullptr}, {"programs", json::array()}}},
  };
  for (const auto& [reply, want] : lists) {
    netease.reply(kPrograms, reply);
    EXPECT_EQ(get("/api/podcast/programs?id=1").body, want) << reply;
  }
}

TEST_F(PodcastRoutes, AccountFailuresAnswer502WithAnEmptyList) {
  // Each route keeps its usual member in a failed answer, so a client can read it without a check:
  // an empty list, or null for the single radio.
  const std::pair<const char*, json> routes[] = {
      {"/api/podcast/hot", {{"radios", json::array()}}},
      {"/api/podcast/search?keywords=a", {{"radios", json::array()}}},
      {"/api/podcast/detail?id=1", {{"radio", nullptr}}},
      {"/api/podcast/programs?id=1", {{"programs", json::array()}}},
  };
  // A reply with status 200 whose body is not JSON, as opposed to the connection that is dropped
  // without an answer below.
  auto not_json = [](const test::NeteaseCall&) { return FakeResponse::text(200, "<html>"); };
  auto unreachable = [](const test::NeteaseCall&) { return test::dropped(); };
  for (const auto& [path, empty] : routes) {
    // Both paths get the same failure, since each route calls one of them and the loop need not
    // know which.
    netease.on(kSearch, not_json);
    netease.on(kPrograms, not_json);
    auto r = get(path);
    EXPECT_EQ(r.status, 502) << path;
    EXPECT_EQ(r.body, with(empty, {{"error", "deserialize error"}})) << path;
    EXPECT_FALSE(r.header("access-control-allow-origin"));

    netease.on(kSearch, unreachable);
    netease.on(kPrograms, unreachable);
    r = get(path);
    EXPECT_EQ(r.status, 502) << path;
    ASSERT_TRUE(r.body["error"].is_string());
    // Only the type of the text is checked and that it differs from the parse error, so the
    // wording of connection errors is free to change.
    EXPECT_NE(r.body["error"], "deserialize error");
    // The error and the empty member, and nothing else.
    EXPECT_EQ(r.body.size(), 2u);
  }
}

TEST(MyPodcasts, LoggedOutAnswersEmptyWithoutAskingForRadios) {
  CatalogServer s;
  // The account call itself succeeds; the null profile is what means logged out, so the answer is
  // 200 and not 502.
  s.netease.reply("/weapi/w/nuser/account/get", json{{"code", 200}, {"account", nullptr}, {"profile", nullptr}});
  auto my = s.get("/api/podcast/my");
  EXPECT_EQ(my.status, 200);
  EXPECT_EQ(my.body, (json{{"collections", json::array()}, {"loggedIn", false}}));
  auto items = s.get("/api/podcast/my/items?key=created");
  EXPECT_EQ(items.status, 200);
  EXPECT_EQ(items.body, (json{{"itemType", "radio"}, {"items", json::array()}, {"loggedIn", false}}));

  // A negative, fractional or text user id counts as logged out, even "42", which would read as a
  // number.
  for (json user_id : {json(-1), json(1.5), json("42")}) {
    s.netease.reply("/weapi/w/nuser/account/get", json{{"code", 200}, {"profile", {{"userId", user_id}}}});
    EXPECT_EQ(s.get("/api/podcast/my").body["loggedIn"], false) << user_id;
  }
  // Covers every request above: without a usable user id the radio list is not asked for.
  EXPECT_TRUE(s.netease.calls(kUserAudio).empty());
}

TEST(MyPodcasts, LoggedInListsTheUsersRadios) {
  CatalogServer s(test::kNeteaseSession);
  test::netease_logged_in(s.netease, 42);
  // The ids are out of order on purpose, so a sorted answer would not match.
  const json radios = {radio(3, "C"), radio(1, "A"), radio(2, "B")};
  s.netease.reply(kUserAudio, json{{"code", 200}, {"djRadios", radios}});
  json mapped = json::array();
  for (const auto& r : radios) mapped.push_back(podcasts::map_podcast_radio(r));

  auto my = s.get("/api/podcast/my");
  ASSERT_EQ(my.status, 200) << my.text;
  // "count" is the number of mapped radios, and the user's radios form the single collection
  // "created".
  EXPECT_EQ(my.body, (json{{"collections", {{{"count", 3}, {"items", mapped}, {"key", "created"}, {"name", "我的播客"}}}},
                           {"loggedIn", true}}));
  auto sent = s.netease.calls(kUserAudio).back().params;
  sent.erase("csrf_token");  // every weapi call carries it
  EXPECT_EQ(sent, (json{{"userId", 42}}));
  // Neither the other key nor the limit of 1 changes the answer: all three radios come back.
  auto items = s.get("/api/podcast/my/items?key=subscribed&limit=1");
  EXPECT_EQ(items.body, (json{{"itemType", "radio"}, {"items", mapped}, {"loggedIn", true}}));

  // A null "djRadios" hides the filled "radios" here as well, so the count is 0; once the key is
  // absent, "radios" is used.
  s.netease.reply(kUserAudio, json{{"djRadios", nullptr}, {"radios", radios}});
  EXPECT_EQ(s.get("/api/podcast/my").body["collections"][0]["count"], 0);
  s.netease.reply(kUserAudio, json{{"radios", radios}});
  EXPECT_EQ(s.get("/api/podcast/my/items").body["items"], mapped);

  s.netease.on(kUserAudio, [](const test::NeteaseCall&) { return FakeResponse::text(200, "oops"); });
  my = s.get("/api/podcast/my");
  EXPECT_EQ(my.status, 502);
  // The account was read before the radio call failed, so the collections route can still say
  // loggedIn. The items route below leaves out both loggedIn and itemType when it fails.
  EXPECT_EQ(my.body, (json{{"collections", json::array()}, {"error", "deserialize error"}, {"loggedIn", true}}));
  items = s.get("/api/podcast/my/items");
  EXPECT_EQ(items.status, 502);
  EXPECT_EQ(items.body, (json{{"error", "deserialize error"}, {"items", json::array()}}));
}

}  // namespace
}  // namespace qb::server
