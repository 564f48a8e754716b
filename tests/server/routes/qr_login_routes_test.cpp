// The QR-login routes of NetEase Cloud Music and QQ Music, through the real server against the
// service fakes and the fake login broker, and the session table's pruning.

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts/login_sessions.hpp"
#include "accounts/provider.hpp"
#include "quillbeat/test/fake_broker.hpp"
#include "quillbeat/test/music_fixtures.hpp"
#include "quillbeat/test/netease_fake.hpp"
#include "quillbeat/test/qq_fake.hpp"
#include "quillbeat/test/temp_dir.hpp"
#include "quillbeat/test/test_server.hpp"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::Provider;
using namespace std::chrono_literals;

constexpr const char* kKeyPath = "/api/login/qrcode/unikey";
constexpr const char* kPollPath = "/api/login/qrcode/client/login";
constexpr const char* kLoginModule = "music.login.LoginServer";

// The complete answer to a finished NetEase login. Tests compare it as a whole, so an extra
// member, such as the cookie itself, would fail them.
const json kNeteaseLoggedIn = {{"code", 803},      {"message", "登录成功"}, {"loggedIn", true},
                               {"hasCookie", true}, {"vipType", 0},          {"vipLevel", "none"},
                               {"isVip", false},    {"isSvip", false},       {"vipLabel", "无VIP"}};

// The default status of 0 is what a test sees when the request itself failed, and it matches no
// expected status.
struct Reply {
  long status = 0;
  json body;
  http::Headers headers;
};

// The state of the login travels as "code" inside the body. Each cookie is added as a Set-Cookie
// header of its own; joined into one header they would no longer be separate cookies.
FakeResponse poll_reply(int code, std::vector<std::string> cookies = {}) {
  auto r = FakeResponse::json(json{{"code", code}}.dump());
  for (auto& c : cookies) r.headers.add("Set-Cookie", std::move(c));
  return r;
}

// The inode tells a file replaced by a rename from one rewritten in place, which its content
// cannot show.
struct FileFacts {
  bool exists = false;
  ino_t inode = 0;
  unsigned mode = 0;
};

// A missing file gives the defaults, with exists false. The mask removes the file type from the
// mode and leaves the permission bits, so the result can be compared with 0600.
FileFacts facts(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {true, st.st_ino, static_cast<unsigned>(st.st_mode & 07777)};
}

// Everything in the data folder but the given cookie files (temporary leftovers).
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  // A temporary file left behind by a cookie write would show up here, whatever its name.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != ".cookie" && name != ".qq-cookie" && name != ".kugou-cookie") out.push_back(name);
  }
  return out;
}

class QrLoginRoutes : public ::testing::Test {
 protected:
  NeteaseFake netease;
  QqFake qq;
  FakeBroker broker;
  // Declared after the fakes, so it is destroyed before them and the server does not outlive the
  // services it talks to.
  std::unique_ptr<TestServer> server;

  void SetUp() override { start(); }
  void TearDown() override {
    // The fakes collect their errors during a test and they are reported here. The message is
    // evaluated only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(netease.errors().empty()) << netease.errors().front();
    EXPECT_TRUE(qq.errors().empty()) << qq.errors().front();
  }

  // Starts a server wired to the three fakes. SetUp has already started one, so a test that needs
  // files in the data folder calls this again; prepare receives the folder to fill. The fakes and
  // the replies set on them carry over.
  void start(std::function<void(const fs::path&)> prepare = nullptr) {
    // The old server goes first, so that two are not running against the same fakes.
    server.reset();
    ServiceSettings s;
    netease.configure(s);
    qq.configure(s);
    EXPECT_TRUE(s.set_endpoint("qq_push", broker.base_url()));
    // Short waits for the push connection keep the QQ Music tests quick.
    EXPECT_TRUE(s.set_constant("qq_push_timings_ms", kFastPushTimingsMs));
    server = std::make_unique<TestServer>(std::move(s), std::move(prepare));
  }

  Reply get(const std::string& path) const {
    auto r = server->get(path);
    EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().message);
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty reply is returned.
    if (!r) return {};
    // Parsing without exceptions gives a discarded value for bad text, which the next line reports
    // together with the body.
    auto body = json::parse(r->body, nullptr, false);
    EXPECT_FALSE(body.is_discarded()) << path << ": " << r->body;
    return {r->status, body, r->headers};
  }

  // Polls while the answer is `quiet` (a loaded machine may let an event window pass).
  Reply check_past(const std::string& path, int quiet_code) const {
    Reply r = get(path);
    // Gives up after 40 repeats, and at once on a status other than 200 or another code. The last
    // reply is returned in any case, so a state that never changes fails in the caller's
    // comparison.
    for (int i = 0; i < 40 && r.status == 200 && r.body.value("code", 0) == quiet_code; ++i) r = get(path);
    return r;
  }

  // Starts a NetEase login and returns the server's own key for it, not the service's unikey. The
  // reply stays in place, so later key requests get the same unikey until another is set.
  std::string netease_key(const std::string& unikey = "unikey-1") {
    netease.reply(kKeyPath, json{{"code", 200}, {"unikey", unikey}});
    Reply r = get("/api/login/qr/key");
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body.value("key", "");
  }

  std::string qq_key(const std::string& id = "qr-1") {
    // The image text contains the id, which lets a test see whose image a route hands out: "qr-x"
    // gives "QQ-IMAGE-qr-x".
    qq.reply(kLoginModule, "CreateQRCode", json{{"data", {{"qrcode", "QQ-IMAGE-" + id}, {"qrcodeID", id}}}});
    Reply r = get("/api/qq/login/qr/key");
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body.value("key", "");
  }

  std::size_t sessions() const {
    return server->state().login_sessions.size();
  }

  fs::path data(const char* name) const { return server->data_dir() / name; }
};

TEST_F(QrLoginRoutes, NeteaseLoginRunsToTheEnd) {
  // The old cookie has a pair the new login does not bring. It must be gone at the end, since a
  // login replaces the cookie and does not merge into it.
  start([](const fs::path& dir) { write_file(dir / ".cookie", "MUSIC_U=old; other=1"); });
  const FileFacts before = facts(data(".cookie"));

  const std::string key = netease_key("the-unikey");
  // The key has the text form of a random UUID: 36 characters with the version digit 4 after the
  // second hyphen, at index 8 + 1 + 4 + 1 = 14.
  ASSERT_EQ(key.size(), 36u);
  EXPECT_EQ(key[14], '4');
  // The service's own key stays on the server; the client gets only the random one.
  EXPECT_EQ(key.find("the-unikey"), std::string::npos);

  Reply created = get("/api/login/qr/create?key=" + key);
  ASSERT_EQ(created.status, 200);
  EXPECT_TRUE(created.body.at("img").get<std::string>().starts_with("data:image/png;base64,"));
  // The NetEase route gives the same image under both names.
  EXPECT_EQ(created.body.at("img"), created.body.at("url"));
  EXPECT_EQ(created.headers.find("cache-control"), "no-store, no-cache, must-revalidate");

  // Each new handler moves the service on to the next state, and the same key is used for every
  // check.
  netease.on(kPollPath, [](const NeteaseCall&) { return poll_reply(801); });
  Reply r = get("/api/login/qr/check?key=" + key);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (json{{"code", 801}, {"message", "等待扫码"}}));
  netease.on(kPollPath, [](const NeteaseCall&) { return poll_reply(802); });
  EXPECT_EQ(get("/api/login/qr/check?key=" + key).body, (json{{"code", 802}, {"message", "已扫码，等待确认"}}));

  netease.on(kPollPath, [](const NeteaseCall&) {
    return poll_reply(803, {"MUSIC_U=new-u; Path=/", "MUSIC_R_U=new-r; Path=/", "__csrf=new-c; Max-Age=600"});
  });
  r = get("/api/login/qr/check?key=" + key);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kNeteaseLoggedIn);
  // The poll carries the service's unikey, which the server looked up from the client's key.
  EXPECT_EQ(netease.calls(kPollPath).back().params.at("key"), "the-unikey");

  // Only names and values are stored; Path and Max-Age are attributes of the headers and are
  // dropped.
  const std::string cookie = "MUSIC_U=new-u; MUSIC_R_U=new-r; __csrf=new-c";
  // File and memory must agree, since running requests use the copy in memory and a restarted
  // server begins from the file.
  EXPECT_EQ(read_file(data(".cookie")), cookie);
  EXPECT_EQ(server->state().cookie(Provider::netease), cookie);
  const FileFacts after = facts(data(".cookie"));
  EXPECT_EQ(after.mode, 0600u);
  EXPECT_NE(after.inode, before.inode) << "replaced by rename, not rewritten in place";
  EXPECT_TRUE(leftovers(server->data_dir()).empty());

  // The session is gone.
  EXPECT_EQ(sessions(), 0u);
  r = get("/api/login/qr/check?key=" + key);
  // An ended session looks the same as an unknown key: status 404 with code 800 in the body.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, (json{{"code", 800}, {"message", "二维码已过期"}}));
  EXPECT_FALSE(r.headers.find("cache-control"));
  EXPECT_EQ(get("/api/login/qr/create?key=" + key).status, 404);
  // The three polls were for 801, 802 and 803; the check after the end did not reach the service.
  EXPECT_EQ(netease.calls(kPollPath).size(), 3u);
}

TEST_F(QrLoginRoutes, QqLoginRunsToTheEnd) {
  // A cookie from the other login type, so that any pair left over from it would be noticed.
  start([](const fs::path& dir) { write_file(dir / ".qq-cookie", "login_type=2; wxuin=o0999; qm_keyst=old"); });
  const FileFacts before = facts(data(".qq-cookie"));

  qq.reply(kLoginModule, "CreateQRCode", json{{"data", {{"qrcode", "QQ-IMAGE"}, {"qrcodeID", "qr-9"}}}});
  Reply k = get("/api/qq/login/qr/key");
  ASSERT_EQ(k.status, 200);
  const std::string key = k.body.at("key");
  EXPECT_EQ(k.body, (json{{"provider", "qq"}, {"key", key}, {"img", "QQ-IMAGE"}}));
  EXPECT_NE(key, "qr-9");

  // Nothing has been pushed yet, so the check reports waiting.
  EXPECT_EQ(get("/api/qq/login/qr/check?key=" + key).body,
            (json{{"provider", "qq"}, {"code", 801}, {"message", "等待扫码"}}));
  auto conn = broker.connection(0);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->handshake().target.starts_with("/ws/handshake"));

  // The event reaches the server on its own connection, so a check may still see 801; check_past
  // repeats until the state has moved.
  conn->send(FakeBroker::event("scanned"));
  Reply r = check_past("/api/qq/login/qr/check?key=" + key, 801);
  EXPECT_EQ(r.body, (json{{"provider", "qq"}, {"code", 802}, {"message", "已扫码，等待确认"}}));

  // Set before the cookies are pushed, because the server answers that event by calling Login at
  // once or at the next check.
  qq.reply(kLoginModule, "Login", fixtures::qq_login_entry(10086, "Q_H_L_fresh"));
  conn->send(FakeBroker::event("cookies", fixtures::qq_push_cookies("10086", "pushed")));
  r = check_past("/api/qq/login/qr/check?key=" + key, 802);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (json{{"provider", "qq"},
                          {"code", 803},
                          {"message", "登录成功"},
                          {"loggedIn", true},
                          {"hasCookie", true},
                          {"playbackKeyReady", true},
                          {"userId", "10086"},
                          {"nickname", "QQ 音乐"},
                          {"avatar", ""},
                          {"vipType", 0},
                          {"vipLevel", "none"},
                          {"isVip", false},
                          {"isSvip", false},
                          {"vipLabel", ""}}));
  // The login uses the service's QR code id, not the key the client holds.
  EXPECT_EQ(qq.calls(kLoginModule, "Login").at(0).param.at("qrCodeID"), "qr-9");

  // Exactly the four pairs of the new login; nothing of the old cookie survives.
  const std::string cookie = "uin=10086; qqmusic_key=Q_H_L_fresh; qm_keyst=Q_H_L_fresh; tmeLoginType=2";
  EXPECT_EQ(read_file(data(".qq-cookie")), cookie);
  EXPECT_EQ(server->state().cookie(Provider::qq), cookie);
  const FileFacts after = facts(data(".qq-cookie"));
  EXPECT_EQ(after.mode, 0600u);
  EXPECT_NE(after.inode, before.inode);
  EXPECT_TRUE(leftovers(server->data_dir()).empty());

  EXPECT_EQ(sessions(), 0u);
  r = get("/api/qq/login/qr/check?key=" + key);
  EXPECT_EQ(r.status, 200);
  // The QQ Music check answers 200 for an ended session, where the NetEase check answers 404.
  EXPECT_EQ(r.body, (json{{"provider", "qq"}, {"code", 800}, {"message", "二维码已过期"}}));
  // All checks shared one push connection, and the check of the ended session opened no other.
  EXPECT_EQ(broker.connection_count(), 1u);
}

TEST_F(QrLoginRoutes, UnknownAndMissingKeys) {
  // Keeps one live session in the table, so the keys below fail because they do not match and not
  // because the table is empty.
  netease_key();
  // No query, an empty key, a well-formed key nobody was given, and a different parameter; all
  // four are treated alike.
  for (const char* query : {"", "?key=", "?key=00000000-0000-4000-8000-000000000000", "?other=1"}) {
    SCOPED_TRACE(query);
    Reply r = get(std::string("/api/login/qr/create") + query);
    EXPECT_EQ(r.status, 404);
    // Three routes, three answers to the same fault: create gives an error name, the NetEase check
    // a 404 with code 800, and the QQ Music check a 200 with code 800.
    EXPECT_EQ(r.body, (json{{"error", "QR_SESSION_NOT_FOUND"}}));
    r = get(std::string("/api/login/qr/check") + query);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, (json{{"code", 800}, {"message", "二维码已过期"}}));
    r = get(std::string("/api/qq/login/qr/check") + query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, (json{{"provider", "qq"}, {"code", 800}, {"message", "二维码已过期"}}));
  }
  EXPECT_TRUE(netease.calls(kPollPath).empty());
  EXPECT_EQ(sessions(), 1u);
}

TEST_F(QrLoginRoutes, ServiceFailuresAreAnsweredAndKeepTheSession) {
  // The reply says success but lacks the unikey, so no login can be started; the QQ Music reply
  // below likewise lacks its "qrcodeID".
  netease.reply(kKeyPath, json{{"code", 200}});
  Reply r = get("/api/login/qr/key");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "failed to connect to server"}}));
  qq.reply(kLoginModule, "CreateQRCode", json{{"data", {{"qrcode", "x"}}}});
  r = get("/api/qq/login/qr/key");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"provider", "qq"}, {"error", "failed to connect to server"}}));
  // A failed key request leaves nothing in the table.
  EXPECT_EQ(sessions(), 0u);

  const std::string key = netease_key();
  // A status outside the known codes is an error of the service. It does not end the session,
  // which the next check with the same key proves.
  netease.on(kPollPath, [](const NeteaseCall&) { return poll_reply(804); });
  r = get("/api/login/qr/check?key=" + key);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "unexpected netease login status code: 804"}}));
  EXPECT_FALSE(r.headers.find("cache-control"));
  netease.on(kPollPath, [](const NeteaseCall&) { return poll_reply(800); });
  r = get("/api/login/qr/check?key=" + key);
  EXPECT_EQ(r.body, (json{{"code", 800}, {"message", "二维码已过期"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(sessions(), 0u) << "an expired code ends its session";

  broker.set_script([](BrokerConnection& c) {
    // The script takes the client's connect packet, refuses it with the MQTT reason code for "not
    // authorized", and then holds its side open until the client has left.
    c.receive();
    c.send(FakeBroker::connack(0x87));
    c.wait_gone();
  });
  const std::string qkey = qq_key();
  r = get("/api/qq/login/qr/check?key=" + qkey);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"provider", "qq"}, {"error", "tencent mqtt login failed: mqtt connect rejected: NotAuthorized"}}));
  // The NetEase session ended with its expired code, so the one left is the QQ Music session,
  // which a refused connection does not end.
  EXPECT_EQ(sessions(), 1u);
}

// A poll answered with nesting 100,000 deep (a reply, a pushed event) is a failed poll of a
// server that lives on.
TEST_F(QrLoginRoutes, DeeplyNestedPollRepliesAndEventsAreFailedPolls) {
  // 100,000 opening brackets and as many closing ones: valid JSON, but deep enough that a parser
  // calling itself for each level could exhaust the stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string key = netease_key();
  netease.on(kPollPath, [&](const NeteaseCall&) { return FakeResponse::json(deep); });
  Reply r = get("/api/login/qr/check?key=" + key);
  EXPECT_EQ(r.status, 502) << r.body.dump();
  // The error must not quote the service's reply back to the client.
  EXPECT_EQ(r.body.dump().find("[[["), std::string::npos);
  // The session survives the unreadable reply, so the next poll with a normal one carries on.
  EXPECT_EQ(sessions(), 1u);
  netease.on(kPollPath, [](const NeteaseCall&) { return poll_reply(802); });
  EXPECT_EQ(get("/api/login/qr/check?key=" + key).body, (json{{"code", 802}, {"message", "已扫码，等待确认"}}));

  const std::string qkey = qq_key();
  // The login is first seen waiting, so the failure further down comes from the pushed event.
  EXPECT_EQ(get("/api/qq/login/qr/check?key=" + qkey).body.value("code", 0), 801);
  auto conn = broker.connection(0);
  ASSERT_TRUE(conn);
  // Pushed cookies that cannot be read end the login as failed, like any other unusable ones.
  conn->send(FakeBroker::event("cookies", deep));
  r = check_past("/api/qq/login/qr/check?key=" + qkey, 801);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"provider", "qq"}, {"error", "tencent login failed"}}));
  EXPECT_TRUE(qq.calls(kLoginModule, "Login").empty()) << "nothing was sent on for a login";
  // An unrelated route still answers, which shows that the process is alive.
  EXPECT_EQ(get("/api/app/version").status, 200);
}

TEST_F(QrLoginRoutes, SessionsCrossBetweenTheServicesRoutes) {
  // A QQ Music session on the NetEase routes: its image, its states, and a finished login
  // that the NetEase route cannot take (the session ends, nothing is saved).
  broker.set_script([](BrokerConnection& c) {
    // Ends the script if the client does not complete its login. Otherwise the cookies are pushed
    // straight away, and answering pings keeps the connection up while the test checks.
    if (!c.accept_login()) return;
    c.send(FakeBroker::event("cookies", fixtures::qq_push_cookies("77", "k")));
    c.serve_pings();
  });
  qq.reply(kLoginModule, "Login", fixtures::qq_login_entry(77, "key"));
  const std::string qkey = qq_key("qr-x");
  Reply r = get("/api/login/qr/create?key=" + qkey);
  EXPECT_EQ(r.body, (json{{"img", "QQ-IMAGE-qr-x"}, {"url", "QQ-IMAGE-qr-x"}}));
  // The login may not have finished at the first check, so the waiting state is skipped before the
  // refusal is expected.
  r = check_past("/api/login/qr/check?key=" + qkey, 801);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"error", "UNEXPECTED_LOGIN_PLATFORM"}}));
  EXPECT_EQ(sessions(), 0u);
  EXPECT_EQ(server->state().cookie(Provider::qq), "");

  // A NetEase session on the QQ Music route: the session stays for the NetEase route.
  const std::string nkey = netease_key();
  // The service would already report a finished login, so the refusal below is about the platform
  // and not about the state.
  netease.on(kPollPath, [](const NeteaseCall&) { return poll_reply(803, {"MUSIC_U=u", "__csrf=c"}); });
  r = get("/api/qq/login/qr/check?key=" + nkey);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"provider", "qq"}, {"error", "UNEXPECTED_LOGIN_PLATFORM"}}));
  // The two directions differ: a QQ Music login finished on the NetEase route is used up, while a
  // NetEase session asked for on the QQ Music route stays and can be finished on its own route.
  EXPECT_EQ(sessions(), 1u);
  EXPECT_EQ(server->state().cookie(Provider::netease), "");
  EXPECT_EQ(get("/api/login/qr/check?key=" + nkey).body, kNeteaseLoggedIn);
  // The service sent no MUSIC_R_U, so it is filled from MUSIC_U: "MUSIC_U=u" also gives
  // "MUSIC_R_U=u", placed between the two cookies received.
  EXPECT_EQ(server->state().cookie(Provider::netease), "MUSIC_U=u; MUSIC_R_U=u; __csrf=c");
}

TEST_F(QrLoginRoutes, UnwritableCookieFileKeepsTheLoginInMemory) {
  // A folder where the file should be: the atomic replace cannot rename over it.
  start([](const fs::path& dir) { fs::create_directory(dir / ".cookie"); });
  const std::string key = netease_key();
  netease.on(kPollPath, [](const NeteaseCall&) { return poll_reply(803, {"MUSIC_U=u", "__csrf=c"}); });
  Reply r = get("/api/login/qr/check?key=" + key);
  // A failed write does not fail the login. The cookie is in use from memory, and the session ends
  // as after any finished login.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kNeteaseLoggedIn);
  EXPECT_EQ(server->state().cookie(Provider::netease), "MUSIC_U=u; MUSIC_R_U=u; __csrf=c");
  // The folder is still there: the write neither removed it nor replaced it.
  EXPECT_TRUE(fs::is_directory(data(".cookie")));
  EXPECT_EQ(sessions(), 0u);
}

TEST_F(QrLoginRoutes, LoginCookieWithALineBreakIsNotStored) {
  start([](const fs::path& dir) { write_file(dir / ".qq-cookie", "uin=1; qm_keyst=kept"); });
  broker.set_script([](BrokerConnection& c) {
    if (!c.accept_login()) return;
    c.send(FakeBroker::event("cookies", fixtures::qq_push_cookies("5", "k")));
    c.serve_pings();
  });
  // The cookie is later sent as a header, where a line break would end the header and begin
  // another, so such a login is refused as a whole.
  qq.reply(kLoginModule, "Login", fixtures::qq_login_entry(5, "bad\r\nkey"));
  const std::string key = qq_key();
  Reply r = check_past("/api/qq/login/qr/check?key=" + key, 801);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, (json{{"provider", "qq"}, {"error", "INVALID_COOKIE"}}));
  // The check comes before anything is changed, so the earlier login stays in both the file and
  // memory.
  EXPECT_EQ(read_file(data(".qq-cookie")), "uin=1; qm_keyst=kept");
  EXPECT_EQ(server->state().cookie(Provider::qq), "uin=1; qm_keyst=kept");
}

// One login waiting on a slow service holds only its own session: other logins go on.
TEST_F(QrLoginRoutes, ASlowPollDoesNotHoldUpOtherLogins) {
  std::promise<void> release;
  // Shared, because both checks of the slow session wait on it; one set_value lets them all
  // through, and later waits return at once.
  std::shared_future<void> released = release.get_future().share();
  // Written from the fake's handler and read by the test thread, hence atomic.
  std::atomic<bool> slow_started{false};
  netease.on(kPollPath, [&](const NeteaseCall& call) {
    // The handler serves both NetEase sessions and tells them apart by the unikey each was created
    // with.
    if (call.params.value("key", "") == "slow") {
      slow_started = true;
      released.wait_for(10s);  // bounded: a regression fails instead of hanging
      return poll_reply(801);
    }
    return poll_reply(803, {"MUSIC_U=u2", "__csrf=c2"});
  });
  const std::string slow = netease_key("slow");
  auto slow_check = std::async(std::launch::async, [&] { return get("/api/login/qr/check?key=" + slow); });
  // Waits up to 500 times 10 ms, about five seconds, for the slow poll to be inside the service.
  // Without this the fast login could run first and the test would prove nothing.
  for (int i = 0; i < 500 && !slow_started; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(slow_started);

  // A second check of the slow session waits for its turn; other sessions do not.
  auto second_slow = std::async(std::launch::async, [&] { return get("/api/login/qr/check?key=" + slow); });
  // Creating a session needs the table too, so this also shows that the table is not locked while
  // a poll is waiting.
  const std::string fast = netease_key("fast");
  EXPECT_EQ(get("/api/login/qr/create?key=" + fast).status, 200);
  EXPECT_EQ(get("/api/login/qr/check?key=" + fast).body, kNeteaseLoggedIn);
  const std::string qkey = qq_key();
  EXPECT_EQ(get("/api/qq/login/qr/check?key=" + qkey).body.value("code", 0), 801);
  // Comes after the other logins are done and before the release; it is what proves that they did
  // not simply wait for the slow poll to end.
  EXPECT_EQ(slow_check.wait_for(0s), std::future_status::timeout) << "the slow poll is still running";

  release.set_value();
  EXPECT_EQ(slow_check.get().body.value("code", 0), 801);
  EXPECT_EQ(second_slow.get().body.value("code", 0), 801);
  // The fast login's cookie is still stored after the slow checks finish, as they end in the
  // waiting state and save nothing.
  EXPECT_EQ(server->state().cookie(Provider::netease), "MUSIC_U=u2; MUSIC_R_U=u2; __csrf=c2");
}

// ---- the table's pruning ----

std::shared_ptr<server::LoginSessionSlot> slot_at(std::uint64_t created) {
  // The session inside is a blank one, as the rules tested here go by the creation time in
  // milliseconds and the number of entries.
  auto s = std::make_shared<server::LoginSessionSlot>();
  s->session = std::make_shared<music::LoginSession>();
  s->created_ms = created;
  return s;
}

TEST(LoginSessionTable, AgeRule) {
  const std::uint64_t now = 10'000'000;
  server::LoginSessionTable table;
  // The limit is 600,000 ms, ten minutes, and an entry exactly that old is kept; one millisecond
  // more and it goes.
  table["exact"] = slot_at(now - 600'000);
  table["older"] = slot_at(now - 600'001);
  // The stamps are unsigned, so a plain now - created would wrap round to a huge age for a stamp
  // ahead of the clock. Such an entry has to count as new.
  table["future"] = slot_at(now + 5'000'000);
  table["fresh"] = slot_at(now);
  // A second reference, to recognise the entry in the result once the table no longer has it.
  const auto older = table["older"];
  // The removed sessions come back, to be let go once the table's lock is released.
  const auto removed = server::prune_login_sessions(table, now);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], older);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.contains("older"));
  // A clock before the stamps: every age counts as 0.
  table["zero"] = slot_at(0);
  server::prune_login_sessions(table, 0);
  // The three entries kept before plus "zero"; with the clock at 0 none of them is old.
  EXPECT_EQ(table.size(), 4u);
}

TEST(LoginSessionTable, SizeRuleDropsTheOldest) {
  server::LoginSessionTable table;
  // Stamps 1000 to 1015, all far below the age limit, so only the number of entries matters here.
  // Sixteen is still allowed.
  for (int i = 0; i < 16; ++i) table["k" + std::to_string(i)] = slot_at(1000 + i);
  server::prune_login_sessions(table, 2000);
  EXPECT_EQ(table.size(), 16u);
  table["new"] = slot_at(2000);
  server::prune_login_sessions(table, 2000);
  EXPECT_EQ(table.size(), 16u);
  // The seventeenth entry pushes out "k0", whose stamp of 1000 is the lowest.
  EXPECT_FALSE(table.contains("k0"));
  EXPECT_TRUE(table.contains("new"));

  // Two equally old entries: exactly one goes.
  table["k1"]->created_ms = 500;
  table["k2"]->created_ms = 500;
  table["newer"] = slot_at(2001);
  server::prune_login_sessions(table, 2001);
  EXPECT_EQ(table.size(), 16u);
  // Exactly one of the two is left; which one is not fixed, so the test does not name it.
  EXPECT_NE(table.contains("k1"), table.contains("k2"));

  // Far beyond the limit: cut back to 16, keeping the newest.
  for (int i = 0; i < 40; ++i) table["m" + std::to_string(i)] = slot_at(3000 + i);
  // 16 entries plus 40 new ones make 56, so 40 are returned as removed.
  EXPECT_EQ(server::prune_login_sessions(table, 3100).size(), 40u);
  EXPECT_EQ(table.size(), 16u);
  // The last 16 of the new entries, "m24" to "m39", have the highest stamps; "m0" to "m23" went
  // along with the older ones.
  for (int i = 24; i < 40; ++i) EXPECT_TRUE(table.contains("m" + std::to_string(i)));
}

TEST_F(QrLoginRoutes, KeyRouteKeepsAtMostSixteenSessions) {
  // The service hands out the same unikey every time, so the keys can differ only because the
  // server makes its own.
  netease.reply(kKeyPath, json{{"code", 200}, {"unikey", "u"}});
  std::vector<std::string> keys;
  for (int i = 0; i < 17; ++i) {
    keys.push_back(get("/api/login/qr/key").body.value("key", ""));
    // Stamps are whole milliseconds; without the pause the first two keys could share one, and
    // which of them is dropped would be open.
    if (i < 16) std::this_thread::sleep_for(2ms);  // distinct creation times
  }
  EXPECT_EQ(sessions(), 16u);
  // The first key is the oldest of 17 and was pushed out; the last one was added and kept.
  EXPECT_EQ(get("/api/login/qr/create?key=" + keys.front()).status, 404);
  EXPECT_EQ(get("/api/login/qr/create?key=" + keys.back()).status, 200);
  // Sorted only now, since front() and back() above rely on the order of creation. Sorting brings
  // equal keys together, which is what unique needs to find them.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
}

}  // namespace
}  // namespace qb::test
