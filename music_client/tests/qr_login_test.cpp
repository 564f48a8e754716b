// QR-code login: starting and polling a login on both services, against the NetEase and QQ
// Music fakes and the fake login broker.

#include <atomic>
#include <functional>
#include <thread>

#include "music_client/qr_login.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/test/fake_broker.hpp"
#include "quillbeat/test/qr_scan.hpp"
#include "quillbeat/test/temp_dir.hpp"
#include "test_util.hpp"

namespace qb::music {
namespace {

using nlohmann::json;
using test::BrokerConnection;
using test::FakeBroker;
using test::kFastPushTimingsMs;
using testing::kRequestFailed;
using Kind = QrLoginStatus::Kind;
using namespace std::chrono_literals;

constexpr const char* kKeyPath = "/api/login/qrcode/unikey";
constexpr const char* kPollPath = "/api/login/qrcode/client/login";
constexpr const char* kLoginModule = "music.login.LoginServer";

// The scanner takes a file, so the bytes go through a temporary directory, which stays alive until
// the scan has returned its text.
std::string scan_png(const std::string& png) {
  test::TempDir dir;
  dir.write("code.png", png);
  return test::scan_qr_image(dir / "code.png");
}

// Each cookie becomes a Set-Cookie header of its own, as a server sends them, rather than one
// joined header.
test::FakeResponse poll_reply(json body, std::vector<std::string> cookies = {}) {
  auto r = test::FakeResponse::json(body.dump());
  for (auto& c : cookies) r.headers.add("Set-Cookie", std::move(c));
  return r;
}

// A login whose key is still valid for years.
json login_info(std::uint64_t musicid, std::string key) {
  return test::fixtures::qq_login_entry(musicid, std::move(key), 1900000000);
}

// Flattens a check result into one string, so that a state and an error can be compared in the
// same table. The token of a Success is not shown; tests read it from the result itself.
std::string text_of(const std::expected<QrLoginStatus, MusicClientError>& r) {
  if (!r) return "error " + r.error().message();
  switch (r->kind) {
    case Kind::Expired: return "Expired";
    case Kind::Waiting: return "Waiting";
    case Kind::Scanned: return "Scanned";
    case Kind::Success: return "Success";
  }
  return "?";
}

// Runs one client against three fakes. A test starts a session with netease_session or qq_session,
// scripts the replies, and then calls check_qr_login, directly or through check_past. Each QQ
// session carries its own push channel, while the broker counts connections over the whole test.
class QrLogin : public ::testing::Test {
 protected:
  test::NeteaseFake netease;
  test::QqFake qq;
  FakeBroker broker;
  // Must stay below the three fakes: make() reads their addresses while the fixture is being
  // built, and members are destroyed in reverse order, so the fixture lets go of its client before
  // the fakes go away.
  std::shared_ptr<MusicClient> client = make(kFastPushTimingsMs);

  // Fails any test in which a fake recorded an error, even if the test's own checks passed. The
  // streamed front() is evaluated only when the expectation fails, so an empty list is never read.
  void TearDown() override {
    EXPECT_TRUE(netease.errors().empty()) << netease.errors().front();
    EXPECT_TRUE(qq.errors().empty()) << qq.errors().front();
  }

  // Starts from the settings that point at the two service fakes, then sends the push channel to
  // the fake broker and replaces its timings, so a test can choose between fast and real windows.
  ServiceSettings settings(const std::vector<std::int64_t>& timings) const {
    ServiceSettings s = testing::settings_for(netease, qq);
    EXPECT_TRUE(s.set_endpoint("qq_push", broker.base_url()));
    EXPECT_TRUE(s.set_constant("qq_push_timings_ms", timings));
    return s;
  }
  std::shared_ptr<MusicClient> make(const std::vector<std::int64_t>& timings) const {
    return testing::make_client(settings(timings));
  }

  // Scripts the key reply and then starts a login. On failure it records the error and returns an
  // empty session, so the caller goes on with a session that has no key. The session points at the
  // client without owning it, so the client must outlive it.
  LoginSession netease_session(std::string unikey = "unikey-1") {
    netease.reply(kKeyPath, json{{"code", 200}, {"unikey", unikey}});
    auto s = client->create_qr_login(Platform::Netease);
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(*s) : LoginSession{};
  }

  // Same pattern for QQ, except that the reply brings its own picture, which need not be a real QR
  // code because nothing here scans it.
  LoginSession qq_session(std::string id = "qr-1") {
    qq.reply(kLoginModule, "CreateQRCode", json{{"data", {{"qrcode", "data:image/png;base64,QUJD"}, {"qrcodeID", id}}}});
    auto s = client->create_qr_login(Platform::Tencent);
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(*s) : LoginSession{};
  }

  // Checks until the state is no longer `quiet` (a loaded machine may let a window pass).
  std::expected<QrLoginStatus, MusicClientError> check_past(const LoginSession& s, Kind quiet) {
    auto r = MusicClient::check_qr_login(s);
    // At most 41 checks in all. It stops early on an error or another state; if nothing changes it
    // returns the quiet state, and the caller's expectation then fails with that name.
    for (int i = 0; i < 40 && r && r->kind == quiet; ++i) r = MusicClient::check_qr_login(s);
    return r;
  }
};

// ---- NetEase Cloud Music ----

TEST_F(QrLogin, NeteaseStartDrawsTheWebLoginAddressWithTheKeyUnescaped) {
  // Holds characters that URL escaping would change, including a ready-made %2F, so the scanned
  // address shows whether the key went in untouched.
  const std::string unikey = "k&y ?x=1%2F";
  LoginSession s = netease_session(unikey);
  EXPECT_EQ(s.key, unikey);
  EXPECT_EQ(s.platform(), Platform::Netease);
  EXPECT_EQ(s.client, client.get());
  ASSERT_TRUE(s.qr_image.starts_with("data:image/png;base64,")) << s.qr_image.substr(0, 40);

  const auto call = netease.calls(kKeyPath).at(0);
  EXPECT_EQ(call.scheme, test::NeteaseCall::Scheme::Eapi);
  EXPECT_EQ(call.params.at("type"), 3);
  EXPECT_EQ(call.request.headers.find("cookie"), client->core().eapi.desktop_cookie);

  // 22 is the length of "data:image/png;base64,", which was checked above.
  auto png = crypto::base64_decode(std::string_view(s.qr_image).substr(22));
  ASSERT_TRUE(png);
  // Skips the first signature byte, which is not text.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(scan_png(*png), "https://" + client->core().settings->endpoint_host("netease_web") + "/login?codekey=" + unikey);
}

TEST_F(QrLogin, NeteaseStartFailures) {
  // The first three replies have no usable key: missing, null, or a number. The last key is valid
  // text but, at 3000 characters, too long for a QR code, so the request succeeds and the drawing
  // fails with a different message. Only the start is compared, as the encoder's own reason
  // follows it.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"code", 200}}, kRequestFailed},
      {json{{"unikey", nullptr}}, kRequestFailed},
      {json{{"unikey", 42}}, kRequestFailed},
      {json{{"unikey", std::string(3000, 'a')}}, "failed to generate netease login qrcode: "},
  };
  for (const auto& [body, text] : cases) {
    netease.reply(kKeyPath, body);
    auto s = client->create_qr_login(Platform::Netease);
    ASSERT_FALSE(s) << body.dump();
    EXPECT_TRUE(s.error().message().starts_with(text)) << s.error().message();
  }
}

TEST_F(QrLogin, NeteasePollCodes) {
  LoginSession s = netease_session("the-key");
  // Codes 800, 801 and 802 map to states, and 804 is reported by its number. The values -1, 70000,
  // a fraction, text or no code at all count as a failed request. The HTTP status alone does not
  // decide: a 503 with a readable body still gives Waiting, while the 502 fails on its unreadable
  // body.
  const std::vector<std::pair<test::FakeResponse, std::string>> cases = {
      {poll_reply(json{{"code", 800}}), "Expired"},
      {poll_reply(json{{"code", 801}, {"message", "x"}}), "Waiting"},
      {poll_reply(json{{"code", 802}}), "Scanned"},
      {poll_reply(json{{"code", 804}}), "error unexpected netease login status code: 804"},
      {poll_reply(json{{"code", -1}}), "error " + kRequestFailed},
      {poll_reply(json{{"code", 70000}}), "error " + kRequestFailed},
      {poll_reply(json{{"code", 801.5}}), "error " + kRequestFailed},
      {poll_reply(json{{"code", "801"}}), "error " + kRequestFailed},
      {poll_reply(json::object()), "error " + kRequestFailed},
      {test::FakeResponse::json(R"({"code":801})", 503), "Waiting"},
      {test::FakeResponse::text(502, "bad gateway"), "error " + kRequestFailed},
  };
  for (const auto& [response, expected] : cases) {
    // The handler takes its own copy of the response, so it does not depend on the loop variable.
    netease.on(kPollPath, [r = response](const test::NeteaseCall&) { return r; });
    EXPECT_EQ(text_of(MusicClient::check_qr_login(s)), expected) << response.body;
  }
  // Looks at the polls of all cases at once; the way of asking must not vary with the replies.
  for (const auto& call : netease.calls(kPollPath)) {
    EXPECT_EQ(call.scheme, test::NeteaseCall::Scheme::Eapi);
    EXPECT_EQ(call.params.at("key"), "the-key");
    EXPECT_EQ(call.params.at("type"), 3);
    EXPECT_FALSE(call.request.headers.find("cookie")) << "the poll carries no cookie";
  }
}

TEST_F(QrLogin, NeteaseLoginTakesTheTokenFromTheReplyCookies) {
  LoginSession s = netease_session();
  netease.on(kPollPath, [](const test::NeteaseCall&) {
    // The attributes after each semicolon and the unrelated NMTID cookie must not end up in the
    // token.
    return poll_reply(json{{"code", 803}}, {"MUSIC_U=mu-value; Path=/; HttpOnly", "__csrf=cs-value; Path=/", "NMTID=x"});
  });
  auto r = MusicClient::check_qr_login(s);
  ASSERT_TRUE(r && r->kind == Kind::Success) << text_of(r);
  const auto& token = std::get<NeteaseLoginToken>(*r->token);
  // The reply set no MUSIC_R_U, so it takes the value of MUSIC_U.
  EXPECT_EQ(token.to_refresh_cookie(), "MUSIC_U=mu-value; MUSIC_R_U=mu-value; __csrf=cs-value");

  // Without __csrf the token is incomplete, so even code 803 becomes an error instead of Success.
  netease.on(kPollPath, [](const test::NeteaseCall&) { return poll_reply(json{{"code", 803}}, {"MUSIC_U=mu"}); });
  EXPECT_EQ(text_of(MusicClient::check_qr_login(s)), "error netease login token cookies missing or invalid");
}

// ---- QQ Music ----

TEST_F(QrLogin, QqStartKeepsTheServiceImageAndOpensNoConnectionYet) {
  LoginSession s = qq_session("qr-77");
  EXPECT_EQ(s.qr_image, "data:image/png;base64,QUJD");
  EXPECT_EQ(s.key, "qr-77");
  ASSERT_TRUE(s.tencent);
  EXPECT_EQ(s.platform(), Platform::Tencent);
  EXPECT_EQ(s.tencent->id, "qr-77");
  EXPECT_EQ(s.tencent->channel.qr_id(), "qr-77");
  // Starting only fetches the picture; the push connection is opened by the first check.
  EXPECT_FALSE(s.tencent->channel.connected());
  EXPECT_EQ(broker.connection_count(), 0u);

  const auto call = qq.calls(kLoginModule, "CreateQRCode").at(0);
  EXPECT_EQ(call.param, (json{{"tmeAppID", "qqmusic"}, {"ct", 19}, {"cv", 2201}}));
  // The json comparison above treats 19 and 19.0 as equal, so the integer type needs its own
  // check.
  EXPECT_TRUE(call.param.at("ct").is_number_integer());

  // Id missing, id null, picture missing: each of them fails the start, since a session needs
  // both.
  for (json data : {json{{"qrcode", "x"}}, json{{"qrcode", "x"}, {"qrcodeID", nullptr}}, json{{"qrcodeID", "q"}}}) {
    qq.reply(kLoginModule, "CreateQRCode", json{{"data", data}});
    auto bad = client->create_qr_login(Platform::Tencent);
    ASSERT_FALSE(bad) << data.dump();
    EXPECT_EQ(bad.error().message(), kRequestFailed);
  }
}

TEST_F(QrLogin, QqLoginFollowsThePushChannelToTheToken) {
  LoginSession s = qq_session("qr-1");
  // This check opens the connection, which is why connection(0) can be fetched only afterwards.
  EXPECT_EQ(text_of(MusicClient::check_qr_login(s)), "Waiting");
  auto conn = broker.connection(0);
  ASSERT_TRUE(conn);

  conn->send(FakeBroker::event("scanned"));
  EXPECT_EQ(text_of(check_past(s, Kind::Waiting)), "Scanned");
  // No new event was sent, so the scanned state must be remembered between checks and not fall
  // back to Waiting.
  EXPECT_EQ(text_of(MusicClient::check_qr_login(s)), "Scanned");

  // Has to be in place before the next check, because the check that receives the cookies sends
  // the Login request itself.
  qq.reply(kLoginModule, "Login", login_info(123, "Q_H_L_music-key"));
  conn->send(FakeBroker::event("cookies", test::fixtures::qq_push_cookies("+123", "pushed-key")));
  auto r = check_past(s, Kind::Scanned);
  ASSERT_TRUE(r && r->kind == Kind::Success) << text_of(r);
  const auto& token = std::get<TencentLoginToken>(*r->token);
  // The key comes from the Login reply, not from the push; "pushed-key" serves only as the token
  // of that request. The cookie carries login type 2, although the request below was sent with 6.
  EXPECT_EQ(token.to_cookie(), "uin=123; qqmusic_key=Q_H_L_music-key; qm_keyst=Q_H_L_music-key; tmeLoginType=2");
  EXPECT_EQ(broker.connection_count(), 1u);
  EXPECT_FALSE(s.tencent->channel.connected());

  const auto login = qq.calls(kLoginModule, "Login").at(0);
  EXPECT_EQ(login.param, (json{{"musicid", 123}, {"qrCodeID", "qr-1"}, {"token", "pushed-key"}}));
  // The pushed id was the text "+123". It must go out as an unsigned number, which the comparison
  // above does not prove because json compares numbers by value.
  EXPECT_TRUE(login.param.at("musicid").is_number_unsigned());
  EXPECT_EQ(login.comm.at("tmeLoginType"), 6);
  EXPECT_EQ(login.comm.at("ct"), 19);
}

TEST_F(QrLogin, QqFinalEventsAndChannelFailures) {
  struct Case {
    std::function<void(BrokerConnection&)> script;
    std::string expected;
  };
  // Builds a script that accepts the login, sends one event and keeps serving the connection, so
  // the client sees the event rather than a dropped line. The type is captured by value because
  // the script outlives this call.
  auto sends = [](std::string type) {
    return [type](BrokerConnection& c) {
      if (!c.accept_login()) return;
      c.send(FakeBroker::event(type));
      c.serve_pings();
    };
  };
  const std::vector<Case> cases = {
      {sends("timeout"), "Expired"},
      {sends("canceled"), "error tencent login was canceled by user"},
      {sends("loginFailed"), "error tencent login failed"},
      {sends("cookies"), "error tencent login failed"},  // no usable payload
      {[](BrokerConnection& c) {
         // Answers the client's first packet with a refusal, so the failure arises before any
         // event could be pushed.
         c.receive();
         c.send(FakeBroker::connack(0x87));
         c.wait_gone();
       },
       "error tencent mqtt login failed: mqtt connect rejected: NotAuthorized"},
  };
  for (const auto& c : cases) {
    // Must come before the session's first check, which is when the connection is made.
    broker.set_script(c.script);
    LoginSession s = qq_session();
    auto r = check_past(s, Kind::Waiting);
    EXPECT_EQ(text_of(r), c.expected);
    if (!r) {
      // These endings are final. Classed as transient, they would tell a caller to go on polling a
      // login that is over.
      EXPECT_FALSE(is_transient_mqtt_error(r.error()));
    }
    EXPECT_FALSE(s.tencent->channel.connected());
    EXPECT_FALSE(s.tencent->channel.scanned());
  }
  // No case may reach the Login request, not even the "cookies" event, whose payload is missing.
  EXPECT_TRUE(qq.calls(kLoginModule, "Login").empty());
}

TEST_F(QrLogin, QqRefusedLoginReplyReleasesTheSession) {
  broker.set_script([](BrokerConnection& c) {
    if (!c.accept_login()) return;
    // Only the first connection gets the push, so a later one stays silent and its check can end
    // only in Waiting.
    if (c.index() == 0) c.send(FakeBroker::event("cookies", test::fixtures::qq_push_cookies("55", "k")));
    c.serve_pings();
  });
  // A musicid of 0 is not a valid account, so this reply arrives intact and is then refused.
  qq.reply(kLoginModule, "Login", login_info(0, "k"));
  LoginSession s = qq_session();
  EXPECT_EQ(text_of(check_past(s, Kind::Waiting)), "error invalid tencent login token response field: `musicid`");
  // Not stuck behind a held lock, and not sending the refused login again.
  EXPECT_EQ(text_of(MusicClient::check_qr_login(s)), "Waiting");
  // The second check opened a new connection but sent no second Login: the refused credentials
  // were dropped, unlike those of a request that never arrived.
  EXPECT_EQ(qq.calls(kLoginModule, "Login").size(), 1u);
  EXPECT_EQ(broker.connection_count(), 2u);
}

// The broker pushes the login once; when the login request does not get through, the next
// check sends it again rather than waiting for a push that will not come.
TEST_F(QrLogin, QqLoginRequestThatDidNotGetThroughIsSentAgain) {
  // As the push comes on the first connection only, a later success must rest on credentials the
  // session has kept.
  broker.set_script([](BrokerConnection& c) {
    if (!c.accept_login()) return;
    if (c.index() == 0) c.send(FakeBroker::event("cookies", test::fixtures::qq_push_cookies("123", "k")));
    c.serve_pings();
  });
  qq.reply(kLoginModule, "Login", login_info(123, "key"));
  LoginSession s = qq_session();

  // Only the endpoint for signed requests is broken here. The push settings stay the same, so the
  // cookies still arrive and just the Login request fails.
  ServiceSettings unreachable = settings(kFastPushTimingsMs);
  ASSERT_TRUE(unreachable.set_endpoint("qq_signed", "http://127.0.0.1:1"));
  auto offline = testing::make_client(unreachable);
  // The session holds a plain pointer, so swapping it changes the client for the next check while
  // the channel and its state stay with the session. offline has to live until the pointer is set
  // back.
  s.client = offline.get();
  EXPECT_EQ(text_of(check_past(s, Kind::Waiting)), "error " + kRequestFailed);

  s.client = client.get();
  // One direct check is enough, as there is no event left to wait for.
  auto r = MusicClient::check_qr_login(s);
  ASSERT_TRUE(r && r->kind == Kind::Success) << text_of(r);
  EXPECT_EQ(std::get<TencentLoginToken>(*r->token).musicid, 123u);
  EXPECT_EQ(broker.connection_count(), 1u);
  EXPECT_EQ(qq.calls(kLoginModule, "Login").at(0).param.at("token"), "k");
}

TEST_F(QrLogin, ChecksOfOneQqSessionTakeTurns) {
  LoginSession s = qq_session();
  // Sized before the threads start and never resized, so each thread can write through a reference
  // to its own element.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&] { r = text_of(MusicClient::check_qr_login(s)); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "Waiting");
  // One connection, shared in turn; checks racing on the channel would each open their own.
  EXPECT_EQ(broker.connection_count(), 1u);
}

TEST_F(QrLogin, QqCheckWithTheRealTimings) {
  // Takes the numbers from default settings instead of the fast ones, while the endpoints still
  // lead to the fakes.
  auto real = make(ServiceSettings().numbers("qq_push_timings_ms"));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->core().login_channel.timings.event_window, 1500ms);
  EXPECT_EQ(real->core().login_channel.timings.check_budget, 6000ms);
  // Replaces the fixture's client so that qq_session uses it, and keeps it alive for the session's
  // pointer.
  client = real;
  LoginSession s = qq_session();
  // A silent broker: one 1.5 s event window, then Waiting on the open connection.
  EXPECT_EQ(text_of(MusicClient::check_qr_login(s)), "Waiting");
  EXPECT_TRUE(s.tencent->channel.connected());
  broker.connection(0)->send(FakeBroker::event("scanned"));
  // A plain check will do here: the event has a full 1.5 s window to arrive, unlike with the fast
  // timings.
  EXPECT_EQ(text_of(MusicClient::check_qr_login(s)), "Scanned");
  EXPECT_EQ(broker.connection_count(), 1u);
}

TEST(QrLoginPieces, TransientErrors) {
  using E = MusicClientError;
  // Both the kind of error and its text count. Timeouts, failed connects and failed sends on the
  // push channel are transient; a broker's refusal is not, and neither is "timed out" in an
  // ordinary request error.
  EXPECT_TRUE(is_transient_mqtt_error(E::tencent_mqtt_login("mqtt packet read timed out")));
  EXPECT_TRUE(is_transient_mqtt_error(E::tencent_mqtt_login("websocket connect failed: refused")));
  EXPECT_TRUE(is_transient_mqtt_error(E::tencent_mqtt_login("send mqtt packet failed: broken pipe")));
  EXPECT_FALSE(is_transient_mqtt_error(E::tencent_mqtt_login("mqtt connect rejected: ServerBusy")));
  EXPECT_FALSE(is_transient_mqtt_error(E::request("POST x: timed out")));
  EXPECT_FALSE(is_transient_mqtt_error(E::tencent_login_failed()));
}

TEST(QrLoginPieces, ChannelTimingsComeFromTheSettings) {
  auto c = login_channel_config(ServiceSettings());
  ASSERT_TRUE(c);
  const push::ChannelTimings defaults;
  // The setting is a plain list of nine numbers, so each one is compared by field to show that it
  // lands in the right place.
  EXPECT_EQ(c->timings.connect_limit, defaults.connect_limit);
  EXPECT_EQ(c->timings.ack_window, defaults.ack_window);
  EXPECT_EQ(c->timings.event_window, defaults.event_window);
  EXPECT_EQ(c->timings.send_limit, defaults.send_limit);
  EXPECT_EQ(c->timings.close_limit, defaults.close_limit);
  EXPECT_EQ(c->timings.check_budget, defaults.check_budget);
  EXPECT_EQ(c->timings.check_overrun, defaults.check_overrun);
  EXPECT_EQ(c->timings.backoff_base, defaults.backoff_base);
  EXPECT_EQ(c->timings.backoff_cap, defaults.backoff_cap);

  // Three numbers instead of nine, nine zeros, and nine values that are too large. The setter
  // accepts all three lists; they are refused only when a client is created, with an error that
  // names the setting.
  for (std::vector<std::int64_t> bad : {std::vector<std::int64_t>{1, 2, 3}, std::vector<std::int64_t>(9, 0),
                                        std::vector<std::int64_t>(9, 600'001)}) {
    auto s = std::make_shared<ServiceSettings>();
    ASSERT_TRUE(s->set_constant("qq_push_timings_ms", bad));
    auto made = MusicClient::create(s);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("qq_push_timings_ms"), std::string::npos) << made.error();
  }
}

}  // namespace
}  // namespace qb::music
