// Every write of the asset store and the settings document stopped or failed at each of its
// steps in turn: afterwards (and after the start-up sweep) a read sees the old or the new
// state whole, never a mix, and an acknowledged write is never lost.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "quillbeat/common/files.hpp"
#include "quillbeat/test/temp_dir.hpp"
#include "quillbeat/test/test_server.hpp"
#include "routes/user_assets.hpp"
#include "routes/user_settings.hpp"
#include "storage/asset_store.hpp"
#include "storage/interrupted_writes.hpp"

namespace qb::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Counts the writer's steps and faults the Nth.
struct FaultAt {
  int target;
  files::Fault fault;
  int seen = 0;
  explicit FaultAt(int n, files::Fault f) : target(n), fault(f) {
    files::set_fault_hook([this](std::string_view) { return ++seen == target ? fault : files::Fault::proceed; });
  }
  ~FaultAt() { files::set_fault_hook(nullptr); }
  bool reached() const { return seen >= target; }
};

struct Outcome {
  std::optional<server::Response> reply;  // nothing: the write "crashed"
};

Outcome run(const std::function<server::Response()>& write) {
  try {
    return {write()};
  } catch (const files::StepStopped&) {
    return {};
  }
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().native());
  return out;
}

server::Request asset_request(std::string method, std::string id, std::string body = {},
                              std::optional<std::string> mime = std::nullopt) {
  server::Request r;
  r.method = std::move(method);
  r.path_param = std::move(id);
  r.body = std::move(body);
  if (mime) r.query["mime"] = *mime;
  return r;
}

class CrashSafety : public ::testing::Test {
 protected:
  TestServer server;
  server::StatePtr state() { return std::shared_ptr<server::ApiState>(&server.state(), [](auto*) {}); }
  fs::path assets() const { return server.data_dir() / "user-assets"; }
  fs::path settings() const { return server.data_dir() / "user-settings.json"; }

  server::Response asset(server::Request r) { return server::user_data_assets(state(), r); }
  server::Response save(const std::string& value) {
    server::Request r;
    r.method = "POST";
    r.body = json{{"settings", {{"a", value}}}}.dump();
    return server::user_settings(state(), r);
  }
  void restart_sweep() {
    server::sweep_interrupted_writes({{settings(), settings().native() + ".bak"}, assets(), {}, {}});
  }
};

TEST_F(CrashSafety, AssetStoresAndRemovalsHaveOneCommitPoint) {
  struct Case {
    const char* name;
    std::function<server::Request()> write;
    // What a read may answer afterwards: the old asset, or the written state.
    std::optional<std::pair<std::string, std::string>> written;  // body, content type; nothing: removed
  } cases[] = {
      {"store", [] { return asset_request("PUT", "bg", "new bytes", "image/jpeg"); },
       std::pair<std::string, std::string>("new bytes", "image/jpeg")},
      {"store with a refused media type", [] { return asset_request("PUT", "bg", "new bytes", "bad type"); },
       std::pair<std::string, std::string>("new bytes", "application/octet-stream")},
      {"store of the same bytes", [] { return asset_request("PUT", "bg", "old", "image/gif"); },
       std::pair<std::string, std::string>("old", "image/gif")},
      {"remove", [] { return asset_request("DELETE", "bg"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    for (files::Fault fault : {files::Fault::fail, files::Fault::stop}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.name) + (fault == files::Fault::stop ? " stopped" : " failed") + " at step " +
                     std::to_string(n));
        fs::remove_all(assets());
        ASSERT_EQ(asset(asset_request("PUT", "bg", "old", "image/png")).status, 200);

        Outcome outcome;
        bool reached;
        {
          FaultAt at(n, fault);
          outcome = run([&] { return asset(c.write()); });
          reached = at.reached();
        }
        const bool acknowledged = outcome.reply && outcome.reply->status == 200;
        // A failed write cleans up its temporary files itself; after a crash the sweep does.
        if (outcome.reply) {
          for (const auto& name : names_in(assets())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
        }
        restart_sweep();

        auto got = asset(asset_request("GET", "bg"));
        const bool old_state = got.status == 200 && got.body == "old" && got.headers.find("content-type") == "image/png";
        bool new_state;
        if (c.written)
          new_state = got.status == 200 && got.body == c.written->first &&
                      got.headers.find("content-type") == c.written->second;
        else
          new_state = got.status == 404;
        EXPECT_TRUE(old_state || new_state) << got.status << " " << got.body;
        if (acknowledged) {
        EXPECT_TRUE(new_state);
      }
        // After the sweep nothing is left but the record and the bytes it names.
        EXPECT_EQ(names_in(assets()).size(), got.status == 200 ? 2u : 0u);
        if (!reached) break;  // the write finished before step n
      }
    }
  }
}

TEST_F(CrashSafety, SettingsSaveKeepsAWholePrimaryAndBackup) {
  for (files::Fault fault : {files::Fault::fail, files::Fault::stop}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(fault == files::Fault::stop ? "stopped" : "failed") + " at step " + std::to_string(n));
      fs::remove(settings());
      fs::remove(settings().native() + ".bak");
      ASSERT_EQ(save("first").status, 200);
      ASSERT_EQ(save("second").status, 200);

      Outcome outcome;
      bool reached;
      {
        FaultAt at(n, fault);
        outcome = run([&] { return save("third"); });
        reached = at.reached();
      }
      if (!outcome.reply) restart_sweep();
      const bool acknowledged = outcome.reply && outcome.reply->status == 200;

      auto primary = json::parse(read_file(settings()), nullptr, false);
      ASSERT_FALSE(primary.is_discarded());
      const std::string now = primary["settings"]["a"];
      EXPECT_TRUE(now == "second" || now == "third") << now;
      if (acknowledged) {
        EXPECT_EQ(now, "third");
      }
      // The backup always parses, and holds an earlier document than the primary.
      auto backup = json::parse(read_file(settings().native() + ".bak"), nullptr, false);
      ASSERT_FALSE(backup.is_discarded());
      const std::string before = backup["settings"]["a"];
      EXPECT_TRUE(before == "first" || before == "second") << before;
      // A backup that could not be made is skipped (the save still counts); a crash never
      // leaves the new primary beside a stale backup.
      if (now == "third" && fault == files::Fault::stop) {
        EXPECT_EQ(before, "second");
      }
      for (const auto& name : names_in(server.data_dir())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
      if (!reached) break;
    }
  }
}

TEST(InterruptedWrites, SweepRemovesLeftoversOnly) {
  TempDir dir;
  const fs::path assets = dir / "user-assets", beatmaps = dir / "beatmaps", updates = dir / "updates";
  fs::create_directories(assets);
  fs::create_directories(beatmaps);
  fs::create_directories(updates / "2.1.0");
  const std::string checksum = server::user_asset_checksum("abc");
  const std::string record = json{{"checksum", checksum}, {"id", "a"}, {"size", 3}}.dump();
  struct File {
    fs::path path;
    bool kept;
  } files[] = {
      {dir / ".cookie", true},
      {dir / ".cookie.tmp", false},
      {dir / "user-settings.json.tmp", false},
      {dir / "user-settings.json.bak.tmp", false},
      {dir / "unrelated.tmp", true},  // not a file the server writes
      {assets / "a.meta.json", true},
      {assets / ("a." + checksum), true},
      {assets / "a.0123456789abcdef", false},  // bytes of an interrupted store
      {assets / ("b." + checksum), false},     // bytes of a removed asset
      {assets / "a.tmp", false},
      {assets / "a.meta.tmp", false},
      {assets / "c", true},  // bytes stored by an earlier version
      {beatmaps / "k1.json", true},
      {beatmaps / ".k1.00ff.tmp", false},
      {updates / "2.1.0" / "app.tar.gz", true},
      {updates / "2.1.0" / "app.tar.gz.part", false},
  };
  for (const auto& f : files) write_file(f.path, f.path.filename() == "a.meta.json" ? record : "abc");
  server::sweep_interrupted_writes({{dir / ".cookie", dir / "user-settings.json", dir / "user-settings.json.bak"},
                                    assets, beatmaps, updates});
  for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), f.kept) << f.path;
}

}  // namespace
}  // namespace qb::test
