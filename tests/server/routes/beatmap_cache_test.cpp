/*
 * Drives the beatmap cache through its HTTP routes and checks the files it leaves in the beatmaps
 * folder of the server's data directory. A store sanitises the key into a file name and writes
 * just the map there; a lookup sanitises its own key the same way, so different keys can meet in
 * one entry. Small helpers share the sending, the folder path and the parsing. The HTTP tests
 * start servers of their own, and several rely on the folder staying absent until a store succeeds
 * or the status route is asked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "beatmap/cache_key.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::test {
namespace {

using nlohmann::json;

// Parses without exceptions, so a body that is not JSON fails the check and shows its text instead
// of ending the test with a throw.
json body_of(const http::Response& r) {
  json j = json::parse(r.body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.body;
  return j;
}

// The result holds an error when no response came back, so callers test it before reading the
// status. A refusal by the server is still a response.
std::expected<http::Response, http::Error> store(const TestServer& server, const std::string& body) {
  http::Headers h;
  h.add("Content-Type", "application/json");
  return server.request("POST", "/api/beatmap/cache", body, h);
}

std::filesystem::path folder(const TestServer& server) { return server.data_dir() / "beatmaps"; }

TEST(SanitizeCacheKey, KeepsAsciiLettersDigitsUnderscoreAndHyphen) {
  // Other characters are dropped, not replaced, and the length limit of 160 applies to what
  // remains. The key with 100 colons and 200 letters shows the order: filtering first leaves 160
  // letters, while cutting first would leave only 60.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"song:1234", "song1234"},
      {"local:9f2c-77ab:dj", "local9f2c-77abdj"},
      {"kugou:A_b-9/..\\x", "kugouA_b-9x"},
      {"\xe5\x91\xa8\xe6\x9d\xb0\xe4\xbc\xa6", ""},
      {"qq:\xe6\x99\xb4\xe5\xa4\xa9 001", "qq001"},
      {std::string(200, 'a'), std::string(160, 'a')},
      {std::string(100, ':') + std::string(200, 'b'), std::string(160, 'b')},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(server::sanitize_cache_key(c.in), c.out) << c.in;
}

TEST(BeatmapCache, StoredMapIsFoundUnderEveryKeyWithTheSameSanitisedForm) {
  TestServer server;
  // The key song:1:23 becomes song123. The mode, provider, title and artist are accepted but do
  // not appear in the file or in a later lookup.
  auto stored = store(server, R"({"key":"song:1:23","mode":"qv","provider":"netease","title":"t","artist":"a",
                                  "map":{"v":1,"beats":[[0.5,1,2]],"a":"\u6674"}})");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  EXPECT_EQ(stored->headers.find("cache-control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(body_of(*stored), (json{{"ok", true}, {"enabled", true}, {"mode", "disk"}, {"key", "song123"},
                                    {"dir", folder(server).string()}}));
  // The file holds the map alone, compact, members in key order.
  EXPECT_EQ(read_file(folder(server) / "song123.json"), "{\"a\":\"\xe6\x99\xb4\",\"beats\":[[0.5,1,2]],\"v\":1}");

  // The decoded key is song12:3, which differs from the stored key but also becomes song123. The
  // extra t parameter has no effect on the answer.
  auto hit = server.get("/api/beatmap/cache?key=song12%3A3&t=1700000000000");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->status, 200);
  EXPECT_EQ(body_of(*hit), (json{{"ok", true},
                                 {"hit", true},
                                 {"enabled", true},
                                 {"mode", "disk"},
                                 {"key", "song123"},
                                 {"map", {{"v", 1}, {"beats", {{0.5, 1, 2}}}, {"a", "\xe6\x99\xb4"}}},
                                 {"dir", folder(server).string()}}));
}

TEST(BeatmapCache, AnyValueButNullIsStoredAndComesBackUnchanged) {
  TestServer server;
  // Values such as false, 0, an empty text or an empty list would be lost if the store tested the
  // map for being non-empty rather than non-null. The key stays the same, so each round also
  // replaces the entry before it.
  for (const char* map : {"false", "0", "\"\"", "[]", "{}", "-1.5e-7", "{\"z\":{\"b\":null,\"a\":[{}]}}"}) {
    auto r = store(server, std::string(R"({"key":"local:abc:dj","map":)") + map + "}");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << map;
    auto hit = server.get("/api/beatmap/cache?key=local:abc:dj");
    ASSERT_TRUE(hit);
    EXPECT_EQ(body_of(*hit)["map"], json::parse(map)) << map;
  }
}

TEST(BeatmapCache, LaterStoreReplacesTheEntryAndLongKeysShareTheirFirst160Characters) {
  TestServer server;
  // The prefix alone fills the 160 characters, so the endings first, second and third are all cut
  // off and the three keys name one file.
  const std::string prefix(160, 'k');
  ASSERT_EQ(store(server, R"({"key":")" + prefix + R"(first","map":1})")->status, 200);
  auto second = store(server, R"({"key":")" + prefix + R"(second","map":2})");
  ASSERT_EQ(second->status, 200);
  EXPECT_EQ(body_of(*second)["key"], prefix);
  auto hit = server.get("/api/beatmap/cache?key=" + prefix + "third");
  // The key ending in third was never stored; it finds the map stored last.
  EXPECT_EQ(body_of(*hit)["map"], 2);
  // One entry file, and no temporary file left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder(server))) {
    ++files;
    EXPECT_EQ(entry.path().filename(), prefix + ".json");
  }
  EXPECT_EQ(files, 1);
}

TEST(BeatmapCache, StoreRefusesPayloadsWithoutUsableKeyOrMap) {
  TestServer server;
  // The map alone is 2,100,000 characters. A body that is too large gets the same 400 and error
  // text as a malformed one.
  const std::string too_large = R"({"key":"song:1","map":")" + std::string(2'100'000, 'x') + "\"}";
  // The key "::" is a text but has nothing left after sanitising, and the number 12 is not
  // converted to one. A null map is treated like an absent map, and an object inside an array is
  // not unpacked.
  for (const std::string& body : {std::string(R"({"map":{}})"), std::string(R"({"key":"::","map":{}})"),
                                  std::string(R"({"key":12,"map":{}})"), std::string(R"({"key":"song:1","map":null})"),
                                  std::string(R"({"key":"song:1"})"), std::string("not json"),
                                  std::string(R"([{"key":"song:1","map":{}}])"), std::string(), too_large}) {
    auto r = store(server, body);
    ASSERT_TRUE(r);
    // The message shows only the start of the body, since the last one is about two megabytes.
    EXPECT_EQ(r->status, 400) << body.substr(0, 60);
    EXPECT_EQ(body_of(*r), (json{{"ok", false}, {"error", "INVALID_CACHE_PAYLOAD"}}));
    EXPECT_FALSE(r->headers.find("cache-control"));
  }
  // Refused payloads are turned away before the folder is created.
  EXPECT_FALSE(std::filesystem::exists(folder(server)));
}

TEST(BeatmapCache, LookupWithoutKeyIsRefusedAndAMissDoesNotCreateTheFolder) {
  TestServer server;
  // An absent key, an empty one and one that sanitises to nothing get the same answer; %3A%3A
  // decodes to two colons.
  for (const char* target : {"/api/beatmap/cache", "/api/beatmap/cache?key=", "/api/beatmap/cache?key=%3A%3A"}) {
    auto r = server.get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << target;
    EXPECT_EQ(body_of(*r), (json{{"ok", false}, {"error", "MISSING_CACHE_KEY"}}));
  }
  // A miss is a normal 200 answer. It says hit false and has no map member, so a missing entry
  // cannot be confused with a stored value.
  auto miss = server.get("/api/beatmap/cache?key=qq:0039MnYb0qxYhV");
  ASSERT_TRUE(miss);
  EXPECT_EQ(miss->status, 200);
  EXPECT_EQ(body_of(*miss), (json{{"ok", true},
                                  {"hit", false},
                                  {"enabled", true},
                                  {"mode", "disk"},
                                  {"key", "qq0039MnYb0qxYhV"},
                                  {"dir", folder(server).string()}}));
  EXPECT_FALSE(std::filesystem::exists(folder(server)));

  // An entry path that is not a readable file (here a folder) is a miss too, not a parse error.
  std::filesystem::create_directories(folder(server) / "song1.json");
  auto folder_entry = server.get("/api/beatmap/cache?key=song:1");
  ASSERT_TRUE(folder_entry);
  EXPECT_EQ(folder_entry->status, 200);
  EXPECT_EQ(body_of(*folder_entry)["hit"], false);
}

TEST(BeatmapCache, EntryTextIsOneJsonValueWithOnlyWhitespaceAfterIt) {
  TestServer server;
  // The entries are written directly to disk, since a store would not produce such text. The
  // folder has to be made first because no store has created it.
  std::filesystem::create_directories(folder(server));
  write_file(folder(server) / "spaced.json", "{\"a\":1} \n\t\r\n");
  write_file(folder(server) / "trailing.json", "{\"a\":1} x");
  write_file(folder(server) / "empty.json", "");
  auto spaced = server.get("/api/beatmap/cache?key=spaced");
  EXPECT_EQ(spaced->status, 200);
  EXPECT_EQ(body_of(*spaced)["map"], (json{{"a", 1}}));
  // Leftover text and an empty file are both errors, unlike a missing file, which is a miss.
  for (const char* key : {"trailing", "empty"}) {
    auto r = server.get(std::string("/api/beatmap/cache?key=") + key);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << key;
    json j = body_of(*r);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["hit"], false);
    EXPECT_FALSE(j["error"].get<std::string>().empty());
    // Just ok, hit and error are present; the key, folder and mode of a normal answer are left
    // out.
    EXPECT_EQ(j.size(), 3u);
  }
}

TEST(BeatmapCache, OtherMethodsGetABare405) {
  TestServer server;
  for (const char* method : {"HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    std::optional<std::string> body;
    // HEAD is sent without a body. The others carry a valid payload, so the method is the sole
    // reason for the refusal.
    if (std::string_view(method) != "HEAD") body = R"({"key":"song:1","map":1})";
    auto r = server.request(method, "/api/beatmap/cache?key=song:1", body);
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 405) << method;
    EXPECT_TRUE(r->body.empty()) << method;
  }
  // A PUT or PATCH with a storable payload must not write anything.
  EXPECT_FALSE(std::filesystem::exists(folder(server)));
}

// The payload is one that would be stored without the foreign Origin header, so the 403 comes from
// the origin alone and nothing reaches the disk.
TEST(BeatmapCache, StoreFromAnotherOriginIsRefused) {
  TestServer server;
  http::Headers h;
  h.add("Origin", "http://evil.example");
  auto r = server.request("POST", "/api/beatmap/cache", std::string(R"({"key":"song:1","map":1})"), h);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_FALSE(std::filesystem::exists(folder(server)));
}

TEST(BeatmapCacheStatus, CreatesTheFolderOrReportsMemoryOnly) {
  // Asking for the status has a side effect: it creates the folder, where a failed lookup does
  // not. The answer therefore tells whether storing can work.
  TestServer usable;
  auto ok = usable.get("/api/beatmap/cache/status?t=1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(body_of(*ok), (json{{"ok", true}, {"enabled", true}, {"mode", "disk"}, {"dir", folder(usable).string()},
                                {"reason", nullptr}}));
  EXPECT_TRUE(std::filesystem::is_directory(folder(usable)));

  // A file where the folder should be: nothing can be stored.
  TestServer blocked(ServiceSettings(), [](const std::filesystem::path& data) { write_file(data / "beatmaps", "x"); });
  auto status = blocked.get("/api/beatmap/cache/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // The status request itself succeeds, so ok stays true and the HTTP status is 200. That the disk
  // cannot be used shows in enabled, mode and reason.
  EXPECT_EQ(body_of(*status), (json{{"ok", true},
                                    {"enabled", false},
                                    {"mode", "memory-only"},
                                    {"dir", folder(blocked).string()},
                                    {"reason", "BEAT_CACHE_UNAVAILABLE"}}));
  // The two directions differ when the folder cannot exist: a store must report the failure with a
  // 500, while a lookup simply finds nothing.
  auto stored = store(blocked, R"({"key":"song:1","map":1})");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 500);
  EXPECT_EQ(body_of(*stored)["ok"], false);
  EXPECT_FALSE(body_of(*stored)["error"].get<std::string>().empty());
  auto miss = blocked.get("/api/beatmap/cache?key=song:1");
  EXPECT_EQ(miss->status, 200);
  EXPECT_EQ(body_of(*miss)["hit"], false);
}

TEST(BeatmapCache, LookupsOverlappingStoresSeeAWholeMapOrAMiss) {
  TestServer server;
  // The two maps differ greatly in size, so a partly written or mixed file would match neither.
  const json small = {{"beats", json::array({1, 2, 3})}, {"v", 1}};
  json large = {{"beats", json::array()}, {"v", 1}};
  // With 20,000 beats the large map takes longer to write and read, which gives the lookups more
  // chance to overlap a store.
  for (int i = 0; i < 20000; ++i) large["beats"].push_back(json::array({i, i * 0.5, "push"}));
  const std::string small_body = json{{"key", "song:77"}, {"map", small}}.dump();
  const std::string large_body = json{{"key", "song:77"}, {"map", large}}.dump();

  // The threads only count, and the checks are made after they end. torn covers failed requests as
  // well as damaged maps, and writers_left tells the readers when the stores are over.
  std::atomic<int> torn{0}, hits{0}, writers_left{2};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    // w is copied because the loop variable changes while the thread runs; the rest is shared by
    // reference. The writers are out of step: at i = 0 writer 0 sends the small map and writer 1
    // the large one, then they swap.
    threads.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        auto r = store(server, (i + w) % 2 ? large_body : small_body);
        if (!r || r->status != 200) ++torn;
      }
      --writers_left;
    });
  }
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      // Reads for as long as the stores go on, and a little after.
      for (int i = 0; i < 20000 && (writers_left > 0 || i < 40); ++i) {
        // A reader makes at least 40 lookups even if the writers finish early. The limit of 20,000
        // ends the loop even if a writer never does.
        auto r = server.get("/api/beatmap/cache?key=song:77");
        // A lookup before the first store is a miss with status 200, so it is not counted as torn.
        if (!r || r->status != 200) {
          ++torn;
          continue;
        }
        json j = json::parse(r->body, nullptr, false);
        if (j.is_discarded()) {
          ++torn;
        } else if (j["hit"] == true) {
          ++hits;
          // A hit has to equal one of the two maps as a whole; which one depends on timing.
          if (j["map"] != small && j["map"] != large) ++torn;
        }
      }
    });
  }
  // The threads use local variables by reference, so they must end before the test returns and
  // before the counters are final.
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn, 0);
  // Without a single hit, torn being 0 would say nothing about the maps read.
  EXPECT_GT(hits, 0);
}

}  // namespace
}  // namespace qb::test
