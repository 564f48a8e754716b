/*
 * Tests how provider logins are parsed, saved, cleared and logged out, with the cookie file and
 * the copy in memory checked side by side. The first tests work on a bare ApiState over a
 * temporary folder and call the store's functions directly; the LogoutRoutes tests send requests
 * to a running server whose folder was filled beforehand. A recurring theme is what happens to
 * memory when the file cannot be written: a strict save leaves it alone, while a login save or a
 * logout changes it anyway.
 */
#include "accounts/cookie_store.hpp"
#include "routes/logout.hpp"
#include "state/api_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cookie_map.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/test/temp_dir.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::ApiState;
using server::Provider;

// The map written as "[name|value]" per pair, in name order.
std::string render(const server::CookieMap& map) {
  std::string out;
  for (const auto& [name, value] : map) out += "[" + name + "|" + value + "]";
  return out;
}

// Text is split at semicolons, each piece trimmed as a whole, then cut at its first '='. So " b =
// 2 " keeps its inner spaces as name "b " and value " 2", and "k=x=y" has the value "x=y". A piece
// without '=' is dropped, an empty name is kept, and a repeated name takes the last value. Names
// differ by case.
TEST(ParseCookieMap, SplitsTrimsAndKeepsNamesAndValuesExactly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {";;", ""},
      {" ; ", ""},
      {"a=1;b=2", "[a|1][b|2]"},
      {" a=1 ; b = 2 ", "[a|1][b | 2]"},
      {"a=1; a=2", "[a|2]"},
      {"A=1; a=2", "[A|1][a|2]"},
      {"k=x=y", "[k|x=y]"},
      {"flag; a=1", "[a|1]"},
      {"=x", "[|x]"},
      {"a=", "[a|]"},
      {"a=1\nb=2", "[a|1\nb=2]"},  // a line end does not separate pairs
      {"\t\xE3\x80\x80" "a=1\xE3\x80\x80\r\n;b=2;", "[a|1][b|2]"},  // ideographic space trimmed
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(render(server::parse_cookie_map(text)), expected) << text;
}

// A bare ApiState over cookie files in a temporary data folder.
struct StoreFixture {
  // The paths must be filled in before set_files() hands them to the store.
  explicit StoreFixture(fs::path data) : data_dir(std::move(data)) {
    state.paths.netease_cookie_path = data_dir / ".cookie";
    state.paths.qq_cookie_path = data_dir / ".qq-cookie";
    state.paths.kugou_cookie_path = data_dir / ".kugou-cookie";
    state.cookies.set_files(state.paths);
  }
  fs::path data_dir;
  ApiState state;
};

unsigned mode_of(const fs::path& p) {
  // Zeroed first, so a failed stat() yields mode 0, which matches none of the expected modes.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SaveProviderCookie, WritesTheExactTextPrivatelyThenMemoryAndRaisesTheGeneration) {
  TempDir dir;
  StoreFixture f(dir.path());
  // A reference to the counter for this path, so the load at the end sees what the save did to it.
  auto& generation = files::path_generation(f.state.paths.qq_cookie_path);
  const auto before = generation.load();
  // The old text is longer on purpose: overwriting without truncating would leave its tail behind.
  write_file(f.state.paths.qq_cookie_path, "uin=1; qm_keyst=old and longer than the new text");

  ASSERT_TRUE(server::save_provider_cookie(f.state.cookies, Provider::qq, "uin=2; qm_keyst=k", false));
  EXPECT_EQ(read_file(f.state.paths.qq_cookie_path), "uin=2; qm_keyst=k");  // no line end, nothing left over
  EXPECT_EQ(mode_of(f.state.paths.qq_cookie_path), 0600u);
  EXPECT_FALSE(fs::exists(f.state.paths.qq_cookie_path.string() + ".tmp"));
  EXPECT_EQ(f.state.cookie(Provider::qq), "uin=2; qm_keyst=k");
  // A save for one provider must not touch another's login, checked here and again after the
  // second save.
  EXPECT_EQ(f.state.cookie(Provider::netease), "");
  EXPECT_GT(generation.load(), before);

  ASSERT_TRUE(server::save_provider_cookie(f.state.cookies, Provider::kugou, "userid=9", false));
  EXPECT_EQ(read_file(f.state.paths.kugou_cookie_path), "userid=9");
  EXPECT_EQ(f.state.cookie(Provider::kugou), "userid=9");
  EXPECT_EQ(f.state.cookie(Provider::qq), "uin=2; qm_keyst=k");
}

// Two levels are missing, and each of them must come out as 0700, not just the last.
TEST(SaveProviderCookie, StrictCreatesMissingFoldersPrivately) {
  TempDir dir;
  StoreFixture f(dir.path() / "a" / "b");
  ASSERT_TRUE(server::save_provider_cookie(f.state.cookies, Provider::netease, "MUSIC_U=x", true));
  EXPECT_EQ(read_file(f.state.paths.netease_cookie_path), "MUSIC_U=x");
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(f.state.cookie(Provider::netease), "MUSIC_U=x");
}

TEST(SaveProviderCookie, AFailedWriteStopsAStrictSaveButNotALoginSave) {
  TempDir dir;
  // The "data folder" is a regular file: no folder can be made there, no file written.
  write_file(dir.path() / "data", "not a folder");
  StoreFixture f(dir.path() / "data");
  // Gives memory an old value, so the checks can tell "kept" from "replaced".
  f.state.cookies.put(Provider::netease, "MUSIC_U=old");

  // A strict save changes memory after the file is written, so a failed write leaves the old login
  // in place.
  auto strict = server::save_provider_cookie(f.state.cookies, Provider::netease, "MUSIC_U=new", true);
  ASSERT_FALSE(strict);
  EXPECT_EQ(f.state.cookie(Provider::netease), "MUSIC_U=old");

  // A QR login keeps the new session in memory and reports the failed write.
  auto login = server::save_provider_cookie(f.state.cookies, Provider::netease, "MUSIC_U=new", false);
  EXPECT_FALSE(login);
  EXPECT_EQ(f.state.cookie(Provider::netease), "MUSIC_U=new");

  // Not strict never creates the folder.
  StoreFixture missing(dir.path() / "missing");
  EXPECT_FALSE(server::save_provider_cookie(missing.state.cookies, Provider::qq, "uin=1", false));
  EXPECT_EQ(missing.state.cookie(Provider::qq), "uin=1");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// Each thread writes its own values, such as 207 for thread 2 in round 7. Which one wins is open;
// the test asks that file and memory agree. If the two steps of a save could interleave with
// another save, the file might end with 109 and memory with 309.
TEST(SaveProviderCookie, RacingSavesLeaveFileAndMemoryAlike) {
  TempDir dir;
  StoreFixture f(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&f, t] {
      for (int i = 0; i < 10; ++i)
        (void)server::save_provider_cookie(f.state.cookies, Provider::netease, "MUSIC_U=" + std::to_string(t * 100 + i), false);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_file(f.state.paths.netease_cookie_path), f.state.cookie(Provider::netease));
}

TEST(SaveProviderCookie, RefusesLineBreaksAndNulInEveryMode) {
  TempDir dir;
  StoreFixture f(dir.path());
  write_file(f.state.paths.kugou_cookie_path, "userid=1");
  f.state.cookies.put(Provider::kugou, "userid=1");
  // The string with NUL needs its length of 5 spelled out, as the plain constructor would stop
  // after "a=1" and test a harmless text.
  for (std::string bad : {std::string("a=1\r\nSet-Cookie: x=y"), std::string("a=1\nb=2"), std::string("a=1\rb"),
                          std::string("a=1\0b", 5)}) {
    EXPECT_FALSE(server::is_storable_cookie_text(bad));
    for (bool strict : {true, false}) {
      auto r = server::save_provider_cookie(f.state.cookies, Provider::kugou, bad, strict);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::errc::invalid_argument);
    }
  }
  // A refused text changes neither side: the file and memory still hold the login from before.
  EXPECT_EQ(read_file(f.state.paths.kugou_cookie_path), "userid=1");
  EXPECT_EQ(f.state.cookie(Provider::kugou), "userid=1");
  // Tabs and bytes above 0x7f are allowed; the refusal covers line breaks and NUL.
  EXPECT_TRUE(server::is_storable_cookie_text("a=1; b=\xE9\x85\xB7\t"));
}

// With no folder there is no stored login to remove, so the logout succeeds and must not create
// the folder as a side effect. The generation still rises, so a reader comparing it notices the
// change.
TEST(ClearProviderCookie, MissingFolderIsSuccessAndCreatesNothing) {
  TempDir dir;
  StoreFixture f(dir.path() / "gone");
  f.state.cookies.put(Provider::qq, "uin=1; qm_keyst=k");
  auto& generation = files::path_generation(f.state.paths.qq_cookie_path);
  const auto before = generation.load();

  auto reply = server::logout_provider(f.state.cookies, Provider::qq);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body), (json{{"ok", true}}));
  EXPECT_EQ(f.state.cookie(Provider::qq), "");
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  EXPECT_GT(generation.load(), before);
}

TEST(ClearProviderCookie, AFileThatCannotBeEmptiedIsNotReportedAsLoggedOut) {
  // A regular, non-empty file that nobody, root included, can replace or remove.
  ApiState state;
  // Writing a replacement next to it and removing it both fail under /proc, so neither way of
  // clearing the file can work.
  state.paths.netease_cookie_path = "/proc/version";
  state.cookies.set_files(state.paths);
  state.cookies.put(Provider::netease, "MUSIC_U=x");

  auto reply = server::logout_provider(state.cookies, Provider::netease);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(json::parse(reply.body), (json{{"error", "LOGOUT_NOT_PERSISTED"}, {"ok", false}}));
  // The failure reply carries neither the permission for the server's own origin nor a
  // Cache-Control header of its own.
  EXPECT_FALSE(reply.allow_own_origin);
  EXPECT_FALSE(reply.headers.find("Cache-Control"));
  // Memory is cleared all the same: this process no longer sends the session.
  EXPECT_EQ(state.cookie(Provider::netease), "");
}

TEST(ClearProviderCookie, AReadOnlyDataFolderKeepsTheLoginAndSaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  StoreFixture f(dir.path());
  write_file(f.state.paths.kugou_cookie_path, "userid=1; token=t");
  // Without write permission no file can be created, renamed or removed in the folder, while read
  // and execute still let it be listed and entered.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(server::clear_provider_cookie(f.state.cookies, Provider::kugou));
  // Restored before the checks, so the temporary folder can be deleted even if they fail.
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(read_file(f.state.paths.kugou_cookie_path), "userid=1; token=t");
}

TEST(ClearProviderCookie, RemovesTheFileWhenAnEmptyOneCannotBeWritten) {
  TempDir dir;
  StoreFixture f(dir.path());
  // The ".tmp" name is taken by a folder, so the empty file cannot be written; the file is
  // then removed instead.
  write_file(f.state.paths.netease_cookie_path, "MUSIC_U=x");
  // The entry inside keeps the folder from being empty, so it cannot simply be replaced by a file
  // or removed with a plain rmdir.
  write_file(fs::path(f.state.paths.netease_cookie_path.string() + ".tmp") / "x", "");
  EXPECT_TRUE(server::clear_provider_cookie(f.state.cookies, Provider::netease));
  EXPECT_FALSE(fs::exists(f.state.paths.netease_cookie_path));
}

// Route tests: the real server over a data folder with all three logins stored.
const char* kNetease = "MUSIC_U=abc; __csrf=c";
const char* kQq = "uin=o0123; qm_keyst=Q";
const char* kKugou = "userid=42; token=T; KUGOU_API_GUID=g; KUGOU_API_MID=m; KUGOU_API_MAC=mac; KUGOU_API_DEV=d";

// Fills a data folder before the server starts. The NetEase file has white space and line ends
// around the login, so the tests can see that loading trims the text without rewriting the file.
void store_all(const fs::path& data) {
  write_file(data / ".cookie", std::string("\n  ") + kNetease + "\r\n");
  write_file(data / ".qq-cookie", kQq);
  write_file(data / ".kugou-cookie", kKugou);
}

// Each case uses another method, and one adds a query string, to show that neither changes the
// outcome. The request body is ignored too.
TEST(LogoutRoutes, EveryMethodEmptiesFileAndMemoryOfItsServiceOnly) {
  struct Case {
    const char* method;
    const char* path;
    Provider provider;
    const char* file;
  };
  const Case cases[] = {
      {"POST", "/api/logout", Provider::netease, ".cookie"},
      {"GET", "/api/qq/logout?x=1", Provider::qq, ".qq-cookie"},
      {"DELETE", "/api/qq/logout", Provider::qq, ".qq-cookie"},
      {"PUT", "/api/kugou/logout", Provider::kugou, ".kugou-cookie"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // A new server per case starts with all three logins stored; with a shared one, earlier
    // logouts would break the check that the others are still there.
    TestServer server({}, store_all);
    EXPECT_EQ(server.state().cookie(Provider::netease), kNetease);  // trimmed at start
    http::Headers headers;
    headers.add("Content-Type", "application/json");
    auto r = server.request(c.method, c.path, std::string("{\"ignored\":true}"), headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(json::parse(r->body), (json{{"ok", true}}));
    EXPECT_EQ(r->headers.find("cache-control"), "no-store, no-cache, must-revalidate");
    EXPECT_EQ(r->headers.find("access-control-allow-origin"), "http://127.0.0.1:" + std::to_string(server.port()));

    EXPECT_EQ(server.state().cookie(c.provider), "");
    // A logout normally leaves an empty file behind; removing it is the fallback when an empty one
    // cannot be written.
    EXPECT_TRUE(fs::exists(server.data_dir() / c.file));
    EXPECT_EQ(read_file(server.data_dir() / c.file), "");
    for (Provider other : server::kProviders) {
      if (other != c.provider) {
        EXPECT_NE(server.state().cookie(other), "") << server::provider_name(other);
      }
    }
  }
}

TEST(LogoutRoutes, LogoutSurvivesARestartAndRepeatsQuietly) {
  // Declared outside the block because the first server, and its data folder with it, ends there;
  // the copies must survive until the second one starts.
  TempDir saved;
  {
    TestServer server({}, store_all);
    ASSERT_EQ(server.request("POST", "/api/qq/logout")->status, 200);
    ASSERT_EQ(server.request("POST", "/api/qq/logout")->status, 200);  // already logged out
    EXPECT_EQ(read_file(server.data_dir() / ".qq-cookie"), "");
    for (const char* name : {".cookie", ".qq-cookie", ".kugou-cookie"})
      fs::copy_file(server.data_dir() / name, saved.path() / name);
  }
  // The callback runs before the server loads its logins, so it starts from the files the first
  // one left, as after a restart.
  TestServer restarted({}, [&](const fs::path& data) {
    for (const char* name : {".cookie", ".qq-cookie", ".kugou-cookie"}) fs::copy_file(saved.path() / name, data / name);
  });
  // The empty file must read as "no login", while the two other services come back unchanged.
  EXPECT_EQ(restarted.state().cookie(Provider::qq), "");
  EXPECT_EQ(restarted.state().cookie(Provider::netease), kNetease);
  EXPECT_EQ(restarted.state().cookie(Provider::kugou), kKugou);
}

TEST(LogoutRoutes, ACrossSiteLogoutIsRefused) {
  TestServer server({}, store_all);
  http::Headers headers;
  // An origin other than the server's own marks the request as coming from another site.
  headers.add("Origin", "http://evil.example");
  auto r = server.request("POST", "/api/logout", std::nullopt, headers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(server.state().cookie(Provider::netease), kNetease);
  // The untrimmed bytes are still there, which shows that the file was not rewritten at all, not
  // merely that the login survived.
  EXPECT_EQ(read_file(server.data_dir() / ".cookie"), std::string("\n  ") + kNetease + "\r\n");
}

}  // namespace
}  // namespace qb::test
