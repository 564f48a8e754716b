// The client against the NetEase fake: replies, cookies into the jar and the cookie file,
// and the file staying right when several calls, a logout or a new login overlap.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "netease_account_client/account_api.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/temp_dir.hpp"

namespace qb::account {
namespace {

using nlohmann::json;
using test::FakeResponse;
using test::NeteaseCall;

// The path at which the fake receives login_status, the call these tests use to trigger a reply.
constexpr const char* kLoginStatus = "/weapi/w/nuser/account/get";

// Adds one Set-Cookie header per cookie; they cannot be joined with commas, since an Expires date
// contains one itself.
FakeResponse with_cookies(std::vector<std::string> set_cookies, int status = 200) {
  auto r = FakeResponse::json(R"({"code":200})", status);
  for (auto& c : set_cookies) r.headers.add("Set-Cookie", std::move(c));
  return r;
}

// Pairs the fake service with a cookie file in a temporary folder, so a test can compare what a
// client holds in memory with what it left on disk.
class ClientTest : public ::testing::Test {
 protected:
  // Relies on declaration order: fake comes before settings and dir before path, as each later
  // member is made from the earlier one.
  ClientTest() : settings(std::make_shared<const ServiceSettings>(fake.settings())), path(dir / ".cookie") {}

  // Builds a new client each time, so a test can start afresh from the file or keep one client to
  // inspect its memory.
  AccountApi api() { return AccountApi::create(path, settings); }
  void reply_cookies(std::vector<std::string> set_cookies) {
    // The list is captured by value because the handler runs after this function has returned.
    fake.on(kLoginStatus, [set_cookies](const NeteaseCall&) { return with_cookies(set_cookies); });
  }
  // The marker keeps a file that is absent apart from one that is empty, which is a valid state
  // after the last cookie expires.
  std::string file() { return files::read_file(path).value_or("<missing>"); }

  test::NeteaseFake fake;
  test::TempDir dir;
  std::shared_ptr<const ServiceSettings> settings;
  std::filesystem::path path;
};

TEST_F(ClientTest, FirstCookiesCreateThePrivateFile) {
  // The third cookie is limited to /weapi, so the web root never gets it and it must stay out of
  // the file.
  reply_cookies({"MUSIC_U=m1; Path=/; HttpOnly", "__csrf=c1; Max-Age=3600; Path=/", "deep=1; Path=/weapi"});
  auto a = api();
  auto body = a.login_status();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"code":200})");
  EXPECT_EQ(file(), "MUSIC_U=m1; __csrf=c1");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(a.client().cookie("deep", a.client().base_url() + "weapi/x"), "1");  // kept in memory
  EXPECT_TRUE(fake.errors().empty());
}

TEST_F(ClientTest, ReplyWithoutCookiesLeavesTheFileAlone) {
  // Irregular on purpose: the missing space, the piece without '=' and the final newline make a
  // rewritten file easy to tell from the untouched one.
  const std::string odd = "MUSIC_U=u1;odd; x=1\n";
  dir.write(".cookie", odd);
  struct stat before {};
  ::stat(path.c_str(), &before);
  fake.reply(kLoginStatus, json{{"code", 200}});
  ASSERT_TRUE(api().login_status());
  // Cookies the web origin's root never sees do not rewrite it either.
  reply_cookies({"deep=1; Path=/weapi", "other=1; Domain=example.com"});
  ASSERT_TRUE(api().login_status());
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(file(), odd);
  // Same inode means the file was not swapped for a new one, which equal contents alone would not
  // show.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ClientTest, ExpiredSessionCookieLeavesTheFileWithNothingOld) {
  // The old value is far longer than what remains, so a write that failed to shorten the file
  // would leave visible leftovers.
  dir.write(".cookie", "MUSIC_U=" + std::string(300, 'u') + "; __csrf=c1");
  reply_cookies({"MUSIC_U=deleted; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/"});
  auto a = api();
  ASSERT_TRUE(a.login_status());
  EXPECT_EQ(file(), "__csrf=c1");
  EXPECT_FALSE(a.client().cookie("MUSIC_U", a.client().base_url()));

  // Deleting the last cookie leaves an empty file rather than removing it.
  reply_cookies({"__csrf=; Max-Age=0; Path=/"});
  ASSERT_TRUE(api().login_status());
  EXPECT_EQ(file(), "");
}

// An HTTP error status is not an ApiErr: the body of a 500 reply is returned like that of a 200.
TEST_F(ClientTest, ErrorStatusBodyIsTheAnswer) {
  fake.on(kLoginStatus, [](const NeteaseCall&) { return FakeResponse::json(R"({"code":-460,"msg":"x"})", 500); });
  auto body = api().login_status();
  ASSERT_TRUE(body);
  EXPECT_EQ(json::parse(*body).at("code"), -460);
}

TEST_F(ClientTest, UnwritableFileDoesNotFailTheCall) {
  dir.write("plain-file", "x");
  path = dir / "plain-file" / ".cookie";  // its folder is a file: nothing can be written
  reply_cookies({"MUSIC_U=m1; Path=/"});
  auto a = api();
  auto body = a.login_status();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"code":200})");
  EXPECT_EQ(a.client().cookie("MUSIC_U", a.client().base_url()), "m1");
  // Writing directly reports the error that the call above did not pass on.
  EXPECT_EQ(write_cookies(path, "a=1").error(), ApiErr::WriteCookieErr);
}

// The first address replies only with a redirect, so the cookies must be tied to /deep/final,
// where they were set.
TEST_F(ClientTest, CookiesOfARedirectedReplyBelongToTheFinalAddress) {
  fake.on(kLoginStatus, [](const NeteaseCall&) { return FakeResponse::redirect("/deep/final"); });
  fake.on("/deep/final", [](const NeteaseCall&) { return with_cookies({"k=v", "root=r; Path=/"}); });
  auto a = api();
  ASSERT_TRUE(a.login_status());
  const std::string base = a.client().base_url();
  EXPECT_EQ(a.client().cookie("k", base + "deep/other"), "v");  // default path "/deep"
  // The root lies outside "/deep", so k is not sent there and the file holds only root.
  EXPECT_FALSE(a.client().cookie("k", base));
  EXPECT_EQ(file(), "root=r");
}

TEST_F(ClientTest, TransportFailureIsHttpErrWithAFixedText) {
  auto s = std::make_shared<ServiceSettings>(fake.settings());
  // Relies on nothing listening on port 1, so the connection is refused.
  ASSERT_TRUE(s->set_endpoint("netease_web", "http://127.0.0.1:1"));
  dir.write(".cookie", "MUSIC_U=secret-value");
  auto a = AccountApi::create(path, s);
  auto r = a.login_status();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ApiErr::HttpErr);
  // The fixed text shows that neither the address nor the cookie value leaks into the message.
  EXPECT_EQ(message(r.error()), "libcurl error");
  EXPECT_EQ(file(), "MUSIC_U=secret-value");
}

TEST_F(ClientTest, ConcurrentCallsKeepEveryChange) {
  constexpr int kCalls = 8;
  dir.write(".cookie", "MUSIC_U=u1; __csrf=c1");
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  // Every reply waits until all calls have read the file, so each one writes over a file
  // that has changed since it was read.
  fake.on(kLoginStatus, [&](const NeteaseCall&) {
    // The lock guards arrived, so each reply gets its own index and the cookies are named k0 to
    // k7.
    std::unique_lock lock(m);
    const int index = arrived++;
    cv.notify_all();
    // The time limit keeps a missing call from hanging the test; the count checked after the joins
    // then shows the failure.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kCalls; });
    return with_cookies({"k" + std::to_string(index) + "=v" + std::to_string(index) + "; Path=/"});
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&] {
      // Each thread has a client of its own, so the shared file is where their changes meet.
      if (api().login_status()) ++ok;
    });
  // After the joins no handler is still counting, so arrived can be read without the lock.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kCalls);
  EXPECT_EQ(arrived, kCalls);
  auto a = api();
  const std::string base = a.client().base_url();
  EXPECT_EQ(a.client().cookie("MUSIC_U", base), "u1");
  EXPECT_EQ(a.client().cookie("__csrf", base), "c1");
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(a.client().cookie("k" + std::to_string(i), base), "v" + std::to_string(i));
  // No temporary file may remain next to the cookie file.
  EXPECT_FALSE(std::filesystem::exists(dir / ".cookie.tmp"));
}

// Holds a reply back while the session on disk is replaced, once by a logout (empty text) and once
// by a new login. The late reply must not bring the old session back.
TEST_F(ClientTest, SessionReplacedDuringACallStaysReplaced) {
  for (std::string next_session : {std::string(""), std::string("MUSIC_U=second; __csrf=c2")}) {
    dir.write(".cookie", "MUSIC_U=first; __csrf=c1");
    std::promise<void> entered, go;
    // A shared future can be copied into the handler, which a plain future cannot.
    auto go_future = go.get_future().share();
    bool entered_set = false;
    fake.on(kLoginStatus, [&, go_future](const NeteaseCall&) {
      // Setting a promise twice throws, so the flag guards against a second request.
      if (!entered_set) {
        entered_set = true;
        entered.set_value();
      }
      go_future.wait_for(std::chrono::seconds(10));
      return with_cookies({"MUSIC_U=stale; Path=/", "__csrf=stale; Path=/"});
    });
    auto a = api();
    auto call = std::async(std::launch::async, [&] { return a.login_status(); });
    // Waiting here ensures that the call started with the first session before the file is
    // replaced; go is set only afterwards, which fixes the order.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // What the logout and login routes do.
    ASSERT_TRUE(replace_session_cookies(path, next_session));
    go.set_value();
    ASSERT_TRUE(call.get());
    EXPECT_EQ(file(), next_session);
    EXPECT_EQ(a.client().cookie("MUSIC_U", a.client().base_url()), "stale");  // this client's own view

    // A client made after the change writes as usual.
    reply_cookies({"fresh=1; Path=/"});
    ASSERT_TRUE(api().login_status());
    EXPECT_EQ(file(), next_session.empty() ? "fresh=1" : next_session + "; fresh=1");
  }
}

}  // namespace
}  // namespace qb::account
