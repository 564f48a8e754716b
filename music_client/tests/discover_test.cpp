// Recommended playlists and toplists of both services.

#include <tuple>

#include "test_util.hpp"

namespace qb::music {
namespace {

using nlohmann::json;
using namespace test::fixtures;
using testing::kRequestFailed;

// The empty class gives the suite its name and takes client, the netease and qq fakes and
// requests() from the base. Each TEST_F gets a new object, so replies set in one test do not reach
// the next.
class Discover : public testing::ServicesTest {};

constexpr const char* kRecommendPath = "/api/link/page/rcmd/resource/show";
constexpr const char* kToplistPath = "/api/toplist/detail/v2";
constexpr const char* kFeedModule = "music.recommend.RecommendFeed";
constexpr const char* kFeedMethod = "get_recommend_feed";
constexpr const char* kToplistModule = "music.musicToplist.Toplist";

// Reduces a result to its ids, so one comparison checks the number, the choice and the order of
// the playlists.
std::vector<std::string> ids(const RecommendPlaylistResult& r) {
  std::vector<std::string> out;
  for (const auto& p : r.playlists) out.push_back(p.id);
  return out;
}

// Toplists are compared by name because their ids follow the position in the reply, while the
// names say which group each one came from.
std::vector<std::string> names(const ToplistListResult& r) {
  std::vector<std::string> out;
  for (const auto& t : r.toplists) out.push_back(t.name);
  return out;
}

TEST_F(Discover, NeteaseRecommendParametersAndEveryResourceInOrder) {
  // The numbers are resources per block and the ids read b<block>r<resource>. The empty middle
  // block adds nothing and does not stop the reading, so b0r2 is followed directly by b2r0.
  netease.reply(kRecommendPath, netease_recommend_reply({3, 0, 2}));
  // The last argument is 1, yet all five playlists are expected; further down, 20 is passed and 25
  // come back. The NetEase result is not cut to that number.
  auto r = client->recommend_playlists(Platform::Netease, nullptr, 0, 1);
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"b0r0", "b0r1", "b0r2", "b2r0", "b2r1"}));
  EXPECT_EQ(r->playlists[0].name, "title b0r0");
  EXPECT_EQ(r->playlists[0].cover_url, "https://p.invalid/b0r0.jpg");

  const auto params = netease.calls(kRecommendPath).at(0).params;
  std::vector<std::string> keys;
  for (auto& [k, v] : params.items()) keys.push_back(k);
  // The json object iterates its keys in byte order, so this list is sorted rather than in the
  // order of insertion. It also shows that e_r and header are sent beside the four members of this
  // request.
  EXPECT_EQ(keys, (std::vector<std::string>{"blockCodeOrderList", "cursor", "e_r", "header", "pageCode", "refresh"}));
  // The value is a string holding the text of a JSON array, not an array. Sending a real array
  // would fail here, and get<std::string>() on the next line would throw.
  EXPECT_EQ(params["blockCodeOrderList"], R"(["PAGE_RECOMMEND_SPECIAL_CLOUD_VILLAGE_PLAYLIST"])");
  EXPECT_EQ(params["blockCodeOrderList"].get<std::string>().size(), 49u);
  EXPECT_EQ(params["cursor"], 1);
  EXPECT_EQ(params["refresh"], true);
  EXPECT_EQ(params["pageCode"], "HOME_RECOMMEND_PAGE");

  netease.reply(kRecommendPath, netease_recommend_reply({25}));
  EXPECT_EQ(client->recommend_playlists(Platform::Netease, nullptr, 0, 20)->playlists.size(), 25u);
}

TEST_F(Discover, NeteaseRecommendSkipsBlocksOfAnotherShape) {
  // Damages only block 0 of a reply with blocks of two and one resources. Block 1 stays whole, so
  // b1r0 is the one id that may remain.
  auto broken = [](auto change) {
    json reply = netease_recommend_reply({2, 1});
    change(reply["data"]["blocks"][0]);
    return reply;
  };
  // A block is taken whole or not at all. The case without coverImg damages only resource 1, and
  // the numeric resourceId only resource 0, yet in both cases the other resource of block 0 is
  // dropped as well.
  for (const auto& [what, reply] : std::vector<std::pair<const char*, json>>{
           {"block without dslData", broken([](json& b) { b.erase("dslData"); })},
           {"block of another template", broken([](json& b) { b["dslData"] = json{{"template", "BANNER"}, {"items", json::array()}}; })},
           {"resource without coverImg", broken([](json& b) { b["dslData"]["blockResource"]["resources"][1].erase("coverImg"); })},
           {"numeric resourceId", broken([](json& b) { b["dslData"]["blockResource"]["resources"][0]["resourceId"] = 7; })},
           {"null block", broken([](json& b) { b = nullptr; })}}) {
    netease.reply(kRecommendPath, reply);
    auto r = client->recommend_playlists(Platform::Netease, nullptr, 0, 20);
    ASSERT_TRUE(r) << what;
    EXPECT_EQ(ids(*r), std::vector<std::string>{"b1r0"}) << what;
  }
  json no_blocks = netease_recommend_reply({1});
  // A null entry inside the list is skipped, as above, but a null in place of the list leaves
  // nothing to read and fails the call. A caller can therefore tell an unreadable reply from an
  // empty result.
  no_blocks["data"]["blocks"] = nullptr;
  for (const auto& [what, reply] : std::vector<std::pair<const char*, json>>{{"service error", netease_error(301)},
                                                                            {"null block list", no_blocks}}) {
    netease.reply(kRecommendPath, reply);
    auto r = client->recommend_playlists(Platform::Netease, nullptr, 0, 20);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().message(), kRequestFailed);
  }
}

TEST_F(Discover, QqRecommendKeepsTheFirstSixShelves) {
  // Eight shelves are offered and six are expected; the reply of four further down comes back
  // complete, so six is an upper limit and not a required number.
  qq.reply(kFeedModule, kFeedMethod, qq_recommend_entry(8));
  auto r = client->recommend_playlists(Platform::Tencent, nullptr, 0, 20);
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"shelf0", "shelf1", "shelf2", "shelf3", "shelf4", "shelf5"}));
  EXPECT_EQ(r->playlists[5].cover_url, "https://q.invalid/shelf5.jpg");
  // Compares the whole param object, so an extra or missing member fails too. v_cache and v_uniq
  // must be sent as empty arrays, not left out.
  EXPECT_EQ(qq.calls().at(0).param,
            (json{{"direction", 0}, {"page", 1}, {"v_cache", json::array()}, {"v_uniq", json::array()}, {"s_num", 0}}));

  qq.reply(kFeedModule, kFeedMethod, qq_recommend_entry(4));
  EXPECT_EQ(client->recommend_playlists(Platform::Tencent, nullptr, 0, 20)->playlists.size(), 4u);

  // Only the type of the id matters: an empty string is a valid id and its card is kept, whereas
  // the numeric id in the next test drops its shelf.
  json empty_id = qq_recommend_entry(1);
  empty_id["data"]["v_shelf"][0]["v_niche"][0]["v_card"][0]["id"] = "";
  qq.reply(kFeedModule, kFeedMethod, empty_id);
  EXPECT_EQ(ids(*client->recommend_playlists(Platform::Tencent, nullptr, 0, 20)), std::vector<std::string>{""});
}

TEST_F(Discover, QqRecommendSkipsShelvesNotHoldingExactlyOneNicheAndCard) {
  // Unlike the NetEase helper, this one hands the whole shelf list to the change, so a case can
  // choose which of the eight shelves it damages.
  auto broken = [](auto change) {
    json e = qq_recommend_entry(8);
    change(e["data"]["v_shelf"]);
    return e;
  };
  using Ids = std::vector<std::string>;
  // Unfit shelves are dropped before the cut to six. With shelf0 broken, shelf6 moves up and the
  // result still has six entries; cutting first would leave five. The first case damages shelf7,
  // beyond the cut, and shows that this neither fails the reply nor changes the result.
  for (const auto& [what, entry, expected] : std::vector<std::tuple<const char*, json, Ids>>{
           {"two niches beyond the sixth shelf", broken([](json& s) { s[7]["v_niche"].push_back(s[7]["v_niche"][0]); }),
            Ids{"shelf0", "shelf1", "shelf2", "shelf3", "shelf4", "shelf5"}},
           {"empty card list", broken([](json& s) { s[0]["v_niche"][0]["v_card"] = json::array(); }),
            Ids{"shelf1", "shelf2", "shelf3", "shelf4", "shelf5", "shelf6"}},
           {"niche as an object", broken([](json& s) { s[1]["v_niche"] = s[1]["v_niche"][0]; }),
            Ids{"shelf0", "shelf2", "shelf3", "shelf4", "shelf5", "shelf6"}},
           {"numeric card id", broken([](json& s) { s[2]["v_niche"][0]["v_card"][0]["id"] = 3; }),
            Ids{"shelf0", "shelf1", "shelf3", "shelf4", "shelf5", "shelf6"}}}) {
    qq.reply(kFeedModule, kFeedMethod, entry);
    auto r = client->recommend_playlists(Platform::Tencent, nullptr, 0, 20);
    ASSERT_TRUE(r) << what;
    EXPECT_EQ(ids(*r), expected) << what;
  }
}

// The first two groups change places and later groups stay: {a1,a2},{b1},{c1} becomes b1,a1,a2,c1.
// A single group has nothing to change with and stays as it is, no groups give an empty list and
// not an error, and an empty first group leaves just b1 and b2.
TEST_F(Discover, NeteaseToplistsMoveTheFirstGroupBehindTheSecond) {
  struct Case {
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{{{{"a1", "a2"}, {"b1"}, {"c1"}}, {"b1", "a1", "a2", "c1"}},
                                         {{{"a1", "a2"}}, {"a1", "a2"}},
                                         {{}, {}},
                                         {{{}, {"b1", "b2"}}, {"b1", "b2"}}}) {
    netease.reply(kToplistPath, netease_toplist_reply(c.groups));
    auto r = client->get_toplists(Platform::Netease, nullptr, 0, 1);
    ASSERT_TRUE(r) << r.error().detail();
    EXPECT_EQ(names(*r), c.expected);
  }
  // Ids follow the toplists: b1 was the third toplist of the reply.
  netease.reply(kToplistPath, netease_toplist_reply({{"a1", "a2"}, {"b1"}}));
  auto r = client->get_toplists(Platform::Netease, nullptr, 0, 1);
  ASSERT_TRUE(r);
  // The numeric id of the reply becomes a string. Id, cover and tracks are all checked on the
  // moved entry, because a reordering that moved only the names would still pass the loop above.
  EXPECT_EQ(r->toplists[0].id, "3");
  EXPECT_EQ(r->toplists[0].cover_url, "https://p.invalid/b1.jpg");
  ASSERT_TRUE(r->toplists[0].tracks);
  EXPECT_EQ(r->toplists[0].tracks->at(0).name, "b1 song");
  EXPECT_EQ(r->toplists[0].tracks->at(0).artist, "b1 singer");
  EXPECT_EQ(netease.calls(kToplistPath).back().params.size(), 2u);  // e_r and header only
}

TEST_F(Discover, NeteaseToplistMembers) {
  // Wraps one toplist in a single group. With no second group there is no reordering, so the
  // toplist under test is found at index 0.
  auto one = [](json toplist) { return json{{"code", 200}, {"data", json::array({{{"list", json::array({toplist})}}})}}; };
  const json base{{"id", 42}, {"name", "Hot"}};
  // Copies base and overwrites or adds the members of patch, so each case states only how it
  // differs from a toplist that has just an id and a name.
  auto with = [&](json patch) {
    json out = base;
    out.update(patch);
    return out;
  };
  // Both optionals keep "nothing given" apart from "given but empty": a missing or null member is
  // nullopt, while an empty string or array stays a present, empty value. The pairs hold the name
  // and the artist of each track.
  struct Case {
    const char* what;
    json toplist;
    std::optional<std::string> cover;
    std::optional<std::vector<std::pair<std::string, std::string>>> tracks;
  };
  const std::vector<Case> cases = {
      {"bare", base, std::nullopt, std::nullopt},
      {"null cover and tracks", with(json{{"coverUrl", nullptr}, {"tracks", nullptr}}), std::nullopt, std::nullopt},
      {"empty cover and tracks", with(json{{"coverUrl", ""}, {"tracks", json::array()}}), "",
       std::vector<std::pair<std::string, std::string>>{}},
      {"track without singer", with(json{{"tracks", json::array({{{"first", "S"}}, {{"first", "T"}, {"second", nullptr}}})}}),
       std::nullopt, std::vector<std::pair<std::string, std::string>>{{"S", ""}, {"T", ""}}},
  };
  for (const auto& c : cases) {
    netease.reply(kToplistPath, one(c.toplist));
    auto r = client->get_toplists(Platform::Netease, nullptr, 0, 1);
    ASSERT_TRUE(r) << c.what;
    ASSERT_EQ(r->toplists.size(), 1u);
    EXPECT_EQ(r->toplists[0].id, "42");
    EXPECT_EQ(r->toplists[0].cover_url, c.cover) << c.what;
    // has_value() is compared first, since nullopt and an empty track list must not count as
    // equal. This also guards the dereferences below, which run only when both sides hold a list.
    ASSERT_EQ(r->toplists[0].tracks.has_value(), c.tracks.has_value()) << c.what;
    if (c.tracks) {
      ASSERT_EQ(r->toplists[0].tracks->size(), c.tracks->size());
      for (std::size_t i = 0; i < c.tracks->size(); ++i) {
        EXPECT_EQ(r->toplists[0].tracks->at(i).name, c.tracks->at(i).first);
        EXPECT_EQ(r->toplists[0].tracks->at(i).artist, c.tracks->at(i).second);
      }
    }
  }
  // An entry that does not fit is skipped; its neighbours stay.
  for (const json& bad : {json{{"id", -1}, {"name", "x"}}, json{{"id", 1.5}, {"name", "x"}}, json{{"id", "42"}, {"name", "x"}},
                          json{{"id", 1}, {"name", "x"}, {"tracks", json::array({{{"second", "y"}}})}},
                          json{{"targetType", "H5"}, {"id", 0}, {"tracks", nullptr}, {"url", "https://h5.invalid/"}}}) {
    // The bad entry goes in front of 42, and 43 is added behind. Finding both, in this order,
    // shows that reading goes on past the bad entry. The cases show that an id must be a whole
    // number not below zero, that a track must have "first", and that an entry without a name is
    // dropped.
    json reply = one(base);
    reply["data"][0]["list"].insert(reply["data"][0]["list"].begin(), bad);
    reply["data"][0]["list"].push_back(with(json{{"id", 43}}));
    netease.reply(kToplistPath, reply);
    auto r = client->get_toplists(Platform::Netease, nullptr, 0, 1);
    ASSERT_TRUE(r) << bad.dump();
    ASSERT_EQ(r->toplists.size(), 2u) << bad.dump();
    EXPECT_EQ(r->toplists[0].id, "42");
    EXPECT_EQ(r->toplists[1].id, "43");
  }
}

TEST_F(Discover, QqToplistsInGroupOrder) {
  // Two groups are enough to show the difference from NetEase: here the first group stays in
  // front.
  json entry = qq_toplist_entry({{"a1", "a2"}, {"b1"}});
  // An empty picture address and an empty song list come out as no cover and no tracks, checked on
  // index 1 below. The NetEase conversion keeps such empty values as present.
  entry["data"]["group"][0]["toplist"][1]["headPicUrl"] = "";
  entry["data"]["group"][0]["toplist"][1]["song"] = json::array();
  qq.reply(kToplistModule, "GetAll", entry);
  auto r = client->get_toplists(Platform::Tencent, nullptr, 0, 1);
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_EQ(names(*r), (std::vector<std::string>{"a1", "a2", "b1"}));
  EXPECT_EQ(r->toplists[0].id, "1");
  EXPECT_EQ(r->toplists[0].cover_url, "https://q.invalid/a1.jpg");
  EXPECT_EQ(r->toplists[0].tracks->at(0).artist, "a1 singer");
  EXPECT_FALSE(r->toplists[1].cover_url);
  EXPECT_FALSE(r->toplists[1].tracks);
  // The method takes no arguments, but param must still be sent as an empty object.
  EXPECT_EQ(qq.calls().at(0).param, json::object());

  // A toplist of another shape is skipped; its neighbours stay.
  for (auto change : {+[](json& t) { t.erase("intro"); }, +[](json& t) { t["intro"] = nullptr; },
                      +[](json& t) { t["topId"] = "4"; }}) {
    json odd = qq_toplist_entry({{"a1", "a2"}, {"b1"}});
    // Changes a1 only, so a2 and b1 must remain. A toplist needs an intro that is present and not
    // null, although this test reads no such text from the result, and a topId that is a number:
    // the string "4" is not converted.
    change(odd["data"]["group"][0]["toplist"][0]);
    qq.reply(kToplistModule, "GetAll", odd);
    auto kept = client->get_toplists(Platform::Tencent, nullptr, 0, 1);
    ASSERT_TRUE(kept);
    EXPECT_EQ(names(*kept), (std::vector<std::string>{"a2", "b1"}));
  }
  json no_groups = qq_toplist_entry({{"a1"}});
  // Without the group member there is no list to read, so the call fails instead of returning an
  // empty result.
  no_groups["data"].erase("group");
  qq.reply(kToplistModule, "GetAll", no_groups);
  EXPECT_EQ(client->get_toplists(Platform::Tencent, nullptr, 0, 1).error().message(), kRequestFailed);
}

TEST_F(Discover, StatusIsIgnoredButBodiesMustBeOneValue) {
  // Status 500 with a complete JSON body still succeeds, and whitespace after the value is
  // allowed. The "!" in the next handler is content after the value and makes the same body fail.
  netease.on(kToplistPath, [](const test::NeteaseCall&) {
    return test::FakeResponse::json(netease_toplist_reply({{"a"}}).dump() + " \n", 500);
  });
  EXPECT_TRUE(client->get_toplists(Platform::Netease, nullptr, 0, 1));
  netease.on(kToplistPath, [](const test::NeteaseCall&) { return test::FakeResponse::json(netease_toplist_reply({{"a"}}).dump() + "!"); });
  EXPECT_EQ(client->get_toplists(Platform::Netease, nullptr, 0, 1).error().message(), kRequestFailed);
  qq.reply_raw(test::FakeResponse::text(500, "<html>Internal Server Error</html>", "text/html"));
  EXPECT_EQ(client->recommend_playlists(Platform::Tencent, nullptr, 0, 1).error().message(), kRequestFailed);
}

TEST_F(Discover, TokenChecks) {
  // A token of the other service is refused before anything is sent. The count of 0 below covers
  // the whole test so far, so the successful call has to come after it.
  const LoginToken qq_t = qq_token(), ne_t = netease_token();
  EXPECT_EQ(client->recommend_playlists(Platform::Netease, &qq_t, 0, 1).error().message(), testing::kNeteaseGotTencent);
  EXPECT_EQ(client->recommend_playlists(Platform::Tencent, &ne_t, 0, 1).error().message(), testing::kTencentGotNetease);
  EXPECT_EQ(client->get_toplists(Platform::Netease, &qq_t, 0, 1).error().message(), testing::kNeteaseGotTencent);
  EXPECT_EQ(client->get_toplists(Platform::Tencent, &ne_t, 0, 1).error().message(), testing::kTencentGotNetease);
  EXPECT_EQ(requests(), 0u);

  netease.reply(kToplistPath, netease_toplist_reply({}));
  ASSERT_TRUE(client->get_toplists(Platform::Netease, &ne_t, 0, 1));
  // Checks only the beginning of the cookie, since the desktop text follows the token. The
  // trailing "; " makes sure that the csrf value ends there.
  EXPECT_TRUE(netease.calls().at(0).request.headers.find("cookie")->starts_with("MUSIC_U=mu; __csrf=cs; "));
}

}  // namespace
}  // namespace qb::music
