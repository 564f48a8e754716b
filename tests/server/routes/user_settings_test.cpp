/*
 * Checks how the settings document is saved, loaded and repaired through /api/user-settings, and
 * which members survive. A save reduces the body to its string members, writes a temporary file,
 * keeps the previous document as a backup and renames the new one into place; a load reads the
 * primary and falls back to the backup. The fixture's helpers cover both sides: save and load go
 * through the server, while stored reads the file directly. Several tests damage or block one of
 * the three files first to see which content remains.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "quillbeat/test/test_server.hpp"
#include "raw_socket.hpp"
#include "routes/user_settings.hpp"
#include "storage/settings_document.hpp"

namespace qb::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// With exceptions switched off, text that is not JSON gives a discarded value, so a bad reply
// fails a comparison instead of throwing out of the test.
json body_json(const http::Response& r) { return json::parse(r.body, nullptr, false); }

class UserSettings : public ::testing::Test {
 protected:
  TestServer server;
  fs::path primary() const { return server.data_dir() / "user-settings.json"; }
  fs::path backup() const { return server.data_dir() / "user-settings.json.bak"; }
  fs::path temp() const { return server.data_dir() / "user-settings.json.tmp"; }

  // Expects the save to succeed. Tests that await a refusal send their request directly instead,
  // since any status but 200 is recorded as a failure here.
  json save(const std::string& body, const std::string& method = "POST") {
    auto r = server.request(method, "/api/user-settings", body);
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200) << r->body;
    return body_json(*r);
  }
  // Each load also checks the cache header, so no test can pass with a reply that a client might
  // store.
  json load() {
    auto r = server.get("/api/user-settings");
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->headers.find("cache-control"), "no-store, no-cache, must-revalidate");
    return body_json(*r);
  }
  // Reads the document from disk without the server, so it shows what was written before any
  // load-time fallback or filtering.
  json stored() const { return json::parse(read_file(primary()), nullptr, false); }
};

TEST_F(UserSettings, SaveKeepsStringMembersAndLoadReadsThemBack) {
  // Only "a" holds a string; the number, the object and the null are dropped without an error, so
  // "saved" is 1.
  json reply = save(R"({"settings": {"a": "1", "b": 2, "c": {"d": "e"}, "e": null}, "assets": [{"x": 1}]})");
  EXPECT_EQ(reply, json::parse(R"({"ok": true, "saved": 1, "schemaVersion": 2})"));

  json document = stored();
  EXPECT_EQ(document["schemaVersion"], 2);
  EXPECT_EQ(document["appVersion"], "2.0.5");
  EXPECT_TRUE(document["savedAt"].is_number_unsigned());
  EXPECT_GT(document["savedAt"].get<std::uint64_t>(), 1'600'000'000'000u);
  EXPECT_EQ(document["settings"], json::parse(R"({"a": "1"})"));
  EXPECT_EQ(document["assets"], json::array());  // the body's "assets" is not stored
  // Pretty-printed with two spaces, members in key order.
  EXPECT_EQ(read_file(primary()), document.dump(2));
  EXPECT_FALSE(fs::exists(temp()));

  json loaded = load();
  EXPECT_EQ(loaded, json::parse(R"({"ok": true, "schemaVersion": 2, "source": "primary",
                                   "settings": {"a": "1"}, "assets": []})"));
}

TEST_F(UserSettings, BodiesOfEveryShapeBecomeSettings) {
  struct Case {
    const char* body;
    const char* settings;
  } cases[] = {
      {R"({"a": "1", "n": 5})", R"({"a": "1"})"},           // flat body
      {"", "{}"},                                           // empty body
      {"{not json", "{}"},                                  // not JSON
      {"[1, 2]", "{}"},                                     // not an object
      {R"({"settings": "x", "a": "1"})", "{}"},             // "settings" of another kind wins
      {R"({"settings": {"k": "v"}, "a": "1"})", R"({"k": "v"})"},
  };
  // The same server takes the cases one after another, so each save must replace the whole
  // settings object. A body that cannot be parsed still saves, and leaves empty settings behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    json expected = json::parse(c.settings);
    json reply = save(c.body);
    EXPECT_EQ(reply["saved"], expected.size());
    EXPECT_EQ(stored()["settings"], expected);
  }
  // Every method other than GET saves.
  save(R"({"a": "put"})", "PUT");
  EXPECT_EQ(stored()["settings"], json::parse(R"({"a": "put"})"));
  // A DELETE has no handling of its own: it counts as a save with an empty body, which is what
  // empties the settings.
  save("", "DELETE");
  EXPECT_EQ(stored()["settings"], json::object());
}

TEST_F(UserSettings, ABodyNestedPastTheLimitIsRefusedAndTheSettingsStay) {
  save(R"({"settings": {"theme": "dark"}})");
  const std::string before = read_file(primary());
  // The first body is nothing but 100,000 nested arrays. The second hides 129 arrays beside a
  // valid "theme", so a reader that kept the good part would change the stored value to "light".
  for (const std::string& body : {std::string(100'000, '[') + std::string(100'000, ']'),
                                  R"({"settings": {"theme": "light", "x": )" + std::string(129, '[') +
                                      std::string(129, ']') + "}}"}) {
    auto r = server.request("POST", "/api/user-settings", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body_json(*r), json::parse(R"({"ok": false, "error": "JSON_TOO_DEEP"})"));
  }
  EXPECT_EQ(read_file(primary()), before);
  EXPECT_EQ(load()["settings"], json::parse(R"({"theme": "dark"})"));
}

// A HEAD request has no body, and an empty body on a saving method stores empty settings. HEAD
// therefore has to count as a load, or a mere probe would wipe the document.
TEST_F(UserSettings, HeadLoadsAndNeverOverwrites) {
  save(R"({"a": "1"})");
  const std::string before = read_file(primary());
  auto r = server.request("HEAD", "/api/user-settings");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(read_file(primary()), before);
}

TEST(UserSettingsNormalize, KeepsTheFirst1024MembersWithinTheSizeLimits) {
  json many = json::object();
  // Numbers from 10000 up have five digits throughout, so the sorted key order equals the numeric
  // one. The first 1,024 keys are then k10000 to k11023.
  for (int i = 0; i < 1500; ++i) many["k" + std::to_string(10000 + i)] = "v";
  json kept = server::normalize_user_settings(many);
  ASSERT_EQ(kept.size(), 1024u);
  EXPECT_TRUE(kept.contains("k10000"));
  EXPECT_TRUE(kept.contains("k11023"));
  EXPECT_FALSE(kept.contains("k11024"));

  // Dropped members still count towards the 1,024 visited.
  json mixed = json::object();
  // The 1,024 numbers sort before "b" and use up the whole allowance, so the one valid string is
  // never reached and the result is empty.
  for (int i = 0; i < 1024; ++i) mixed["a" + std::to_string(1000 + i)] = i;
  mixed["b"] = "late";
  EXPECT_EQ(server::normalize_user_settings(mixed), json::object());

  // Both limits are inclusive: a key may have 128 characters and a value 16,777,216, which is 16 ×
  // 1024 × 1024. One more drops that member and leaves the others alone.
  json sizes = json::object();
  sizes[std::string(128, 'k')] = "kept";
  sizes[std::string(129, 'k')] = "dropped";
  sizes["big"] = std::string(16'777'216, 'x');
  sizes["bigger"] = std::string(16'777'217, 'x');
  json out = server::normalize_user_settings(sizes);
  EXPECT_TRUE(out.contains(std::string(128, 'k')));
  EXPECT_FALSE(out.contains(std::string(129, 'k')));
  EXPECT_TRUE(out.contains("big"));
  EXPECT_FALSE(out.contains("bigger"));

  EXPECT_EQ(server::normalize_user_settings(json("text")), json::object());
  EXPECT_EQ(server::normalize_user_settings(json::array({"a"})), json::object());
}

TEST_F(UserSettings, EachSaveKeepsThePreviousDocumentAsBackup) {
  save(R"({"a": "first"})");
  // The first save has no earlier document to keep, so no backup appears until the second one.
  EXPECT_FALSE(fs::exists(backup()));
  const std::string first = read_file(primary());
  save(R"({"a": "second"})");
  EXPECT_EQ(read_file(backup()), first);
  EXPECT_EQ(stored()["settings"]["a"], "second");
}

TEST_F(UserSettings, LoadFallsBackToTheBackup) {
  const std::string backup_doc = R"({"schemaVersion": 2, "settings": {"from": "backup", "n": 1}})";
  // An empty optional means that the file does not exist. When neither file can be used the load
  // still answers 200, with empty settings, schema version 1 and "backup" as the source. The
  // number "n" in the backup is missing from the reply, so the string filter works on load as well
  // as on save.
  struct Case {
    std::optional<std::string> primary, backup;
    json expected;
  } cases[] = {
      {"{damaged", backup_doc, json::parse(R"({"ok": true, "schemaVersion": 2, "source": "backup",
                                              "settings": {"from": "backup"}, "assets": []})")},
      {std::nullopt, backup_doc, json::parse(R"({"ok": true, "schemaVersion": 2, "source": "backup",
                                                 "settings": {"from": "backup"}, "assets": []})")},
      {"", "also damaged", json::parse(R"({"ok": true, "schemaVersion": 1, "source": "backup",
                                           "settings": {}, "assets": []})")},
      {std::nullopt, std::nullopt, json::parse(R"({"ok": true, "schemaVersion": 1, "source": "backup",
                                                   "settings": {}, "assets": []})")},
      // A primary nested past the reader's limit is as unreadable as a damaged one.
      {"{\"settings\": {\"a\": \"1\"}, \"x\": " + std::string(200, '[') + std::string(200, ']') + "}", backup_doc,
       json::parse(R"({"ok": true, "schemaVersion": 2, "source": "backup", "settings": {"from": "backup"}, "assets": []})")},
      // A document without "settings" is read as flat settings.
      {R"({"flat": "yes", "schemaVersion": 2})", std::nullopt,
       json::parse(R"({"ok": true, "schemaVersion": 2, "source": "primary", "settings": {"flat": "yes"}, "assets": []})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primary.value_or("<none>"));
    // Both files go first, so that a case without one does not read what the previous case wrote.
    fs::remove(primary());
    fs::remove(backup());
    if (c.primary) write_file(primary(), *c.primary);
    if (c.backup) write_file(backup(), *c.backup);
    EXPECT_EQ(load(), c.expected);
  }
}

TEST_F(UserSettings, SchemaVersionMustBeAPlainNonNegativeInteger) {
  struct Case {
    const char* written;
    int expected;
  } cases[] = {{"2", 2}, {"7", 7}, {"0", 0}, {"\"2\"", 1}, {"-1", 1}, {"2.0", 1}, {"2e0", 1}, {"null", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // The version is pasted in as raw text because its spelling matters: 2.0 and 2e0 parse as
    // floating point and -1 as a signed integer. These fall back to 1, and the rest of the
    // document is still read.
    write_file(primary(), std::string(R"({"settings": {}, "schemaVersion": )") + c.written + "}");
    EXPECT_EQ(load()["schemaVersion"], c.expected);
  }
}

TEST_F(UserSettings, AssetMetaRecordsAreListed) {
  const fs::path assets = server.data_dir() / "user-assets";
  // A folder with a matching name is skipped. Of the files, only those ending in .meta.json that
  // hold valid JSON are listed, whatever the JSON is: ".meta.json" with [1] counts, while
  // "b.meta.json" is left out without failing the load.
  fs::create_directories(assets / "dir.meta.json");
  write_file(assets / "a.meta.json", R"({"id": "a"})");
  write_file(assets / ".meta.json", "[1]");
  write_file(assets / "b.meta.json", "{broken");
  write_file(assets / "c.meta.tmp", R"({"id": "c"})");
  write_file(assets / "c", R"({"id": "data"})");
  write_file(assets / "x.json", R"({"id": "x"})");

  // Directory iteration has no guaranteed order, so both lists are compared sorted by their text.
  // "[1]" comes before the object because '[' has a lower character code than '{'.
  auto sorted = [](json list) {
    std::vector<json> items = list.get<std::vector<json>>();
    std::sort(items.begin(), items.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
    return json(items);
  };
  const json expected = json::parse(R"([[1], {"id": "a"}])");
  EXPECT_EQ(sorted(load()["assets"]), expected);
  // A save also writes the list into the document, taken from the folder and not from the body.
  save(R"({"a": "1"})");
  EXPECT_EQ(sorted(stored()["assets"]), expected);
}

TEST_F(UserSettings, ConcurrentSavesLeaveOneWholeDocument) {
  constexpr int kThreads = 8, kSaves = 6;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        // The writer's number is stored beside a pad whose letter and length depend on it, so a
        // document put together from two saves would contradict itself.
        json body = {{"settings", {{"writer", std::to_string(t)}, {"round", std::to_string(i)},
                                   {"pad", std::string(200'000 + t * 1000, 'a' + t)}}}};
        auto r = server.request("POST", "/api/user-settings", body.dump());
        // Threads only count failures; the checks run on the main thread after the join.
        if (!r || r->status != 200) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(fs::exists(temp()));
  // After 48 saves there is a backup too, and it must be just as whole as the primary. Writer 3,
  // for example, must come with 203,000 times 'd'.
  for (const fs::path& file : {primary(), backup()}) {
    json document = json::parse(read_file(file), nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << file;
    const int writer = std::stoi(document["settings"]["writer"].get<std::string>());
    EXPECT_EQ(document["settings"]["pad"], std::string(200'000 + writer * 1000, 'a' + writer));
  }
  EXPECT_EQ(load()["source"], "primary");
}

TEST_F(UserSettings, RenameFallbackReplacesWhatBlocksThePrimary) {
  // An empty folder in the primary's place: the rename fails, the folder is removed and the
  // second rename succeeds.
  fs::create_directories(primary());
  save(R"({"a": "1"})");
  EXPECT_TRUE(fs::is_regular_file(primary()));
  EXPECT_EQ(stored()["settings"]["a"], "1");

  // A folder that cannot be removed: 500, the temporary file is gone.
  fs::remove(primary());
  // The inner folder makes the blocking folder non-empty, so a plain remove fails and the second
  // rename has nothing to gain.
  fs::create_directories(primary() / "inside");
  auto r = server.request("POST", "/api/user-settings", R"({"a": "2"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  json reply = body_json(*r);
  EXPECT_EQ(reply["ok"], false);
  // The error text is not pinned, only that there is one.
  EXPECT_TRUE(reply["error"].is_string() && !reply["error"].get<std::string>().empty());
  EXPECT_FALSE(r->headers.find("access-control-allow-origin"));
  EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(UserSettings, UnwritableTemporaryFileLeavesTheDocumentAlone) {
  save(R"({"a": "1"})");
  const std::string before = read_file(primary());
  // A folder under the temporary name keeps the file from being opened for writing, so the save
  // fails at its first step.
  fs::create_directories(temp());
  auto r = server.request("POST", "/api/user-settings", R"({"a": "2"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(body_json(*r)["ok"], false);
  EXPECT_EQ(read_file(primary()), before);
  // The first save had nothing to back up, so a backup here could only come from the failed one.
  // Its absence shows that the temporary file is written before the old document is touched.
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(UserSettings, OversizedBodyIsRefusedBeforeItIsRead) {
  // The announced length is 64 × 1024 × 1024 + 1 bytes, of which a single "{" is sent. A server
  // that waited for the rest would not answer, and read_until would not find the refusal.
  RawClient page(server.port());
  // Only the head is sent: the announced length alone decides.
  ASSERT_TRUE(page.send("POST /api/user-settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                        "\r\nContent-Type: application/json\r\nContent-Length: 67108865\r\n\r\n{"));
  ASSERT_TRUE(page.read_until([](const std::string& d) { return d.ends_with("length limit exceeded"); }));
  EXPECT_TRUE(page.data.starts_with("HTTP/1.1 413"));
  EXPECT_FALSE(fs::exists(primary()));
}

}  // namespace
}  // namespace qb::test
