/*
 * Exercises a QR-code login client that speaks MQTT over WebSocket, first through its pure helper
 * functions and then in whole exchanges with a fake broker on loopback. A broker test usually
 * hands over a script that plays the server for one connection, while the test thread calls
 * wait_login_event or run_login_check and compares the event or error it gets back. The channel
 * under test keeps its connection and a remembered scan between calls, so the order of the waits
 * inside a test matters. Shortened time limits keep the quiet waits brief, and some tests widen or
 * narrow a single limit to make that one decide the outcome.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>

#include "music_client/login_channel.hpp"
#include "quillbeat/common/service_settings.hpp"
#include "quillbeat/test/fake_broker.hpp"
#include "quillbeat/test/loopback.hpp"

using namespace qb::music::push;
using qb::test::BrokerConnection;
using qb::test::FakeBroker;
using qb::test::unused_loopback_port;
using Kind = TencentLoginEvent::Kind;
namespace mqtt = qb::music::mqtt;
using namespace std::chrono_literals;

namespace {

// Has no trailing slash: the tests expect this exact text as the Origin header and the same text
// plus "/" as the Referer.
const std::string kOrigin = "https://y.qq.example";

// Time limits short enough for tests that have to sit through quiet windows. The event window of
// 150 ms sets the pace of a quiet wait, while the connect, acknowledgement and send limits stay in
// seconds so that a slow machine does not fail a healthy exchange. Tests copy this set and change
// the one limit they are about.
ChannelTimings fast() {
  ChannelTimings t;
  t.connect_limit = 3000ms;
  t.ack_window = 2000ms;
  t.event_window = 150ms;
  t.send_limit = 2000ms;
  t.close_limit = 300ms;
  t.check_budget = 600ms;
  t.check_overrun = 3000ms;
  t.backoff_base = 40ms;
  t.backoff_cap = 80ms;
  return t;
}

// Points a channel at the given broker with the short limits unless the caller passes others.
// Fields not set here keep the defaults of ChannelConfig.
ChannelConfig config_for(const std::string& broker, ChannelTimings t = fast()) {
  ChannelConfig c;
  c.broker = broker;
  c.web_origin = kOrigin;
  c.timings = t;
  return c;
}

// Listens but never accepts: connections complete in the kernel and then hear nothing.
struct SilentListener : qb::test::LoopbackListener {
  // The backlog of 8 lets the kernel finish TCP handshakes although accept is never called, so a
  // client gets past the TCP connect and then waits for an upgrade answer that does not come.
  SilentListener() : LoopbackListener(qb::test::listen_loopback(8)) {}
  ~SilentListener() { close(fd); }
};

// Text for assertion messages. It handles both states of the result, so a test can stream it
// without first checking whether it holds an event or an error.
std::string error_of(const std::expected<TencentLoginEvent, MqttLoginError>& r) {
  return r ? "event " + std::string(event_name(r->kind)) : r.error().detail;
}

// CONNACK Success, then SUBACK with `before` and `after` packets in the same message.
bool accept_with(BrokerConnection& c, std::vector<mqtt::Packet> before, std::vector<mqtt::Packet> after = {}) {
  // Plays the server side of the login in the order MQTT requires: CONNECT, CONNACK, SUBSCRIBE,
  // SUBACK. False means the expected packet did not come, and the calling scripts then end without
  // serving the connection further.
  if (!c.receive_as<mqtt::Connect>()) return false;
  c.send(FakeBroker::connack());
  if (!c.receive_as<mqtt::Subscribe>()) return false;
  // The SUBACK goes behind the early packets and ahead of the late ones, and the whole list leaves
  // as one message. The client therefore has to take several packets out of a single read and keep
  // what follows the SUBACK.
  before.push_back(FakeBroker::suback());
  for (auto& p : after) before.push_back(std::move(p));
  c.send_together(before);
  return true;
}

mqtt::Packet cookies(std::string payload) { return FakeBroker::event("cookies", std::move(payload)); }

// Waits past quiet windows (a busy machine may let one pass) until something else comes.
std::expected<TencentLoginEvent, MqttLoginError> next_news(TencentLoginChannel& channel, Kind quiet) {
  // Makes one wait and then up to 40 more while the result is still the quiet kind, about 6 s in
  // total with 150 ms windows. An error or another kind ends the loop at once. If the quiet never
  // breaks, the last quiet result is returned and the caller's comparison fails.
  auto r = channel.wait_login_event();
  for (int i = 0; i < 40 && r && r->kind == quiet; ++i) r = channel.wait_login_event();
  return r;
}

}  // namespace

// ---- the small functions ----

TEST(LoginChannelPieces, ClientIdIsMillisecondsThenTheDraw) {
  // The id is the millisecond count followed by a four-digit number: 1700000000123 and 4321 give
  // "17000000001234321". A time before the epoch counts as zero, so -5 s with 1000 gives "01000"
  // and no minus sign gets into the id.
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  EXPECT_EQ(build_client_id(t, 4321), "17000000001234321");
  EXPECT_EQ(build_client_id(std::chrono::system_clock::time_point(-5s), 1000), "01000");
  const std::string id = build_client_id();
  // Four digits of the draw plus at least one digit of time make five. This check has to stop the
  // test on failure, because the substr below would wrap around on a shorter id.
  ASSERT_GE(id.size(), 5u);
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  const int draw = std::stoi(id.substr(id.size() - 4));
  EXPECT_GE(draw, 1000);
  EXPECT_LE(draw, 9999);
}

// The server reference becomes the last path segment, so the accepted set is narrow: letters,
// digits, dots, hyphens, underscores and tildes pass in these samples. Separators, spaces, percent
// signs, non-ASCII bytes and the segments "." and ".." do not, since they could change which path
// is requested. Length 256 is the last one accepted and 257 the first refused.
TEST(LoginChannelPieces, HandshakePathAndServerReferences) {
  EXPECT_EQ(handshake_path(std::nullopt), "/ws/handshake");
  EXPECT_EQ(handshake_path(std::string("r1")), "/ws/handshake/r1");
  for (const std::string& ok : std::vector<std::string>{"r1", "broker-2.sh.example_x~", std::string(256, 'a')}) EXPECT_TRUE(is_safe_server_reference(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "../x", "x y", "%2e", "a?b", "a#b", "a:b", "\xe4\xb8\xad", std::string(257, 'a')})
    EXPECT_FALSE(is_safe_server_reference(bad)) << bad;
}

TEST(LoginChannelPieces, BackoffAndTransientErrors) {
  // The pause starts at 1500 ms and has reached its 3000 ms ceiling by the next attempt. The
  // largest 32-bit count is included because a plain doubling or shift would overflow there
  // instead of staying at the ceiling.
  EXPECT_EQ(retry_backoff(0), 1500ms);
  for (std::uint32_t n : {1u, 10u, 11u, UINT32_MAX}) EXPECT_EQ(retry_backoff(n), 3000ms) << n;

  // Whether an error may be retried follows from its detail text alone. Time-outs, failed connects
  // and broken reads or sends count as transient. Rewording one of these messages in the channel
  // can therefore change whether a check retries.
  for (std::string t : {"websocket connect timed out", "mqtt connack timed out", "mqtt suback timed out",
                        "mqtt packet read timed out", "websocket connect failed: connect: Connection refused",
                        "mqtt read frame failed: stream truncated", "send mqtt packet failed: timed out"})
    EXPECT_TRUE(MqttLoginError{t}.transient()) << t;
  // These would come out the same on a second try, or are a definite answer from the server, so
  // they must end the check. "build websocket request failed" and "websocket connect failed" start
  // alike in meaning but fall on different sides.
  for (std::string t : {"build websocket request failed: x", "expected connack, got packet: PINGRESP",
                        "mqtt connect rejected: NotAuthorized", "mqtt redirect missing server reference",
                        "too many mqtt redirects, last server reference: r", "mqtt subscribe rejected: SUBACK",
                        "decode mqtt packet failed: x", "encode mqtt packet failed: x"})
    EXPECT_FALSE(MqttLoginError{t}.transient()) << t;
  EXPECT_EQ(MqttLoginError{"mqtt connack timed out"}.text(), "tencent mqtt login failed: mqtt connack timed out");
}

// Two default timings are checked along with the settings, because the settings text says nothing
// about time and the channel must still end up with its normal limits.
TEST(LoginChannelPieces, ConfigComesFromTheServiceSettings) {
  auto settings = qb::ServiceSettings::from_json_text(
      R"({"endpoints": {"qq_push": "ws://127.0.0.1:1883", "qq_web": "http://127.0.0.1:9"}, "ca_file": "/tmp/extra.pem"})");
  ASSERT_TRUE(settings) << settings.error();
  const auto c = ChannelConfig::from_settings(*settings);
  EXPECT_EQ(c.broker, "ws://127.0.0.1:1883");
  EXPECT_EQ(c.web_origin, "http://127.0.0.1:9");
  EXPECT_EQ(c.extra_ca_file, std::filesystem::path("/tmp/extra.pem"));
  EXPECT_EQ(c.timings.event_window, 1500ms);
  EXPECT_EQ(c.timings.check_budget, 6000ms);
}

TEST(LoginChannelPieces, PublishEvents) {
  // Builds a PUBLISH whose kind is carried by the "type" user property, or has no such property
  // when type is empty. The arbitrary topic shows that parsing does not depend on it.
  auto with_type = [](std::optional<std::string> type, std::string payload = {}) {
    mqtt::Publish p;
    p.topic = "whatever/topic";
    if (type) p.properties.add_user("type", *type);
    p.payload = std::move(payload);
    return p;
  };
  const TencentLoginEvent failed{Kind::LoginFailed};
  // Two kinds of bad input are kept apart. A missing or unknown type yields no event, so a wait
  // can ignore the packet, and the match is case-sensitive, which is why "Scanned" is unknown. A
  // "cookies" packet with unusable content yields LoginFailed, since the login has ended without
  // usable credentials. For the uin, 18446744073709551615 is the largest 64-bit value and is
  // accepted, while the next number up is refused instead of wrapping to 0.
  const struct {
    const char* name;
    mqtt::Publish publish;
    std::optional<TencentLoginEvent> expected;
  } cases[] = {
      {"scanned", with_type("scanned"), TencentLoginEvent{Kind::Scanned}},
      {"timeout", with_type("timeout"), TencentLoginEvent{Kind::Timeout}},
      {"canceled", with_type("canceled"), TencentLoginEvent{Kind::Canceled}},
      {"loginFailed", with_type("loginFailed"), failed},
      {"unknown type", with_type("Scanned"), std::nullopt},
      {"no properties", with_type(std::nullopt), std::nullopt},
      {"cookies with +uin", with_type("cookies", R"({"cookies":{"qqmusic_uin":"+123","qqmusic_key":"Q_H_L_abc"}})"),
       TencentLoginEvent{Kind::Cookies, 123, "Q_H_L_abc"}},
      {"uin as value object", with_type("cookies", R"({"cookies":{"qqmusic_uin":{"value":123},"qqmusic_key":{"value":"k"}}})"),
       TencentLoginEvent{Kind::Cookies, 123, "k"}},
      {"uin as number", with_type("cookies", R"({"cookies":{"qqmusic_uin":18446744073709551615,"qqmusic_key":"k"}})"),
       TencentLoginEvent{Kind::Cookies, 18446744073709551615ull, "k"}},
      {"uin with a letter", with_type("cookies", R"({"cookies":{"qqmusic_uin":"o123","qqmusic_key":"k"}})"), failed},
      {"uin above 64 bits", with_type("cookies", R"({"cookies":{"qqmusic_uin":"18446744073709551616","qqmusic_key":"k"}})"),
       failed},
      {"negative uin", with_type("cookies", R"({"cookies":{"qqmusic_uin":-5,"qqmusic_key":"k"}})"), failed},
      {"fractional uin", with_type("cookies", R"({"cookies":{"qqmusic_uin":12.5,"qqmusic_key":"k"}})"), failed},
      {"empty key", with_type("cookies", R"({"cookies":{"qqmusic_uin":"1","qqmusic_key":""}})"), failed},
      {"key with a line break", with_type("cookies", R"({"cookies":{"qqmusic_uin":"1","qqmusic_key":"a\r\nSet: x"}})"),
       failed},
      {"missing key", with_type("cookies", R"({"cookies":{"qqmusic_uin":"1"}})"), failed},
      {"cookies not an object", with_type("cookies", R"({"cookies":"uin=1"})"), failed},
      {"payload not JSON", with_type("cookies", "uin=1; key=2"), failed},
      {"payload an array", with_type("cookies", "[1]"), failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_publish_event(c.publish), c.expected);
  }
  // Only the first "type" counts.
  auto two = with_type("scanned");
  // If the last property won, this would be read as Timeout.
  two.properties.add_user("type", "timeout");
  EXPECT_EQ(parse_publish_event(two), TencentLoginEvent{Kind::Scanned});
}

// Strings come back as they are and non-negative integers as decimal text, and one level of
// {"value": ...} is unwrapped first. Other types, negative or fractional numbers, an empty
// wrapper, a missing name and a document that is not an object all give no value.
TEST(LoginChannelPieces, JsonStringField) {
  const char* object = R"({"s":"text","n":42,"neg":-1,"f":1.5,"b":true,"z":null,"a":[1],
                          "o":{"value":"inner"},"on":{"value":7},"bad":{"value":false},"empty":{}})";
  EXPECT_EQ(json_string_field(object, "s"), "text");
  EXPECT_EQ(json_string_field(object, "n"), "42");
  EXPECT_EQ(json_string_field(object, "o"), "inner");
  EXPECT_EQ(json_string_field(object, "on"), "7");
  for (const char* none : {"neg", "f", "b", "z", "a", "bad", "empty", "missing"})
    EXPECT_EQ(json_string_field(object, none), std::nullopt) << none;
  EXPECT_EQ(json_string_field("[1]", "s"), std::nullopt);
}

// ---- against the fake broker ----

TEST(LoginChannel, FirstWaitConnectsAndSubscribesThenReusesTheConnection) {
  FakeBroker broker;
  TencentLoginChannel channel(config_for(broker.base_url()), "QR-123");
  auto first = channel.wait_login_event();
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(first->kind, Kind::Waiting);
  EXPECT_TRUE(channel.connected());
  auto second = channel.wait_login_event();
  ASSERT_TRUE(second) << error_of(second);
  EXPECT_EQ(second->kind, Kind::Waiting);
  // Still one connection after two waits: the second reused the open one instead of logging in
  // again.
  EXPECT_EQ(broker.connection_count(), 1u);

  auto c = broker.connection(0);
  const auto& hs = c->handshake();
  EXPECT_EQ(hs.target, "/ws/handshake");
  // The extra headers follow the standard upgrade headers, in this order.
  std::vector<std::string> names;
  for (const auto& [n, v] : hs.headers) names.push_back(n);
  const std::vector<std::string> expected_tail = {"Sec-WebSocket-Protocol", "Origin", "Referer", "User-Agent"};
  // Guards the iterator arithmetic below, which would step before the start of a shorter list.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()), expected_tail);
  EXPECT_EQ(hs.header("Host"), "127.0.0.1:" + std::to_string(broker.port()));
  EXPECT_EQ(hs.header("Sec-WebSocket-Protocol"), "mqtt");
  EXPECT_EQ(hs.header("Origin"), kOrigin);
  EXPECT_EQ(hs.header("Referer"), kOrigin + "/");
  EXPECT_EQ(hs.header("User-Agent"), std::string(kUserAgent));

  // Taken after two full event windows, so the size check at the end also covers what the client
  // might have sent while idle.
  const auto packets = c->received();
  ASSERT_GE(packets.size(), 2u);
  const auto& connect = std::get<mqtt::Connect>(packets[0]);
  // The client id differs from run to run, so it is copied from the received packet into the
  // expected one and its digits are checked separately below.
  EXPECT_EQ(connect, build_connect("QR-123", connect.client_id));
  EXPECT_TRUE(connect.clean_start);
  EXPECT_EQ(connect.keep_alive, 45);
  EXPECT_FALSE(connect.will || connect.user_name || connect.password);
  EXPECT_EQ(connect.client_id.find_first_not_of("0123456789"), std::string::npos);
  const auto& subscribe = std::get<mqtt::Subscribe>(packets[1]);
  EXPECT_EQ(subscribe, build_subscribe("QR-123"));
  ASSERT_EQ(subscribe.filters.size(), 1u);
  EXPECT_EQ(subscribe.filters[0].topic, "management.qrcode_login/QR-123");
  // The client neither pings nor acknowledges on its own.
  EXPECT_EQ(packets.size(), 2u);
}

// The broker publishes the scan ahead of the SUBACK in the same message. The client must hold the
// event while it finishes subscribing and return it from that same call, or the user's scan would
// go unnoticed.
TEST(LoginChannel, ScanSeenBeforeTheSubackIsReportedRightAfterIt) {
  FakeBroker broker([](BrokerConnection& c) {
    if (accept_with(c, {FakeBroker::event("scanned")})) c.serve_pings();
  });
  TencentLoginChannel channel(config_for(broker.base_url()), "q");
  for (int i = 0; i < 3; ++i) {
    auto r = channel.wait_login_event();
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->kind, Kind::Scanned) << "call " << i;  // later quiet calls stay Scanned
  }
  EXPECT_TRUE(channel.scanned());
  EXPECT_EQ(broker.connection_count(), 1u);
}

TEST(LoginChannel, OnlyTheFirstEventBeforeTheSubackIsKept) {
  FakeBroker broker([](BrokerConnection& c) {
    // The unknown type is no event and does not take the single place for an early event. The scan
    // takes it and the timeout behind it is dropped, so a Timeout result here would mean the last
    // one had won.
    if (accept_with(c, {FakeBroker::event("ignored-type"), FakeBroker::event("scanned"), FakeBroker::event("timeout")}))
      c.serve_pings();
  });
  TencentLoginChannel channel(config_for(broker.base_url()), "q");
  auto r = channel.wait_login_event();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Scanned);
}

TEST(LoginChannel, EventCoalescedAfterTheSubackIsNotLost) {
  FakeBroker broker([](BrokerConnection& c) {
    // The login result shares a message with the SUBACK. A client that stopped reading once it
    // found the SUBACK would discard the rest and then wait for an event that is not sent again.
    if (accept_with(c, {}, {cookies(R"({"cookies":{"qqmusic_uin":"42","qqmusic_key":"KEY"}})")})) c.wait_gone();
  });
  TencentLoginChannel channel(config_for(broker.base_url()), "q");
  auto r = channel.wait_login_event();
  ASSERT_TRUE(r) << error_of(r);
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas into
  // separate macro arguments.
  EXPECT_EQ(*r, (TencentLoginEvent{Kind::Cookies, 42, "KEY"}));
  EXPECT_FALSE(channel.connected());
  EXPECT_TRUE(broker.connection(0)->wait_gone());
}

TEST(LoginChannel, FinalEventsDropTheConnectionAndForgetTheScan) {
  // Outcomes after which the channel is expected to let go of its connection. A DISCONNECT from
  // the broker and unreadable cookies are reported as LoginFailed events, not as errors, so a
  // caller sees them as the end of this login.
  const std::pair<mqtt::Packet, TencentLoginEvent> finals[] = {
      {FakeBroker::event("timeout"), Kind::Timeout},
      {FakeBroker::event("canceled"), Kind::Canceled},
      {FakeBroker::event("loginFailed"), Kind::LoginFailed},
      {cookies("not json"), Kind::LoginFailed},
      {mqtt::Disconnect{0x8E, {}}, Kind::LoginFailed},
      {cookies(R"({"cookies":{"qqmusic_uin":"7","qqmusic_key":"k"}})"), TencentLoginEvent{Kind::Cookies, 7, "k"}},
  };
  for (const auto& [packet, expected] : finals) {
    SCOPED_TRACE(mqtt::describe(packet));
    FakeBroker broker([&packet](BrokerConnection& c) {
      if (!c.accept_login()) return;
      // The script sends everything without waiting for the client. The first wait must therefore
      // stop at the scan and leave the later packets for the next one.
      c.send(FakeBroker::event("scanned"));
      // Ignored on the way: a PUBLISH without type, an unknown type, a PUBACK, a PINGRESP.
      c.send_together({FakeBroker::event("mystery"), mqtt::Publish{false, 0, false, "t", std::nullopt, {}, "x"}});
      c.send_binary(std::string("\x40\x02\x00\x01", 4));
      c.send(mqtt::Pingresp{});
      c.send(packet);
      c.wait_gone();
    });
    TencentLoginChannel channel(config_for(broker.base_url()), "q");
    auto scanned = channel.wait_login_event();
    ASSERT_TRUE(scanned) << error_of(scanned);
    EXPECT_EQ(scanned->kind, Kind::Scanned);
    // Scanned is the quiet result from here on, because the channel remembers the scan. Waiting
    // past it leads to the final event.
    auto r = next_news(channel, Kind::Scanned);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, expected);
    // The scan belonged to the login that just ended. If it were kept, quiet waits for the
    // following login would report Scanned before anyone had scanned.
    EXPECT_FALSE(channel.scanned());
    EXPECT_FALSE(channel.connected());
    EXPECT_TRUE(broker.connection(0)->wait_gone());
  }
}

TEST(LoginChannel, AnswersPingsAndWaitsOn) {
  FakeBroker broker([](BrokerConnection& c) {
    if (!c.accept_login()) return;
    c.send(mqtt::Pingreq{});
    // The scan is sent only after the PINGRESP has arrived, so the result below cannot come about
    // unless the client answers the ping during its wait.
    if (c.receive_as<mqtt::Pingresp>()) c.send(FakeBroker::event("scanned"));
    c.wait_gone();
  });
  TencentLoginChannel channel(config_for(broker.base_url()), "q");
  auto r = next_news(channel, Kind::Waiting);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Scanned);
}

TEST(LoginChannel, ClosedStreamIsDroppedAndTheNextWaitReconnects) {
  // Atomic because the scripts run outside the test thread, which is blocked in a wait while they
  // answer.
  std::atomic<int> n{0};
  FakeBroker broker([&](BrokerConnection& c) {
    if (!c.accept_login()) return;
    // Only the first connection sends the scan and closes. The second stays silent, so a Scanned
    // result from it can come only from the channel's memory.
    if (n++ == 0) {
      c.send(FakeBroker::event("scanned"));
      c.close();
    }
    c.serve_pings();
  });
  TencentLoginChannel channel(config_for(broker.base_url()), "q");
  auto r = channel.wait_login_event();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Scanned);
  // The close arrives: quiet, the scan is remembered, the dead connection goes.
  r = channel.wait_login_event();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Scanned);
  EXPECT_FALSE(channel.connected());
  // This call logs in again before it waits. The scan survives because a lost connection, unlike a
  // final event, does not end the login.
  r = channel.wait_login_event();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Scanned);
  EXPECT_TRUE(channel.connected());
  EXPECT_EQ(broker.connection_count(), 2u);
}

TEST(LoginChannel, FollowsRedirectsOnTheSameHost) {
  std::atomic<int> n{0};
  FakeBroker broker([&](BrokerConnection& c) {
    if (!c.receive_as<mqtt::Connect>()) return;
    // Connection 0 is sent on to r1, connection 1 to r2, and connection 2 is accepted. Both reason
    // codes used here count as redirects and carry the new reference with them.
    const int i = n++;
    if (i == 0) c.send(FakeBroker::connack(0x9C, "r1"));
    if (i == 1) c.send(FakeBroker::connack(0x9D, "r2"));
    // A redirecting connection waits for the client to leave. The cast discards the result so that
    // the lambda still returns nothing.
    if (i < 2) return (void)c.wait_gone();
    c.send(FakeBroker::connack());
    if (c.receive_as<mqtt::Subscribe>()) c.send(FakeBroker::suback());
    c.serve_pings();
  });
  TencentLoginChannel channel(config_for(broker.base_url()), "q");
  auto r = channel.wait_login_event();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Waiting);
  ASSERT_EQ(broker.connection_count(), 3u);
  EXPECT_EQ(broker.connection(0)->handshake().target, "/ws/handshake");
  EXPECT_EQ(broker.connection(1)->handshake().target, "/ws/handshake/r1");
  EXPECT_EQ(broker.connection(2)->handshake().target, "/ws/handshake/r2");
  // Each connection gets a client id of its own.
  EXPECT_TRUE(broker.connection(0)->wait_gone());
}

TEST(LoginChannel, ConnectFailuresEndTheCallAndLeaveNoConnection) {
  // Holds a marker word so the loop below can check that error texts do not repeat what the broker
  // sent. For this reference the error gives only its length, 11 bytes.
  const std::string unsafe_ref = "../SECRET/x";
  // Each script gets the number of its connection, counted from 0, and the last column says how
  // many connections the client should open. All but the redirect loop expect a single one, so
  // even a transient failure is not retried inside wait_login_event; retrying is left to
  // run_login_check.
  const struct {
    const char* name;
    std::function<void(BrokerConnection&, int)> script;
    std::string expected;
    bool transient;
    std::size_t connections;
  } cases[] = {
      {"four redirects", [](BrokerConnection& c, int i) {
         c.receive();
         // Answers connections 0 to 3 with references r0 to r3. The client follows three
         // redirects, and the fourth ends the call with r3 in the error.
         c.send(FakeBroker::connack(0x9C, "r" + std::to_string(i)));
         c.wait_gone();
       },
       "too many mqtt redirects, last server reference: r3", false, 4},
      {"redirect without reference", [](BrokerConnection& c, int) {
         c.receive();
         c.send(FakeBroker::connack(0x9D));
         c.wait_gone();
       },
       "mqtt redirect missing server reference", false, 1},
      {"redirect to an unsafe reference", [&](BrokerConnection& c, int) {
         c.receive();
         c.send(FakeBroker::connack(0x9C, unsafe_ref));
         c.wait_gone();
       },
       "mqtt redirect server reference is not url-safe (11 bytes)", false, 1},
      {"refused", [](BrokerConnection& c, int) {
         c.receive();
         c.send(FakeBroker::connack(0x87));
         c.wait_gone();
       },
       "mqtt connect rejected: NotAuthorized", false, 1},
      {"not a CONNACK first", [](BrokerConnection& c, int) {
         c.receive();
         // A valid packet of the wrong type. The client has to name it and stop, not skip it as it
         // would skip an ignorable packet during the event wait.
         c.send(FakeBroker::suback(1, {0}));
         c.wait_gone();
       },
       "expected connack, got packet: SUBACK(packet id 1, reason codes [0x00], 0 properties)", false, 1},
      {"closed before CONNACK", [](BrokerConnection& c, int) {
         c.receive();
         c.close();
         c.wait_gone();
       },
       "mqtt connack timed out", true, 1},
      {"subscription refused", [](BrokerConnection& c, int) {
         c.receive();
         c.send(FakeBroker::connack());
         c.receive();
         // The first SUBACK has packet id 2, which is not the subscription's, so its failure code
         // must not be the one reported. The second matches id 1, and a single failing code in its
         // list is enough for a rejection even though the first code is a success.
         c.send_together({FakeBroker::suback(2, {0x80}), FakeBroker::suback(1, {0x00, 0x87})});
         c.wait_gone();
       },
       "mqtt subscribe rejected: SUBACK(packet id 1, reason codes [0x00, 0x87], 0 properties)", false, 1},
      {"closed before SUBACK", [](BrokerConnection& c, int) {
         c.receive();
         c.send(FakeBroker::connack());
         c.receive();
         c.drop();
       },
       "mqtt suback timed out", true, 1},
      {"garbage instead of CONNACK", [](BrokerConnection& c, int) {
         c.receive();
         // The length byte claims 127 bytes but only 7 follow, the space and the six letters. The
         // decoder must compare the claim with what is really in the message before reading on.
         c.send_binary("\x20\x7f SECRET");
         c.wait_gone();
       },
       "decode mqtt packet failed: CONNACK remaining length 127 exceeds the 7 bytes left in the message", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the broker, whose script refers to it, so it is destroyed after the broker.
    // The count starts anew for each case.
    std::atomic<int> n{0};
    FakeBroker broker([&](BrokerConnection& conn) { c.script(conn, n++); });
    TencentLoginChannel channel(config_for(broker.base_url()), "q");
    auto r = channel.wait_login_event();
    ASSERT_FALSE(r) << "got " << event_name(r->kind);
    EXPECT_EQ(r.error().detail, c.expected);
    EXPECT_EQ(r.error().transient(), c.transient);
    EXPECT_EQ(r.error().detail.find("SECRET"), std::string::npos);
    EXPECT_FALSE(channel.connected());
    EXPECT_EQ(broker.connection_count(), c.connections);
    EXPECT_TRUE(broker.connection(c.connections - 1)->wait_gone());
  }
}

// Runs once with no answer to CONNECT and once with a CONNACK but no SUBACK, so both
// acknowledgement waits are covered. The error text is the same for either, and it differs from
// the one for a connection that closes during the wait.
TEST(LoginChannel, SilentBrokerTimesOutTheAckWindows) {
  auto t = fast();
  t.ack_window = 200ms;
  for (bool answer_connect : {false, true}) {
    FakeBroker broker([&](BrokerConnection& c) {
      c.receive();
      if (answer_connect) c.send(FakeBroker::connack());
      c.wait_gone();
    });
    TencentLoginChannel channel(config_for(broker.base_url(), t), "q");
    auto r = channel.wait_login_event();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail, "mqtt packet read timed out");
    EXPECT_TRUE(r.error().transient());
    EXPECT_FALSE(channel.connected());
  }
}

TEST(LoginChannel, SkippedMessagesRestartTheAckWindow) {
  // Text and pings every 60 ms for about three windows, then the SUBACK.
  auto t = fast();
  t.ack_window = 250ms;
  FakeBroker broker([](BrokerConnection& c) {
    c.receive();
    c.send(FakeBroker::connack());
    c.receive();
    // Twelve rounds of 60 ms make about 720 ms against a window of 250 ms. If the window covered
    // the whole wait and not the gap since the last message, the login would time out before the
    // SUBACK.
    for (int i = 0; i < 12; ++i) {
      if (i % 2) c.send_ping(); else c.send_text("hello");
      std::this_thread::sleep_for(60ms);
    }
    c.send(FakeBroker::suback());
    c.serve_pings();
  });
  TencentLoginChannel channel(config_for(broker.base_url(), t), "q");
  auto r = channel.wait_login_event();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Waiting);
}

TEST(LoginChannel, ATricklingBrokerCannotHoldACheckForever) {
  std::atomic<bool> stop{false};
  // Sends a text message and an unknown event about every 30 ms, well inside both the
  // acknowledgement and the event window. Since skipped messages can restart a window, the windows
  // alone might never end the wait; the deadline of the check has to.
  auto trickle = [&](BrokerConnection& c) {
    while (!stop && !c.gone()) {
      c.send_text("still here");
      c.send(FakeBroker::event("unknown"));
      std::this_thread::sleep_for(30ms);
    }
  };
  auto t = fast();
  t.check_budget = 300ms;
  t.check_overrun = 300ms;
  {
    // Trickling while the SUBACK is awaited: the wait fails as a time-out at the hard deadline.
    FakeBroker broker([&](BrokerConnection& c) {
      c.receive();
      c.send(FakeBroker::connack());
      c.receive();
      trickle(c);
    });
    TencentLoginChannel channel(config_for(broker.base_url(), t), "q");
    auto r = run_login_check(channel);
    ASSERT_TRUE(r) << error_of(r);
    // The time-out is transient, so the check turns it into a quiet result instead of an error.
    EXPECT_EQ(r->kind, Kind::Waiting);
    // Set while the broker still exists, so that its script can leave the loop before the broker
    // is destroyed at the end of this block.
    stop = true;
  }
  stop = false;
  {
    // Trickling ignored packets between events: the wait ends quietly at the hard deadline.
    FakeBroker broker([&](BrokerConnection& c) {
      if (c.accept_login()) trickle(c);
    });
    TencentLoginChannel channel(config_for(broker.base_url(), t), "q");
    // Marks the scan by hand so the quiet ending can be told from the Waiting of the first half.
    channel.set_scanned(true);
    auto r = run_login_check(channel);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->kind, Kind::Scanned);
    // Running out of time between events is no fault of the connection, so it stays open for the
    // next check.
    EXPECT_TRUE(channel.connected());
    stop = true;
  }
}

TEST(LoginChannel, TrickledPacketArrivesWhole) {
  const std::string payload = R"({"cookies":{"qqmusic_uin":"99","qqmusic_key":"slow"}})";
  FakeBroker broker([&](BrokerConnection& c) {
    if (!c.accept_login()) return;
    // The packet reaches the client in pieces spread over time. A quiet window that ends in the
    // middle must not throw away the pieces already read, or the rest would no longer decode.
    c.send_trickled(*mqtt::encode(cookies(payload)), 7, 5ms);
    c.wait_gone();
  });
  TencentLoginChannel channel(config_for(broker.base_url()), "q");
  auto r = next_news(channel, Kind::Waiting);  // quiet windows may pass while the frames come in
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (TencentLoginEvent{Kind::Cookies, 99, "slow"}));
}

TEST(LoginChannel, BadMessagesWhileWaitingAreErrorsThatKeepTheConnection) {
  // The second message is ten bytes over 1 MiB. It fails while being read, which counts as
  // transient, whereas the first is read whole and fails in decoding, which does not.
  const struct {
    const char* name;
    std::string message;
    std::string prefix;
    bool transient;
  } cases[] = {
      {"not MQTT", std::string("\x00\x00", 2), "decode mqtt packet failed: reserved packet type 0", false},
      {"larger than the message cap", std::string((1u << 20) + 10, '\x30'), "mqtt read frame failed: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBroker broker([&](BrokerConnection& conn) {
      if (!conn.accept_login()) return;
      conn.send_binary(c.message);
      conn.wait_gone();
    });
    // A window long enough for a 1 MiB message on a loaded machine; the error ends it early.
    auto t = fast();
    t.event_window = 5000ms;
    TencentLoginChannel channel(config_for(broker.base_url(), t), "q");
    auto r = channel.wait_login_event();
    ASSERT_FALSE(r) << "got " << event_name(r->kind);
    EXPECT_TRUE(r.error().detail.starts_with(c.prefix)) << r.error().detail;
    EXPECT_EQ(r.error().transient(), c.transient);
    // A failure during the login leaves no connection, but one during the event wait does not
    // close it by itself.
    EXPECT_TRUE(channel.connected());  // the caller decides
  }
}

TEST(LoginChannel, WebSocketSetUpFailures) {
  {
    qb::test::BrokerOptions options;
    // The broker completes the upgrade without confirming the mqtt sub-protocol. The client must
    // refuse to go on, since nothing then says that the other side speaks MQTT.
    options.answer_subprotocol.clear();
    FakeBroker broker(nullptr, options);
    TencentLoginChannel channel(config_for(broker.base_url()), "q");
    auto r = channel.wait_login_event();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail, "websocket connect failed: server did not accept sub-protocol mqtt");
  }
  {
    TencentLoginChannel channel(config_for("ws://127.0.0.1:" + std::to_string(unused_loopback_port())), "q");
    auto r = channel.wait_login_event();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().detail.starts_with("websocket connect failed: connect: ")) << r.error().detail;
    EXPECT_TRUE(r.error().transient());
  }
  {
    SilentListener silent;
    auto t = fast();
    // TCP connects at once here, so this passes only if the limit also covers the wait for the
    // upgrade answer.
    t.connect_limit = 200ms;
    TencentLoginChannel channel(config_for("ws://127.0.0.1:" + std::to_string(silent.port), t), "q");
    auto r = channel.wait_login_event();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail, "websocket connect timed out");
  }
  // A wrong scheme, a host with a space and an origin with a line break, which would otherwise
  // begin a header line of its own. All three have to fail while the request is being built, and
  // the error must not repeat the offending header text.
  for (const auto& [broker, origin] : {std::pair<std::string, std::string>{"http://127.0.0.1:1", kOrigin},
                                       {"ws://bad host", kOrigin},
                                       {"ws://127.0.0.1:1", "https://x\r\nInjected: 1"}}) {
    auto config = config_for(broker);
    config.web_origin = origin;
    TencentLoginChannel channel(config, "q");
    auto r = channel.wait_login_event();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().detail.starts_with("build websocket request failed: ")) << r.error().detail;
    EXPECT_FALSE(r.error().transient());
    EXPECT_EQ(r.error().detail.find("Injected"), std::string::npos);
  }
}

// ---- one check: budget, retries, back-off ----

TEST(LoginCheck, TransientFailuresEndQuietlyAfterTheBudget) {
  auto t = fast();
  t.check_budget = 300ms;
  for (bool scanned : {false, true}) {
    TencentLoginChannel channel(config_for("ws://127.0.0.1:" + std::to_string(unused_loopback_port()), t), "q");
    channel.set_scanned(scanned);
    auto r = run_login_check(channel);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->kind, scanned ? Kind::Scanned : Kind::Waiting);
  }
}

TEST(LoginCheck, RetriesATransientFailureWithinTheBudget) {
  auto t = fast();
  // Far more than one failure and a pause of at most 80 ms need, so a loaded machine still gets to
  // the second attempt.
  t.check_budget = 5000ms;
  std::atomic<int> n{0};
  FakeBroker broker([&](BrokerConnection& c) {
    if (n++ == 0) {
      c.receive();
      c.drop();  // "mqtt connack timed out"
      return;
    }
    if (accept_with(c, {FakeBroker::event("scanned")})) c.serve_pings();
  });
  TencentLoginChannel channel(config_for(broker.base_url(), t), "q");
  auto r = run_login_check(channel);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Scanned);
  EXPECT_EQ(broker.connection_count(), 2u);
}

// The one connection shows that a refusal is not retried, even when its reason is a busy server.
// The scan set beforehand must be gone, because the error ends this login just as a final event
// does.
TEST(LoginCheck, NonTransientFailureIsReturnedAndForgetsTheScan) {
  FakeBroker broker([](BrokerConnection& c) {
    c.receive();
    c.send(FakeBroker::connack(0x89));
    c.wait_gone();
  });
  TencentLoginChannel channel(config_for(broker.base_url()), "q");
  channel.set_scanned(true);
  auto r = run_login_check(channel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "tencent mqtt login failed: mqtt connect rejected: ServerBusy");
  EXPECT_FALSE(channel.scanned());
  EXPECT_FALSE(channel.connected());
  EXPECT_EQ(broker.connection_count(), 1u);
}

TEST(LoginCheck, AfterAnExpiredCodeTheNextCheckConnectsAgain) {
  std::atomic<int> n{0};
  FakeBroker broker([&](BrokerConnection& c) {
    if (!c.accept_login()) return;
    // Only the first login expires. The second check must open a new connection, and its Waiting
    // result shows that nothing of the expired login is left.
    if (n++ == 0) c.send(FakeBroker::event("timeout"));
    c.serve_pings();
  });
  // The first check ends on the broker's event; a window longer than the fast one keeps a loaded
  // machine from ending it first with Waiting.
  ChannelTimings t = fast();
  t.event_window = 1000ms;
  TencentLoginChannel channel(config_for(broker.base_url(), t), "q");
  auto r = run_login_check(channel);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Timeout);
  r = run_login_check(channel);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Waiting);
  EXPECT_EQ(broker.connection_count(), 2u);
}

TEST(LoginCheck, WorksWithTheRealTimings) {
  FakeBroker broker([](BrokerConnection& c) {
    if (!c.accept_login()) return;
    c.serve_pings();
  });
  // Default-constructed timings take the place of the short ones, so this test really waits for
  // the normal event window.
  ChannelConfig config = config_for(broker.base_url(), ChannelTimings{});
  TencentLoginChannel channel(config, "q");
  // A silent broker: one 1.5 s event window, then Waiting on the open connection.
  auto r = run_login_check(channel);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Waiting);
  EXPECT_TRUE(channel.connected());
  // Sent between two checks, when nobody is reading. The event stays in the open connection until
  // the second check picks it up, and the connection count confirms that no new login was needed.
  broker.connection(0)->send(FakeBroker::event("scanned"));
  r = run_login_check(channel);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->kind, Kind::Scanned);
  EXPECT_EQ(broker.connection_count(), 1u);
}
