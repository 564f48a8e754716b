// Song search on both services: parameters, paging, has_more and the strict reply shapes.

#include <atomic>
#include <set>
#include <thread>

#include "client/paging.hpp"
#include "platform/tencent/signed_request.hpp"
#include "test_util.hpp"

namespace qb::music {
namespace {

using nlohmann::json;
using namespace test::fixtures;
using testing::kRequestFailed;

// Takes both service fakes, the client and the request counter from the shared fixture.
class Search : public testing::ServicesTest {};

constexpr const char* kNeteasePath = "/api/cloudsearch/pc";
constexpr const char* kQqModule = "music.search.SearchCgiService";
constexpr const char* kQqMethod = "DoSearchForQQMusicDesktop";
// The largest offset or count, used to show where page arithmetic would otherwise wrap around.
constexpr std::uint64_t kMax = UINT64_MAX;

TEST_F(Search, NeteaseSendsTheKeywordAsGivenAndConvertsSongsInOrder) {
  // The ids run 2, 1 so that any sorting would show. The total of 2 lies within the first page of
  // 30, hence no further page.
  netease.reply(kNeteasePath, netease_search_reply({netease_song(2, "Two", {{7, "A"}, {3, "B"}}), netease_song(1, "One")}, 2));
  auto r = client->search_songs(Platform::Netease, " 晴天 ", 0, 30);
  ASSERT_TRUE(r) << r.error().detail();
  ASSERT_EQ(r->songs.size(), 2u);
  EXPECT_EQ(r->songs[0].id, "2");
  EXPECT_EQ(r->songs[0].artists.size(), 2u);
  // The service sends ids as numbers; the results carry them as text.
  EXPECT_EQ(r->songs[0].artists[1].id, "3");
  EXPECT_EQ(r->songs[1].name, "One");
  EXPECT_FALSE(r->has_more);

  const auto params = netease.calls(kNeteasePath).at(0).params;
  // The surrounding spaces are sent along. Blanks matter only for the check that refuses a keyword
  // made of nothing else.
  EXPECT_EQ(params["s"], " 晴天 ");
  EXPECT_EQ(params["type"], 1);
  EXPECT_EQ(params["limit"], 30);
  EXPECT_EQ(params["offset"], 0);
  EXPECT_EQ(params["total"], true);
  EXPECT_EQ(params.size(), 7u);  // with e_r and header
}

TEST_F(Search, NeteaseHasMoreComparesTheCountWithTheEndOfThePage) {
  // There is more when count lies beyond offset + limit: 31 > 0 + 30, but not 30 > 30. Without
  // saturation, kMax - 5 + 10 would wrap to 4, and kMax + kMax to kMax - 1; the count of kMax
  // would then look larger and promise a page that cannot exist.
  struct Case {
    std::uint64_t offset, limit, count;
    bool more;
  };
  for (const auto& c : std::vector<Case>{{0, 30, 31, true},
                                         {0, 30, 30, false},
                                         {30, 30, 61, true},
                                         {kMax - 5, 10, kMax, false},  // offset + limit saturates
                                         {kMax, kMax, kMax, false}}) {
    netease.reply(kNeteasePath, netease_search_reply({}, c.count));
    auto r = client->search_songs(Platform::Netease, "a", c.offset, c.limit);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->has_more, c.more) << c.offset << "+" << c.limit << " of " << c.count;
  }
}

TEST_F(Search, NeteaseReplyShapes) {
  // A raw reply body and its outcome. Bodies are kept as text because some, such as trailing
  // characters, cannot be expressed as a json value. The field more is read only when ok is true.
  struct Case {
    const char* what;
    std::string body;
    bool ok;
    bool more;
  };
  // All cases ask for offset 0 and limit 2, so a count of 3 or 5 means more and 0 does not. The
  // count may come under either key but not under both. The service's own "more" flag never
  // decides the result, yet a value of the wrong type still fails the reply.
  const std::vector<Case> cases = {
      {"count under total", R"({"result":{"songs":[],"total":5}})", true, true},
      {"count under both keys", R"({"result":{"songs":[],"total":5,"songCount":5}})", false, false},
      {"more null", R"({"result":{"songs":[],"songCount":0,"more":null}})", true, false},
      {"more true does not count", R"({"result":{"songs":[],"songCount":0,"more":true}})", true, false},
      {"more as text", R"({"result":{"songs":[],"songCount":0,"more":"yes"}})", false, false},
      {"negative count", R"({"result":{"songs":[],"songCount":-1}})", false, false},
      // Searches without hits, as the service sends them.
      {"no songs member", R"({"result":{"songCount":3}})", true, true},
      {"no songs and a zero count", R"({"result":{"songCount":0},"code":200})", true, false},
      {"empty result", R"({"result":{},"code":200})", true, false},
      {"null songs and count", R"({"result":{"songs":null,"songCount":null}})", true, false},
      {"songs as an object", R"({"result":{"songs":{},"songCount":0}})", false, false},
      {"no result", R"({"code":200})", false, false},
      {"trailing text", R"({"result":{"songs":[],"songCount":3}} x)", false, false},
      {"trailing white space", "{\"result\":{\"songs\":[],\"songCount\":3}} \r\n", true, true},
      {"a bad song fails the page", R"({"result":{"songs":[{"id":1,"name":"x","ar":[]}],"songCount":3}})", false, false},
  };
  for (const auto& c : cases) {
    // Capturing c by reference is fine because the search runs within the same round, and the next
    // round installs a new handler.
    netease.on(kNeteasePath, [&](const test::NeteaseCall&) { return test::FakeResponse::json(c.body); });
    auto r = client->search_songs(Platform::Netease, "a", 0, 2);
    ASSERT_EQ(r.has_value(), c.ok) << c.what;
    if (r) {
      EXPECT_EQ(r->has_more, c.more) << c.what;
    } else {
      EXPECT_EQ(r.error().message(), kRequestFailed) << c.what;
    }
  }
}

TEST_F(Search, QqPageNumberAndParameters) {
  // Set once; it answers each search in the loop below.
  qq.reply(kQqModule, kQqMethod, qq_search_entry({}, 0));
  struct Case {
    std::uint64_t offset, limit, page;
  };
  // The page is offset / limit + 1, rounded down: 60 / 30 + 1 = 3, and 45 / 30 + 1 = 2. A limit of
  // 0 gives page 1 instead of a division by zero. Offset kMax with limit 1 stays at kMax, where
  // adding 1 would wrap to 0; kMax - 1 reaches kMax exactly.
  const std::vector<Case> cases = {{0, 30, 1}, {60, 30, 3}, {45, 30, 2}, {5, 0, 1}, {kMax, 1, kMax}, {kMax - 1, 1, kMax}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(client->search_songs(Platform::Tencent, " abc ", cases[i].offset, cases[i].limit));
    // Index i fits only while each search makes exactly one request.
    const auto param = qq.calls(kQqModule, kQqMethod).at(i).param;
    EXPECT_EQ(param["page_num"], cases[i].page) << i;
    EXPECT_EQ(param["num_per_page"], cases[i].limit) << i;
    EXPECT_EQ(param["query"], " abc ");
    EXPECT_EQ(param["grp"], 0);
    EXPECT_EQ(param["search_type"], 0);
    ASSERT_TRUE(param["searchid"].is_string());
    const std::string id = param["searchid"];
    EXPECT_TRUE(id.size() == 17 || id.size() == 18) << id;
    // Exactly the six fields checked above, so an added parameter fails here.
    EXPECT_EQ(param.size(), 6u);
  }
}

TEST_F(Search, QqConvertsSongsAndReadsNextPage) {
  // The final 2 is the next page number. It alone makes has_more true, whatever the number of
  // songs.
  qq.reply(kQqModule, kQqMethod, qq_search_entry({qq_song("m1", "S1", {{"s1", "A"}}, "al1", "Alb", "P1"), qq_song("m2", "S2")}, 2));
  auto r = client->search_songs(Platform::Tencent, "x", 0, 2);
  ASSERT_TRUE(r) << r.error().detail();
  EXPECT_TRUE(r->has_more);
  ASSERT_EQ(r->songs.size(), 2u);
  EXPECT_EQ(r->songs[0].id, "m1");
  EXPECT_EQ(r->songs[0].cover_url, client->core().qq_image_base + "/music/photo_new/T002R300x300M000P1.jpg");
  EXPECT_EQ(r->songs[1].id, "m2");

  // Both -1 and 0 mean that there is no next page, and an empty list of songs is a valid answer.
  for (std::int64_t next : {-1, 0}) {
    qq.reply(kQqModule, kQqMethod, qq_search_entry({}, next));
    auto page = client->search_songs(Platform::Tencent, "x", 0, 2);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->has_more) << next;
    EXPECT_TRUE(page->songs.empty());
  }
}

TEST_F(Search, QqDroppedListsMayBeMissingButMustBeWellFormed) {
  // Builds a fresh valid reply for each use and lets the caller alter its body in place, so one
  // case cannot affect another.
  auto changed = [](auto change) {
    json e = qq_search_entry({qq_song("m1", "S")}, 1);
    change(e["data"]["body"]);
    return e;
  };
  // A body holding only the songs is a whole answer.
  qq.reply(kQqModule, kQqMethod, changed([](json& b) {
    b.erase("singer");
    b.erase("album");
    b.erase("songlist");
  }));
  auto only_songs = client->search_songs(Platform::Tencent, "x", 0, 2);
  ASSERT_TRUE(only_songs) << only_songs.error().detail();
  ASSERT_EQ(only_songs->songs.size(), 1u);
  EXPECT_EQ(only_songs->songs[0].id, "m1");
  EXPECT_TRUE(only_songs->has_more);

  // Singers and playlists do not appear in the results, but they are still decoded when present,
  // so a wrong type in them fails the whole reply. The song list itself may not be missing.
  const std::vector<std::pair<const char*, json>> broken = {
      {"playlist id as number", changed([](json& b) { b["songlist"]["list"][0]["dissid"] = 5; })},
      {"singer list as text", changed([](json& b) { b["singer"] = "x"; })},
      {"song list missing", changed([](json& b) { b.erase("song"); })},
      {"nextpage as text", [] { json e = qq_search_entry({}, 1); e["data"]["meta"]["nextpage"] = "2"; return e; }()},
  };
  for (const auto& [what, entry] : broken) {
    qq.reply(kQqModule, kQqMethod, entry);
    auto r = client->search_songs(Platform::Tencent, "x", 0, 2);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().message(), kRequestFailed) << what;
  }
}

TEST_F(Search, QqEntryCodeIsTheServiceRefusing) {
  // One QQ reply entry and the message expected from it.
  struct Case {
    const char* what;
    json entry;
    std::string error;  // empty: the search succeeds
  };
  // Holds a song as well as a refusal code, to show that the code wins and the song is not
  // returned.
  json refused_with_data = qq_search_entry({qq_song("m1", "S")}, 1);
  refused_with_data["code"] = 2001;
  json code_as_text = qq_search_entry({}, 0);
  code_as_text["code"] = "0";
  const std::vector<Case> cases = {
      {"bare refusal", qq_error_entry(2001), "the service refused the search (code 2001)"},
      {"negative code", qq_error_entry(-1), "the service refused the search (code -1)"},
      {"refusal beside data", refused_with_data, "the service refused the search (code 2001)"},
      {"code 0", qq_search_entry({}, 0), ""},
      // A code of another type is left to the reply's decoding, which ignores it.
      {"code as text", code_as_text, ""},
  };
  for (const auto& c : cases) {
    qq.reply(kQqModule, kQqMethod, c.entry);
    auto r = client->search_songs(Platform::Tencent, "x", 0, 2);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      // A refusal has a kind of its own, so callers can tell it from a reply that could not be
      // read.
      EXPECT_EQ(r.error().kind(), MusicClientError::Kind::ServiceRefused) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
}

TEST_F(Search, ChecksComeBeforeAnyRequest) {
  // A token of each service, so that each can be handed to the wrong platform.
  const LoginToken qq_t = qq_token(), ne_t = netease_token();
  for (auto platform : {Platform::Netease, Platform::Tencent}) {
    EXPECT_EQ(client->search_songs(platform, std::nullopt, 0, 1).error().message(), "missing required search keyword");
    // On NetEase this call has two faults, a blank keyword and a QQ token. The message shows that
    // the keyword is checked first.
    EXPECT_EQ(client->search_songs(platform, "  ", 0, 1, &qq_t).error().message(), "missing required search keyword");
  }
  EXPECT_EQ(client->search_songs(Platform::Netease, "a", 0, 1, &qq_t).error().message(), testing::kNeteaseGotTencent);
  EXPECT_EQ(client->search_songs(Platform::Tencent, "a", 0, 1, &ne_t).error().message(), testing::kTencentGotNetease);
  // Every call above must have been stopped before anything was sent to either fake.
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Search, TokensMakeLoggedInRequests) {
  netease.reply(kNeteasePath, netease_search_reply({}, 0));
  qq.reply(kQqModule, kQqMethod, qq_search_entry({}, 0));
  const LoginToken qq_t = qq_token(), ne_t = netease_token();
  ASSERT_TRUE(client->search_songs(Platform::Netease, "a", 0, 1, &ne_t));
  ASSERT_TRUE(client->search_songs(Platform::Tencent, "a", 0, 1, &qq_t));
  // Only the start of the cookie is compared, since more fields follow the token's own.
  EXPECT_TRUE(netease.calls().at(0).request.headers.find("cookie")->starts_with("MUSIC_U=mu; __csrf=cs; os=pc;"));
  EXPECT_EQ(qq.calls().at(0).comm["uin"], "2233");
}

TEST_F(Search, CallsRunSideBySide) {
  // The replies are set before any thread starts; from then on the threads only send searches.
  netease.reply(kNeteasePath, netease_search_reply({netease_song(1, "One")}, 1));
  qq.reply(kQqModule, kQqMethod, qq_search_entry({qq_song("m", "One")}, 0));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      // Even threads ask NetEase and odd ones QQ: 6 threads with 5 searches each make the 30
      // expected below.
      for (int k = 0; k < 5; ++k) {
        auto r = client->search_songs(i % 2 ? Platform::Tencent : Platform::Netease, "a", 0, 1);
        if (r && r->songs.size() == 1) ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 30);
  // The 15 QQ searches must all carry the same guid, so it belongs to the client and is not drawn
  // anew for each call or thread.
  std::set<std::string> guids;
  for (const auto& call : qq.calls()) guids.insert(call.comm["guid"].get<std::string>());
  EXPECT_EQ(guids.size(), 1u);
}

TEST(SearchId, LayoutOfTheId) {
  // 2^54 + 0 + (ms since midnight): the smallest id of a day.
  EXPECT_EQ(tencent::search_id_from(1, 0, 86'400'000ULL * 19000), "18014398509481984");
  // The largest id of a day. The middle part at its maximum, 4'194'304 << 32, equals 2^54 and
  // carries into the top part, so the sum is (21 << 54) + 86'399'999, the upper bound used below.
  EXPECT_EQ(tencent::search_id_from(20, 4'194'304, 86'400'000ULL * 19000 + 86'399'999),
            std::to_string((20ULL << 54) + (4'194'304ULL << 32) + 86'399'999ULL));
  // The id depends on chance and on the clock, so many samples are held against the limits instead
  // of one fixed value.
  for (int i = 0; i < 200; ++i) {
    const std::string id = tencent::get_search_id();
    ASSERT_TRUE(id.size() == 17 || id.size() == 18) << id;
    const auto n = std::stoull(id);
    EXPECT_GE(n >> 54, 1u);
    EXPECT_LE(n, (21ULL << 54) + 86'399'999ULL);
    // The other two parts are shifted by at least 32 bits, so the low 32 bits hold just the
    // milliseconds since midnight, which stay below 86'400'000.
    EXPECT_LT(n & 0xFFFFFFFFULL, 86'400'000ULL);
  }
}

TEST(Paging, Saturates) {
  // Plain addition would wrap to 9 here, and a caller would take the end of the page for a
  // position near the start.
  EXPECT_EQ(detail::fetched_count(kMax - 10, 20), kMax);
  EXPECT_EQ(detail::fetched_count(3, 4), 7u);
  EXPECT_EQ(detail::qq_page_number(kMax, 1), kMax);
  EXPECT_EQ(detail::qq_page_number(0, 0), 1u);
}

}  // namespace
}  // namespace qb::music
