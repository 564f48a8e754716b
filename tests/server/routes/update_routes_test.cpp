// App version, favicon, release check and update jobs through the real server, against the
// release host fake.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/test/release_fake.hpp"
#include "quillbeat/test/test_server.hpp"
#include "updates/release_check.hpp"
#include "updates/update_jobs.hpp"
#include "updates/verified_download.hpp"
#include "updates/version.hpp"

namespace qb::server {
namespace {

using nlohmann::json;
using test::AssetOptions;
using test::ReleaseFake;

namespace fs = std::filesystem;

// Shapes how the fake sends an asset: `piece` is the size of one chunk, `content_length` says
// whether the length is declared up front, and `stall_after` is the byte count after which nothing
// more arrives. Left empty, the body runs to its end.
AssetOptions pieces(std::size_t piece, bool content_length = true, std::optional<std::uint64_t> stall_after = {}) {
  AssetOptions o;
  o.piece = piece;
  o.content_length = content_length;
  o.stall_after = stall_after;
  return o;
}

TEST(UpdateVersion, ReadsAndComparesAgainstTheCurrentVersion) {
  // Each candidate is held against 2.0.5. Missing parts count as zero, so "2.1" is newer but "2"
  // is 2.0.0 and is not. A prefix of v or V and surrounding spaces, the ideographic one included,
  // are dropped, yet a space after the v makes the text unreadable. The last two cases sit on the
  // edge of 64 bits: 2^64 - 1 still reads, 2^64 does not and so is never newer.
  const std::pair<const char*, bool> cases[] = {
      {"V2.1.0", true},       {"vV2.1.0", true},  {" v2.0.6\u3000", true}, {"2.0.5", false},
      {"2.0.4", false},       {"1.9.9", false},   {"2.0.6", true},         {"2.1", true},
      {"3", true},            {"2", false},       {"2.0.5-beta.1", false}, {"2.1.0-rc.1", true},
      {"2.0.5.1", false},     {"2.0.x", false},   {"2..1", false},         {"2.0.5+7", false},
      {"", false},            {"+2.+1.0", true},  {"-3.0.0", false},       {"v 3.0.0", false},
      {"18446744073709551616", false},             {"18446744073709551615", true},
  };
  for (const auto& [candidate, newer] : cases)
    EXPECT_EQ(updates::is_newer_version(candidate, "2.0.5"), newer) << candidate;
  EXPECT_TRUE(updates::is_newer_version("v2.0.10", "2.0.9"));  // numbers, not text
  // An unreadable current version means no update, however good the candidate is.
  EXPECT_FALSE(updates::is_newer_version("2.1.0", "garbage"));
  // A plus sign is accepted in front of each part, and the missing third part becomes 0.
  EXPECT_EQ(updates::parse_version("+2.+1.0"), (updates::VersionTriple{2, 1, 0}));
}

TEST(UpdateFiles, FileNamesStayInsideTheDownloadsFolder) {
  // Slashes and backslashes turn into dashes, so a path collapses to one name. A name that breaks
  // another rule is not repaired but replaced whole by the fallback: a leading dot, a space,
  // non-ASCII letters, or more than 128 characters. JSON that is no string gets the fallback too
  // instead of throwing.
  const std::pair<json, std::string> cases[] = {
      {"Quillbeat_2.1.0-ios.ipa", "Quillbeat_2.1.0-ios.ipa"},
      {"sub/dir\\Quillbeat.ipa", "sub-dir-Quillbeat.ipa"},
      {"..", "Quillbeat-update"},
      {".hidden.ipa", "Quillbeat-update"},
      {"", "Quillbeat-update"},
      {"名字.ipa", "Quillbeat-update"},
      {"a b.ipa", "Quillbeat-update"},
      {std::string(128, 'a'), std::string(128, 'a')},
      {std::string(129, 'a'), "Quillbeat-update"},
      {nullptr, "Quillbeat-update"},
      {42, "Quillbeat-update"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(updates::update_file_name(name), want) << name.dump();
}

TEST(UpdateFiles, DigestsReadAsHexOrBase64) {
  crypto::Sha512 sha;
  sha.update("abc");
  // The 64 raw digest bytes are the reference; each accepted spelling below must decode back to
  // exactly these.
  const std::string raw = sha.finish();
  std::string b64 = crypto::base64_encode(raw);
  EXPECT_EQ(updates::read_sha512_digest(crypto::hex_lower(raw)), raw);
  EXPECT_EQ(updates::read_sha512_digest(crypto::hex_upper(raw)), raw);
  EXPECT_EQ(updates::read_sha512_digest(b64), raw);
  // 64 bytes make 88 base64 characters, the last two of them padding. Cutting at the first '='
  // leaves 86, which must still read.
  EXPECT_EQ(updates::read_sha512_digest(b64.substr(0, b64.find('='))), raw);
  EXPECT_FALSE(updates::read_sha512_digest(crypto::hex_lower(raw.substr(1))));  // 63 bytes
  // Well-formed base64 of only 32 bytes: the decoded length has to be checked, not just the
  // alphabet.
  EXPECT_FALSE(updates::read_sha512_digest(crypto::base64_encode(raw.substr(0, 32))));
  EXPECT_FALSE(updates::read_sha512_digest("not a digest"));
}

TEST(UpdateJobTable, PrunesOldAndSurplusFinishedJobsOnly) {
  const std::uint64_t now = 1'000'000'000;
  updates::UpdateJobTable table;
  // Builds the least a job needs for pruning. A discarded `updated` leaves the field out
  // altogether, which is a different case from a zero or a null.
  auto job = [](const char* status, json created, json updated) {
    json j{{"status", status}, {"createdAt", created}};
    if (!updated.is_discarded()) j["updatedAt"] = updated;
    return j;
  };
  const json none = json(json::value_t::discarded);
  // A day is 86,400,000 ms. A finished job exactly that old stays, and one millisecond more
  // removes it.
  table["day-old"] = job("ready", 1, now - 86'400'000);
  table["day-and-1ms"] = job("error", 2, now - 86'400'001);
  // A finished job with a missing or negative update time counts as long expired.
  table["no-update-time"] = job("ready", 3, none);
  table["negative-time"] = job("ready", 4, -5);
  // An update time ahead of `now` must not count as old. With unsigned arithmetic a plain now -
  // updated would wrap to a huge age and drop the job.
  table["future"] = job("ready", 5, now + 10);
  // Jobs still downloading or queued stay at any age, since work is still going on for them.
  table["old-active"] = job("downloading", 0, 0);
  table["old-queued"] = job("queued", 0, none);
  updates::prune_update_jobs(table, now);
  // Seven jobs went in; the one past the day, the one without a time and the one with a negative
  // time are gone.
  EXPECT_EQ(table.size(), 4u);
  for (const char* kept : {"day-old", "future", "old-active", "old-queued"}) EXPECT_TRUE(table.contains(kept)) << kept;

  table.clear();
  // All update times equal `now`, so age removes nothing here and only the count can. `createdAt`
  // runs from 100 to 120, which makes f0 the oldest finished job.
  for (int i = 0; i < 21; ++i) table["f" + std::to_string(i)] = job("ready", 100 + i, now);
  // Created before all the others, so a prune that ordered every job by age would drop this one
  // first.
  table["active"] = job("queued", 1, now);
  updates::prune_update_jobs(table, now);
  // 22 jobs went in and one was dropped, leaving 20 finished ones and the active one.
  EXPECT_EQ(table.size(), 21u);
  EXPECT_FALSE(table.contains("f0"));  // the oldest finished one
  EXPECT_TRUE(table.contains("active"));
}

TEST(UpdateClient, RedirectsLeadOnlyToHttpsForAnHttpsReleaseHost) {
  ServiceSettings settings;
  // With the default release endpoint a redirect may not step down to plain http.
  EXPECT_EQ(updates::make_update_client(settings)->options().redirect_protocols, "https");
  // Nothing connects to this address; only the options of the client built from it are read.
  ASSERT_TRUE(settings.set_endpoint("release", "http://127.0.0.1:1"));
  EXPECT_EQ(updates::make_update_client(settings)->options().redirect_protocols, "http,https");
}

// One answer in two forms: the parsed body for comparing, and the raw response for headers and
// bodies that are not JSON. A status of 0 means that no answer came.
struct Reply {
  long status = 0;
  json body;
  http::Response raw;
};

// Each test gets a release fake and a real server that is set up to use it. A test first publishes
// a manifest, then drives the server over HTTP and polls the job until it ends.
class UpdateRoutes : public ::testing::Test {
 protected:
  UpdateRoutes() { start(30'000); }

  // Can be called again inside a test to swap in a server with another stall limit. The old server
  // is destroyed first, so the two never run side by side.
  void start(std::int64_t stall_ms) {
    server_.reset();
    ServiceSettings settings;
    release_.configure(settings, stall_ms);
    server_ = std::make_unique<test::TestServer>(settings);
  }

  // A transport error is recorded as a test failure and comes back as an empty Reply, so a status
  // check in the caller fails as well.
  Reply call(const std::string& method, const std::string& path) {
    auto r = server_->request(method, path);
    if (!r) {
      ADD_FAILURE() << path << ": " << r.error().message;
      return {};
    }
    // Parsing without exceptions lets the same helper fetch the favicon: its `body` becomes a
    // discarded value and `raw` still holds the bytes.
    return {r->status, json::parse(r->body, nullptr, false), *r};
  }
  Reply get(const std::string& path) { return call("GET", path); }

  // Polls the job until the condition holds (generous limit for a loaded machine).
  json wait_job(const std::string& id, const std::function<bool(const json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json job;
    while (std::chrono::steady_clock::now() < deadline) {
      job = get("/api/update/download/status?id=" + id).body;
      // The id has to be compared because the status route answers the newest job when it does not
      // know the id. Without this check a test could wait on the wrong job.
      if (job.value("id", "") == id && done(job)) return job;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "job never got there: " << job.dump();
    return job;
  }
  // "ready" and "error" are both final here, so a caller must still check which of the two it got.
  json wait_finished(const std::string& id) {
    return wait_job(id, [](const json& j) { return j["status"] == "ready" || j["status"] == "error"; });
  }

  fs::path downloads() const { return server_->data_dir() / "updates" / "downloads"; }

  // A release of this version whose asset is these bytes.
  json publish(const std::string& version, const std::string& name, std::shared_ptr<const std::string> bytes,
               AssetOptions options = {}) {
    // The asset goes into the manifest and also back to the caller, who can put the same release
    // up again later, as the job limit test does.
    json asset = release_.serve_asset(name, std::move(bytes), options);
    release_.set_manifest(ReleaseFake::manifest(version, asset));
    return asset;
  }

  static std::shared_ptr<const std::string> random_bytes(std::size_t n) {
    return std::make_shared<const std::string>(crypto::random_bytes(n));
  }

  // Declared before the server, so it is destroyed after it: the server never outlives the host it
  // downloads from.
  ReleaseFake release_;
  std::unique_ptr<test::TestServer> server_;
};

TEST_F(UpdateRoutes, AppVersionNamesTheBuildAndItsUpdateSource) {
  auto r = get("/api/app/version");
  ASSERT_EQ(r.status, 200);
  // The whole object is compared, so an added field fails this test as surely as a changed one.
  EXPECT_EQ(r.body, (json{{"name", "quillbeat"},
                          {"productName", "Quillbeat"},
                          {"update",
                           {{"configured", true},
                            {"manifestOverride", true},
                            {"owner", ReleaseFake::kOwner},
                            {"preview", false},
                            {"provider", "github"},
                            {"repo", ReleaseFake::kRepo}}},
                          {"version", "2.0.5"}}));
}

TEST_F(UpdateRoutes, FaviconIsAnIcoOfSevenPngImages) {
  auto r = get("/favicon.ico");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.raw.headers.find("content-type"), "image/x-icon");
  EXPECT_FALSE(r.raw.headers.find("cache-control"));
  EXPECT_FALSE(r.raw.headers.find("access-control-allow-origin"));
  const std::string& ico = r.raw.body;
  ASSERT_EQ(ico.size(), 23'658u);
  // ICO numbers are little-endian. The bytes go through uint8_t first because a plain char may be
  // signed, and a value above 127 would otherwise smear ones over the upper bits.
  auto u16 = [&](std::size_t at) { return unsigned(std::uint8_t(ico[at])) | unsigned(std::uint8_t(ico[at + 1])) << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The 6-byte ICO header: a reserved zero, type 1 for an icon, then the number of images.
  ASSERT_EQ(u16(0), 0u);
  ASSERT_EQ(u16(2), 1u);
  ASSERT_EQ(u16(4), 7u);
  const unsigned sizes[] = {16, 24, 32, 48, 64, 128, 256};
  // Image data can start only after the header and seven 16-byte directory entries, at byte 118.
  std::size_t end = 6 + 16 * 7;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t e = 6 + 16 * i;
    // The directory has a single byte for the width, and 256 is stored as 0, which is what the
    // modulo gives.
    EXPECT_EQ(std::uint8_t(ico[e]), sizes[i] % 256);
    EXPECT_EQ(u16(e + 6), 32u);
    // Each entry ends with the length of its image and its offset from the start of the file. The
    // bounds are asserted before the image is read.
    const std::size_t length = u32(e + 8), offset = u32(e + 12);
    ASSERT_LE(offset + length, ico.size());
    EXPECT_EQ(ico.substr(offset, 8), "\x89PNG\r\n\x1a\n");
    // The PNG's own header names the same size.
    EXPECT_EQ(std::uint8_t(ico[offset + 19]), sizes[i] % 256);
    // The PNG width is big-endian in bytes 16 to 19. For 256 the low byte at 19 is 0 and this one
    // is 1, which tells it apart from a width of 0.
    EXPECT_EQ(std::uint8_t(ico[offset + 18]), sizes[i] / 256);
    end = std::max(end, offset + length);
  }
  // The image that reaches furthest ends exactly at the end of the file, so no stray bytes follow
  // it.
  EXPECT_EQ(end, ico.size());
}

TEST_F(UpdateRoutes, ReleaseCheckSummarisesTheManifest) {
  // The space and the '#' must be escaped in the download link, or the '#' would start a fragment
  // and cut the name short. In `name` they stay as they are.
  json asset{{"name", "Quillbeat 2.1.0#ios.ipa"}, {"size", 1234}, {"sha512", "abc"}};
  json manifest = ReleaseFake::manifest("  vV2.1.0 ", asset);
  // A field the server does not know; the exact comparison below shows that it is not passed on.
  manifest["extra"] = {1, 2};
  release_.set_manifest(manifest);
  auto r = get("/api/update/latest?ignored=1");
  ASSERT_EQ(r.status, 200) << r.raw.body;
  const std::string base = release_.base_url() + "/qb-owner/qb-repo/releases/latest";
  const std::string download = base + "/download/Quillbeat%202.1.0%23ios.ipa";
  EXPECT_EQ(r.body, (json{{"configured", true},
                          {"currentVersion", "2.0.5"},
                          {"latestVersion", "2.1.0"},
                          {"notes", "修复若干问题"},
                          {"release",
                           {{"asset", {{"downloadUrl", download}, {"name", asset["name"]}, {"sha512", "abc"}, {"size", 1234}}},
                            {"downloadUrl", download},
                            {"htmlUrl", base},
                            {"notes", "修复若干问题"},
                            {"summary", "小更新"},
                            {"version", "2.1.0"}}},
                          {"updateAvailable", true}}));
}

TEST_F(UpdateRoutes, ReleaseCheckFillsGapsInTheManifest) {
  struct Case {
    json manifest;
    const char* latest;
    bool available;
    json size;
    std::string html;  // empty: the default release page
  };
  // In turn: a pre-release of the current version with only a size for its asset, a version that
  // is a number, a manifest that is an array, and a null asset. None of them is an error: unusable
  // fields become empty text or null, while "3.0" is kept as written and still counts as newer.
  const Case cases[] = {
      {{{"version", "2.0.5-beta.1"}, {"releaseUrl", "https://example.invalid/r"}, {"assets", {{"ios-arm64", {{"size", 9}}}}}},
       "2.0.5-beta.1", false, 9, "https://example.invalid/r"},
      {{{"version", 3}, {"releaseUrl", ""}}, "", false, nullptr, ""},
      {json::array({1, 2}), "", false, nullptr, ""},
      {{{"version", "3.0"}, {"assets", {{"ios-arm64", nullptr}}}}, "3.0", true, nullptr, ""},
  };
  for (const auto& c : cases) {
    release_.set_manifest(c.manifest);
    auto r = get("/api/update/latest");
    ASSERT_EQ(r.status, 200) << r.raw.body;
    EXPECT_EQ(r.body["latestVersion"], c.latest) << c.manifest;
    EXPECT_EQ(r.body["updateAvailable"], c.available) << c.manifest;
    EXPECT_FALSE(r.body.contains("manifest")) << "the manifest itself is never echoed";
    EXPECT_EQ(r.body["release"]["downloadUrl"], "");
    EXPECT_EQ(r.body["release"]["asset"], (json{{"downloadUrl", ""}, {"name", ""}, {"sha512", nullptr}, {"size", c.size}}));
    EXPECT_EQ(r.body["release"]["htmlUrl"],
              c.html.empty() ? release_.base_url() + "/qb-owner/qb-repo/releases/latest" : c.html);
  }
}

TEST_F(UpdateRoutes, ReleaseCheckFailuresAnswer502) {
  const std::string manifest = release_.manifest_path();
  auto expect_failure = [&](const char* what) {
    auto r = get("/api/update/latest");
    // An ASSERT inside a lambda leaves only the lambda, so the later failure cases still run.
    ASSERT_EQ(r.status, 502) << what;
    // Exactly the four fields checked below, with no half-filled release among them.
    EXPECT_EQ(r.body.size(), 4u) << r.body;
    EXPECT_EQ(r.body["configured"], true);
    EXPECT_EQ(r.body["currentVersion"], "2.0.5");
    EXPECT_EQ(r.body["updateAvailable"], false);
    EXPECT_TRUE(r.body["error"].is_string());
    EXPECT_FALSE(r.raw.headers.find("access-control-allow-origin"));
    // Start requests fail the same way.
    auto s = call("POST", "/api/update/download");
    EXPECT_EQ(s.status, 502) << what;
    EXPECT_EQ(s.body["ok"], false);
  };
  // No manifest has been set yet in this test, so this case has to come first.
  expect_failure("no manifest (404)");
  release_.upstream().on("GET", manifest, [](const test::FakeRequest&) { return test::FakeResponse::json("{nope"); });
  expect_failure("not JSON");
  release_.upstream().on("GET", manifest, [](const test::FakeRequest&) {
    // The two quotes bring the body to two bytes over the limit. It is valid JSON, so only its
    // size can make the check fail.
    return test::FakeResponse::json("\"" + std::string(updates::kManifestBodyLimit, 'x') + "\"");
  });
  expect_failure("larger than 1 MiB");
  // The page asks for this by itself after every load: a broken release host must not take
  // the app down with it.
  release_.upstream().on("GET", manifest, [](const test::FakeRequest&) {
    // 200,000 bytes of balanced brackets: under the size limit and valid JSON, which leaves the
    // depth as the only reason to refuse it.
    return test::FakeResponse::json(std::string(100'000, '[') + std::string(100'000, ']'));
  });
  expect_failure("nested 100,000 deep");
}

TEST_F(UpdateRoutes, ManifestFollowsRedirects) {
  release_.upstream().on("GET", release_.manifest_path(), [&](const test::FakeRequest&) {
    // The target is on the same plain http host, which is allowed because the release endpoint is
    // itself http here.
    return test::FakeResponse::redirect(release_.base_url() + "/cdn/manifest.json");
  });
  release_.upstream().on("GET", "/cdn/manifest.json", [](const test::FakeRequest&) {
    return test::FakeResponse::json(R"({"version":"2.2.0"})");
  });
  auto r = get("/api/update/latest");
  ASSERT_EQ(r.status, 200) << r.raw.body;
  EXPECT_EQ(r.body["latestVersion"], "2.2.0");
}

TEST_F(UpdateRoutes, NoUpdateAndNoJobAnswers) {
  // The same version as the running one, so there is nothing to start.
  release_.set_manifest(ReleaseFake::manifest("2.0.5", nullptr));
  for (const char* path : {"/api/update/download", "/api/update/patch"}) {
    auto r = call("PUT", path);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, (json{{"ok", false}, {"error", "NO_UPDATE_AVAILABLE"}}));
  }
  // With no job at all there is no newest one to fall back on, so a missing id and an unknown id
  // both give 404.
  for (const char* path : {"/api/update/download/status", "/api/update/patch/status?id=x"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, (json{{"ok", false}, {"error", "UPDATE_JOB_NOT_FOUND"}}));
  }
}

TEST_F(UpdateRoutes, VerifiedDownloadBecomesReady) {
  auto bytes = random_bytes(300'000);
  struct Case {
    const char* digest_form;
    bool verified;
  };
  // A missing, empty or non-string digest does not fail the download; it ends ready but
  // unverified. A digest given as text that cannot be read is an error instead, as the corrupt
  // download test shows. Every round uses the same version, which works because the job before it
  // has already finished.
  for (const Case c : {Case{"base64", true}, Case{"hex", true}, Case{"none", false}, Case{"empty", false},
                       Case{"number", false}}) {
    json asset = release_.serve_asset("Quillbeat.ipa", bytes);
    if (std::string(c.digest_form) == "hex") asset["sha512"] = ReleaseFake::sha512_hex(*bytes);
    if (std::string(c.digest_form) == "none") asset.erase("sha512");
    if (std::string(c.digest_form) == "empty") asset["sha512"] = "";
    if (std::string(c.digest_form) == "number") asset["sha512"] = 12345;
    release_.set_manifest(ReleaseFake::manifest("v2.1.0", asset));

    auto start = call("POST", "/api/update/download");
    ASSERT_EQ(start.status, 200) << start.raw.body;
    EXPECT_EQ(start.raw.headers.find("cache-control"), "no-store, no-cache, must-revalidate");
    // The answer to the start request describes the job as it was queued, so `filePath` is still
    // empty although the total and the file name are known from the manifest.
    const json& job = start.body;
    EXPECT_EQ(job["status"], "queued");
    EXPECT_EQ(job["message"], "准备下载完整安装包");
    EXPECT_EQ(job["mode"], "installer");
    EXPECT_EQ(job["version"], "2.1.0");
    EXPECT_EQ(job["total"], 300'000);
    EXPECT_EQ(job["fileName"], "Quillbeat.ipa");
    EXPECT_EQ(job["filePath"], "");
    EXPECT_EQ(job["releaseUrl"], release_.base_url() + "/qb-owner/qb-repo/releases/latest");
    EXPECT_EQ(job["id"].get<std::string>().size(), 36u);

    json done = wait_finished(job["id"]);
    ASSERT_EQ(done["status"], "ready") << c.digest_form << ": " << done.dump();
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["progress"], 100);
    EXPECT_EQ(done["received"], 300'000);
    EXPECT_EQ(done["verified"], c.verified);
    EXPECT_EQ(done["message"], c.verified ? "安装包已下载" : "安装包已下载（未校验）");
    EXPECT_EQ(done["speedBps"], 0);
    EXPECT_EQ(done["etaSeconds"], 0);
    const fs::path file = downloads() / "Quillbeat.ipa";
    EXPECT_EQ(done["filePath"], file.string());
    EXPECT_EQ(files::read_file(file), *bytes);
    // The bytes are collected under the .part name; once the job is ready only the final name may
    // remain.
    EXPECT_FALSE(fs::exists(downloads() / "Quillbeat.ipa.part"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read the file, and below only the owner may enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(downloads().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST_F(UpdateRoutes, CorruptDownloadsEndInErrorAndLeaveNoFile) {
  auto bytes = random_bytes(200'000);
  struct Case {
    const char* what;
    std::function<void(json&)> corrupt;
    AssetOptions options;
    const char* error;
  };
  // The asset is always 200,000 bytes. Two sizes are off by a single byte, so the comparison must
  // be exact. In the last two cases no length is declared, so the mismatch can show only from the
  // bytes that arrive.
  const Case cases[] = {
      {"digest of other bytes", [](json& a) { a["sha512"] = ReleaseFake::sha512_base64("other"); }, {},
       "UPDATE_CHECKSUM_MISMATCH"},
      {"unreadable digest", [](json& a) { a["sha512"] = "zz"; }, {}, "UPDATE_CHECKSUM_MISMATCH"},
      {"manifest size larger", [](json& a) { a["size"] = 200'001; }, {}, "UPDATE_SIZE_MISMATCH"},
      {"manifest size smaller", [](json& a) { a["size"] = 199'999; }, {}, "UPDATE_SIZE_MISMATCH"},
      {"longer body without length", [](json& a) { a["size"] = 100'000; }, pieces(64 * 1024, false),
       "UPDATE_SIZE_MISMATCH"},
      {"shorter body without length", [](json& a) { a["size"] = 300'000; }, pieces(64 * 1024, false),
       "UPDATE_SIZE_MISMATCH"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case a new version, so no job of an earlier case is answered instead.
    const std::string version = "2.1." + std::to_string(++n);
    json asset = release_.serve_asset("Q.ipa", bytes, c.options);
    // Spoiled only after the fake has taken the asset: the bytes it serves stay good and the
    // manifest alone is wrong.
    c.corrupt(asset);
    release_.set_manifest(ReleaseFake::manifest(version, asset));
    auto start = call("POST", "/api/update/download");
    ASSERT_EQ(start.status, 200) << c.what << ": " << start.raw.body;
    json done = wait_finished(start.body["id"]);
    EXPECT_EQ(done["status"], "error") << c.what;
    EXPECT_EQ(done["ok"], false) << c.what;
    EXPECT_EQ(done["error"], c.error) << c.what;
    EXPECT_EQ(done["message"], "下载失败");
    EXPECT_EQ(done["filePath"], "");
    EXPECT_FALSE(fs::exists(downloads() / "Q.ipa")) << c.what;
    EXPECT_FALSE(fs::exists(downloads() / "Q.ipa.part")) << c.what;
  }
}

TEST_F(UpdateRoutes, FailedRequestsEndInErrorWithTheirReason) {
  // No asset name: the job starts and fails at once; an asset the host does not have: 404.
  release_.set_manifest(ReleaseFake::manifest("2.1.0", json{{"size", 5}}));
  // GET on the patch route starts a job as well, just as POST and PUT do.
  auto no_name = call("GET", "/api/update/patch");
  ASSERT_EQ(no_name.status, 200);
  EXPECT_EQ(no_name.body["fileName"], "Quillbeat-update");
  json done = wait_finished(no_name.body["id"]);
  EXPECT_EQ(done["status"], "error");
  EXPECT_FALSE(done["error"].get<std::string>().empty());

  // The manifest names an asset that the fake was never given, so the failure comes from the
  // download and not from the release check.
  release_.set_manifest(ReleaseFake::manifest("2.2.0", json{{"name", "gone.ipa"}}));
  auto missing = call("POST", "/api/update/download");
  done = wait_finished(missing.body["id"]);
  EXPECT_EQ(done["status"], "error");
  EXPECT_NE(done["error"].get<std::string>().find("404"), std::string::npos) << done["error"];
  EXPECT_FALSE(fs::exists(downloads() / "gone.ipa.part"));
}

TEST_F(UpdateRoutes, StalledDownloadEndsInErrorAndFreesItsSlot) {
  // Replaces the fixture's server, whose limit of 30 seconds would make this test wait that long.
  start(1000);
  auto bytes = random_bytes(100'000);
  // Two pieces of 1024 bytes arrive and then nothing more, so the failed job must report exactly
  // 2048 received.
  publish("2.1.0", "Stall.ipa", bytes, pieces(1024, true, 2048));
  auto first = call("POST", "/api/update/download");
  json done = wait_finished(first.body["id"]);
  EXPECT_EQ(done["status"], "error");
  EXPECT_EQ(done["received"], 2048);
  EXPECT_FALSE(fs::exists(downloads() / "Stall.ipa.part"));

  // The finished job no longer holds the version: a new start makes a new job.
  publish("2.1.0", "Stall.ipa", bytes);
  auto again = call("POST", "/api/update/download");
  ASSERT_EQ(again.status, 200);
  EXPECT_NE(again.body["id"], first.body["id"]);
  EXPECT_EQ(wait_finished(again.body["id"])["status"], "ready");
}

TEST_F(UpdateRoutes, AtMostTwoActiveJobsAndOneJobPerVersion) {
  // Without the hold these 1000-byte downloads could finish before the next request, and the limit
  // would never be reached.
  release_.hold();
  const json asset_a = publish("2.1.0", "A.ipa", random_bytes(1000), pieces(500));
  auto a = call("POST", "/api/update/download");
  ASSERT_EQ(a.status, 200);
  // Both routes share one set of jobs: asking for a patch of the same version answers the running
  // download.
  auto a_again = call("POST", "/api/update/patch");
  EXPECT_EQ(a_again.body["id"], a.body["id"]);

  publish("2.2.0", "B.ipa", random_bytes(1000), pieces(500));
  auto b = call("POST", "/api/update/download");
  ASSERT_EQ(b.status, 200);
  EXPECT_NE(b.body["id"], a.body["id"]);

  publish("2.3.0", "C.ipa", random_bytes(1000));
  auto c = call("POST", "/api/update/download");
  EXPECT_EQ(c.status, 409);
  EXPECT_EQ(c.body, (json{{"ok", false}, {"error", "TOO_MANY_ACTIVE_UPDATE_JOBS"}}));

  // Both slots are still taken, yet this is no 409: a running job for the version is looked up
  // before the limit applies. The added "v" must not make it look like another version.
  release_.set_manifest(ReleaseFake::manifest("v2.1.0", asset_a));
  EXPECT_EQ(call("POST", "/api/update/download").body["id"], a.body["id"]);

  // Status without a known id answers the newest job.
  EXPECT_EQ(get("/api/update/download/status?id=nope").body["id"], b.body["id"]);
  EXPECT_EQ(get("/api/update/patch/status").body["id"], b.body["id"]);

  // Has to come before the waits, because held jobs would never finish.
  release_.release_all();
  EXPECT_EQ(wait_finished(a.body["id"])["status"], "ready");
  EXPECT_EQ(wait_finished(b.body["id"])["status"], "ready");
  // A known id gets its own job, even though the other one is newer.
  EXPECT_EQ(get("/api/update/download/status?id=" + a.body["id"].get<std::string>()).body["id"], a.body["id"]);
}

TEST_F(UpdateRoutes, ProgressFollowsThePieces) {
  release_.hold();
  // 1000 bytes in pieces of 400 arrive as 400, 400 and 200, which gives 40, 80 and 100 percent.
  publish("2.1.0", "P.ipa", random_bytes(1000), pieces(400));
  const std::string id = call("POST", "/api/update/download").body["id"];
  for (int want : {40, 80}) {
    // One piece at a time keeps the job standing at a known percentage until the poll has seen it.
    release_.release(1);
    json job = wait_job(id, [&](const json& j) { return j["progress"] == want; });
    EXPECT_EQ(job["status"], "downloading");
    EXPECT_EQ(job["total"], 1000);
    // One percent of 1000 bytes is 10, so 40 percent means 400 received and 80 percent 800.
    EXPECT_EQ(job["received"], want * 10);
  }
  release_.release(1);
  EXPECT_EQ(wait_finished(id)["progress"], 100);

  // Without a declared length: total 0 and progress 1 until ready.
  publish("2.2.0", "P2.ipa", random_bytes(1000), pieces(400, false));
  const std::string id2 = call("POST", "/api/update/download").body["id"];
  release_.release(1);
  json job = wait_job(id2, [](const json& j) { return j["received"] == 400; });
  EXPECT_EQ(job["total"], 0);
  EXPECT_EQ(job["progress"], 1);
  release_.release_all();
  EXPECT_EQ(wait_finished(id2)["status"], "ready");
}

TEST_F(UpdateRoutes, LinksInTheDownloadsFolderAreNeverFollowed) {
  const fs::path outside = server_->data_dir() / "outside.txt";
  // Stands for a file that a planted link could reach; its content must survive both downloads.
  ASSERT_TRUE(files::write_atomic(outside, "keep"));
  // No download has run yet, so the folder has to be made here before a link can be put in it.
  fs::create_directories(downloads());
  // A link waits at the very name the download writes to first. The job must fail rather than
  // write through it.
  fs::create_symlink(outside, downloads() / "L.ipa.part");
  auto bytes = random_bytes(5000);
  publish("2.1.0", "L.ipa", bytes);
  json done = wait_finished(call("POST", "/api/update/download").body["id"]);
  EXPECT_EQ(done["status"], "error");
  EXPECT_EQ(files::read_file(outside), "keep");

  // A link in place of the final name is replaced, not written through.
  fs::remove(downloads() / "L.ipa.part");
  fs::create_symlink(outside, downloads() / "L.ipa");
  // A new version with the same file name, so this job meets the link left at the final name.
  publish("2.2.0", "L.ipa", bytes);
  done = wait_finished(call("POST", "/api/update/download").body["id"]);
  EXPECT_EQ(done["status"], "ready");
  // The final name is now a file of its own holding the new bytes, and the link's target still
  // reads "keep".
  EXPECT_FALSE(fs::is_symlink(downloads() / "L.ipa"));
  EXPECT_EQ(files::read_file(downloads() / "L.ipa"), *bytes);
  EXPECT_EQ(files::read_file(outside), "keep");
}

}  // namespace
}  // namespace qb::server
