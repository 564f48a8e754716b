/*
 * Checks the MQTT 5 codec in both directions: packets are encoded, compared with hand-built bytes,
 * decoded again and compared with the original. Small helpers build wire fields and turn codec
 * errors into test failures, so the tests can work on plain strings and packets. Malformed input
 * and packets that break protocol rules must be refused with a telling message. Error messages and
 * the debug form are also checked for leaked secrets. Everything runs in memory, and the login
 * packets come from the same builders the push channel uses.
 */
#include <gtest/gtest.h>

#include "music_client/login_channel.hpp"
#include "music_client/mqtt.hpp"

namespace mqtt = qb::music::mqtt;
using mqtt::PropertyId;

namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error. A negative char
// such as '\xC3' also comes back as the same byte after the cast.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Builds an MQTT string by hand, independently of the codec: a two-byte length, high byte first,
// then the text. "pass" becomes 00 04 'p' 'a' 's' 's'.
std::string text_field(std::string_view s) {
  return bytes({static_cast<int>(s.size() >> 8), static_cast<int>(s.size() & 0xFF)}) + std::string(s);
}

// Uses EXPECT because ASSERT cannot return from a function with a value; after a failure the
// caller goes on with an empty string.
std::string encoded(const mqtt::Packet& p) {
  auto e = mqtt::encode(p);
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error());
  return e.value_or("");
}

// Besides decoding, this checks that the packet's reported size covers the whole input, so
// leftover bytes fail the test. The PINGREQ is just a stand-by value after a failure already
// recorded.
mqtt::Packet decoded(std::string_view b) {
  auto d = mqtt::decode_packet(b);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
  EXPECT_EQ(d ? d->size : 0, b.size());
  return d ? d->packet : mqtt::Packet(mqtt::Pingreq{});
}

// Goes through decode_packets, not decode_packet, so that faults in a second or trailing packet of
// the same message are reached too.
std::string decode_error(std::string_view b) {
  auto d = mqtt::decode_packets(b);
  EXPECT_FALSE(d.has_value()) << "decoded " << (d && !d->empty() ? mqtt::describe(d->front()) : "");
  return d ? "" : d.error();
}

}  // namespace

TEST(MqttCodec, EveryModelledPacketSurvivesARoundTrip) {
  mqtt::Connect connect;
  connect.clean_start = true;
  connect.keep_alive = 45;
  connect.client_id = "17000000000004321";
  // The properties mix integers, text and user pairs. The key "k" appears twice on purpose: user
  // properties may repeat, and both pairs must survive in order.
  connect.properties.add(PropertyId::SessionExpiryInterval, 30u)
      .add(PropertyId::ReceiveMaximum, 10u)
      .add(PropertyId::AuthenticationMethod, std::string("pass"))
      .add_user("k", "v")
      .add_user("k", "second");
  connect.will = mqtt::Will{mqtt::Properties{}.add(PropertyId::WillDelayInterval, 5u), "last/words", "bye", 1, true};
  connect.user_name = "user";
  // The explicit length keeps the NUL inside the password; without it the string would end after
  // "p".
  connect.password = std::string("p\0w", 3);

  mqtt::Connack connack;
  connack.session_present = true;
  connack.reason_code = 0x9C;
  connack.properties.add(PropertyId::ServerReference, std::string("r1"))
      .add(PropertyId::TopicAliasMaximum, 10u)
      .add(PropertyId::MaximumQos, 1u)
      .add(PropertyId::RetainAvailable, 0u)
      .add(PropertyId::MaximumPacketSize, 1u << 20)
      .add(PropertyId::AssignedClientIdentifier, std::string("auto-1"))
      .add(PropertyId::ReasonString, std::string("go elsewhere"));

  mqtt::Publish qos0;
  qos0.topic = "management.qrcode_login/abc";
  qos0.properties.add_user("type", "cookies").add(PropertyId::ContentType, std::string("application/json"));
  qos0.payload = R"({"cookies":{"qqmusic_uin":"1"}})";

  mqtt::Publish qos1 = qos0;
  qos1.qos = 1;
  qos1.dup = true;
  qos1.retain = true;
  qos1.packet_id = 7;
  // A PUBLISH may carry several subscription identifiers. 300 takes two bytes in variable-length
  // form (AC 02) and 2 takes one, so both widths are exercised.
  qos1.properties.add(PropertyId::SubscriptionIdentifier, 300u).add(PropertyId::SubscriptionIdentifier, 2u);
  qos1.payload = std::string("\0\xff", 2);

  mqtt::Subscribe subscribe;
  subscribe.packet_id = 1;
  // 268,435,455 is the largest value that four variable-length bytes can hold, 7 bits in each.
  subscribe.properties.add(PropertyId::SubscriptionIdentifier, 268'435'455u).add_user("pubsub", "unicast");
  subscribe.filters = {{"a/+/c", 1, true, true, 2}, {"d/#", 0, false, false, 0}};

  mqtt::Suback suback;
  suback.packet_id = 1;
  suback.properties.add(PropertyId::ReasonString, std::string("ok"));
  suback.reason_codes = {0x00, 0x02, 0x80};

  // DISCONNECT is tested in three shapes, because its reason code and its properties can be left
  // off the wire: neither, the code alone, and both.
  mqtt::Disconnect disconnect_with_props;
  disconnect_with_props.reason_code = 0x9C;
  disconnect_with_props.properties.add(PropertyId::ServerReference, std::string("other"));

  const std::vector<mqtt::Packet> packets = {connect,
                                             connack,
                                             qos0,
                                             qos1,
                                             subscribe,
                                             suback,
                                             mqtt::Pingreq{},
                                             mqtt::Pingresp{},
                                             mqtt::Disconnect{},
                                             mqtt::Disconnect{0x8E, {}},
                                             disconnect_with_props};
  for (const auto& p : packets) {
    SCOPED_TRACE(mqtt::describe(p));
    // Equality with the original packet catches a field lost by either side, but not a mistake
    // that encoder and decoder share; the exact-byte tests below cover that for some packets.
    const std::string b = encoded(p);
    EXPECT_EQ(decoded(b), p);
  }
}

TEST(MqttCodec, EncodesTheExactBytesOfTheLoginSubscribeAndShortPackets) {
  // SUBSCRIBE of the push channel: id 1, two user properties, one filter with QoS 0 options.
  const std::string props = bytes({0x26}) + text_field("authorization") + text_field("tmelogin") + bytes({0x26}) +
                            text_field("pubsub") + text_field("unicast");
  // Checks the literal 44 used as property length below: 1 + 15 + 10 for the authorization pair
  // and 1 + 8 + 9 for the pubsub pair.
  ASSERT_EQ(props.size(), 44u);
  // The body is 3 + 44 + 28 + 1 = 76 bytes, below 128, so its length fits in the single byte after
  // 0x82.
  const std::string body = bytes({0x00, 0x01, 44}) + props + text_field("management.qrcode_login/q1") + bytes({0x00});
  EXPECT_EQ(encoded(qb::music::push::build_subscribe("q1")),
            bytes({0x82, static_cast<int>(body.size())}) + body);

  EXPECT_EQ(encoded(mqtt::Pingreq{}), bytes({0xC0, 0x00}));
  EXPECT_EQ(encoded(mqtt::Pingresp{}), bytes({0xD0, 0x00}));
  // A DISCONNECT with reason 0 and no properties shrinks to an empty body, and one with just a
  // reason code omits the property length. SUBACK and CONNACK, by contrast, write a zero property
  // length even when they have no properties.
  EXPECT_EQ(encoded(mqtt::Disconnect{}), bytes({0xE0, 0x00}));
  EXPECT_EQ(encoded(mqtt::Disconnect{0x8E, {}}), bytes({0xE0, 0x01, 0x8E}));
  EXPECT_EQ(encoded(mqtt::Suback{1, {}, {0}}), bytes({0x90, 0x04, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(encoded(mqtt::Connack{false, 0, {}}), bytes({0x20, 0x03, 0x00, 0x00, 0x00}));
}

TEST(MqttCodec, EncodesTheLoginConnectFieldByField) {
  const auto connect = qb::music::push::build_connect("Q", "123");
  // The user properties must come out in the order they were added. The QR id "Q" appears in two
  // of them, while the client id "123" follows the whole property block.
  const std::string props = bytes({0x15}) + text_field("pass") + bytes({0x26}) + text_field("tmeAppID") +
                            text_field("qqmusic") + bytes({0x26}) + text_field("business") + text_field("management") +
                            bytes({0x26}) + text_field("hashTag") + text_field("Q") + bytes({0x26}) +
                            text_field("clientTag") + text_field("management.user") + bytes({0x26}) +
                            text_field("userID") + text_field("Q");
  // After the protocol name come level 5, the clean-start flag 0x02, the keep-alive of 45 seconds
  // in two bytes, and the property length.
  const std::string body = text_field("MQTT") + bytes({5, 0x02, 0x00, 45, static_cast<int>(props.size())}) + props +
                           text_field("123");
  // Guards the one-byte lengths written by hand here: the body is 120 bytes, 104 of them
  // properties. From 128 on, a second length byte would be needed.
  ASSERT_LT(body.size(), 128u);
  EXPECT_EQ(encoded(connect), bytes({0x10, static_cast<int>(body.size())}) + body);
}

TEST(MqttCodec, RemainingLengthUsesTheShortestVariableByteForm) {
  // Remaining length of a QoS 0 PUBLISH with topic "t" and no properties: 3 + 1 + payload.
  const struct {
    std::uint32_t remaining;
    std::string header;
  } cases[] = {
      {4, bytes({0x30, 0x04})},
      {127, bytes({0x30, 0x7F})},
      {128, bytes({0x30, 0x80, 0x01})},
      {16'383, bytes({0x30, 0xFF, 0x7F})},
      {16'384, bytes({0x30, 0x80, 0x80, 0x01})},
      {2'097'151, bytes({0x30, 0xFF, 0xFF, 0x7F})},
      {2'097'152, bytes({0x30, 0x80, 0x80, 0x80, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remaining);
    mqtt::Publish p;
    p.topic = "t";
    // The topic field takes 3 bytes and the empty property length 1, so the payload fills the
    // rest; in the first case it is empty.
    p.payload.assign(c.remaining - 4, 'x');
    const std::string b = encoded(p);
    EXPECT_EQ(b.substr(0, c.header.size()), c.header);
    EXPECT_EQ(b.size(), c.header.size() + c.remaining);
    EXPECT_EQ(std::get<mqtt::Publish>(decoded(b)).payload.size(), c.remaining - 4);
  }
}

TEST(MqttCodec, RefusesMalformedPacketsWithoutQuotingTheirContent) {
  // The marker is placed in payloads and property values, so an error message that quotes its
  // input would be caught by the search for "S3CRET" below.
  const std::string secret = "S3CRET-musickey";
  const std::string pub_head = text_field("t");
  // Wraps a property block in a QoS 0 PUBLISH that is otherwise well formed, with the secret as
  // payload. Both lengths are written as one byte, so block and body must each stay below 128
  // bytes.
  auto publish_with_props = [&](const std::string& props) {
    std::string body = pub_head + bytes({static_cast<int>(props.size())}) + props + secret;
    return bytes({0x30, static_cast<int>(body.size())}) + body;
  };
  // Each case gives a message and a fragment of the error it must cause. C0 80 00, for instance,
  // spells length 0 in two bytes where one would do, and D0 00 90 is a whole PINGRESP followed by
  // a lone byte, which must fail the message as a whole.
  const struct {
    const char* name;
    std::string message;
    const char* expected;
  } cases[] = {
      {"empty message", "", "empty message"},
      {"reserved type 0", bytes({0x00, 0x00}), "reserved packet type"},
      {"SUBSCRIBE without its fixed flags", bytes({0x80, 0x02, 0x00, 0x01}), "fixed header flags"},
      {"PINGRESP with flags", bytes({0xD1, 0x00}), "fixed header flags"},
      {"PUBLISH QoS 3", bytes({0x36, 0x04, 0x00, 0x01, 't', 0x00}), "QoS 3"},
      {"PUBLISH QoS 0 marked duplicate", bytes({0x38, 0x04, 0x00, 0x01, 't', 0x00}), "duplicate"},
      {"remaining length beyond the message", bytes({0x30, 0x10, 0x00, 0x01, 't'}), "exceeds"},
      {"remaining length not shortest", bytes({0xC0, 0x80, 0x00}), "shortest"},
      {"remaining length of five bytes", bytes({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "longer than 4 bytes"},
      {"trailing partial packet", bytes({0xD0, 0x00, 0x90}), "too short"},
      {"second packet cut short", bytes({0xD0, 0x00, 0x90, 0x04, 0x00}), "exceeds"},
      {"PINGREQ with a body", bytes({0xC0, 0x01, 0x00}), "with a body"},
      {"CONNACK reserved flags", bytes({0x20, 0x03, 0x02, 0x00, 0x00}), "reserved flags"},
      {"CONNACK without property length", bytes({0x20, 0x02, 0x00, 0x00}), "too short"},
      {"SUBACK without reason codes", bytes({0x90, 0x03, 0x00, 0x01, 0x00}), "without reason codes"},
      {"SUBACK packet id 0", bytes({0x90, 0x04, 0x00, 0x00, 0x00, 0x00}), "identifier 0"},
      {"unknown property", publish_with_props(bytes({0x7F, 0x01})), "unknown property 0x7F"},
      {"property not allowed in PUBLISH", publish_with_props(bytes({0x1C}) + text_field(secret)),
       "Server Reference property not allowed in PUBLISH"},
      {"property repeated", publish_with_props(bytes({0x03}) + text_field(secret) + bytes({0x03}) + text_field(secret)),
       "Content Type property repeated"},
      {"property longer than the block", publish_with_props(bytes({0x03, 0x00, 0x40}) + secret), "too short"},
      {"user property with NUL", publish_with_props(bytes({0x26}) + text_field("type") + text_field(std::string("a\0b", 3))),
       "not valid UTF-8"},
      {"topic with invalid UTF-8", bytes({0x30, 0x04, 0x00, 0x01, '\xC3', 0x00}), "not valid UTF-8"},
      {"topic with a wildcard", bytes({0x30, 0x04, 0x00, 0x01, '#', 0x00}), "wildcard"},
      {"byte property out of its range", publish_with_props(bytes({0x01, 0x02})), "must be 0 or 1"},
      {"topic alias 0", publish_with_props(bytes({0x23, 0x00, 0x00})), "must not be 0"},
      {"CONNECT protocol level 4",
       bytes({0x10, 0x0D}) + text_field("MQTT") + bytes({4, 0x02, 0x00, 0x3C}) + text_field("id"), "level 4 is not 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = decode_error(c.message);
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(error.find("S3CRET"), std::string::npos) << error;
  }
}

TEST(MqttCodec, DecodesEveryPacketOfACoalescedMessage) {
  mqtt::Publish event;
  event.topic = "management.qrcode_login/q";
  event.properties.add_user("type", "scanned");
  // Three packets are joined into one message with nothing between them, so the decoder has to
  // find each boundary from the lengths alone and keep the order.
  const std::string message = encoded(mqtt::Suback{1, {}, {0}}) + encoded(event) + encoded(mqtt::Pingreq{});
  auto packets = mqtt::decode_packets(message);
  ASSERT_TRUE(packets) << packets.error();
  ASSERT_EQ(packets->size(), 3u);
  EXPECT_TRUE(std::holds_alternative<mqtt::Suback>((*packets)[0]));
  EXPECT_EQ(std::get<mqtt::Publish>((*packets)[1]), event);
  EXPECT_TRUE(std::holds_alternative<mqtt::Pingreq>((*packets)[2]));
}

TEST(MqttCodec, SkipsPacketTypesItDoesNotModelByLength) {
  // PUBACK (4 bytes of body), UNSUBACK and AUTH pass as "other" packets.
  const std::string message = bytes({0x40, 0x04, 0x00, 0x07, 0x10, 0x00}) + bytes({0xB0, 0x03, 0x00, 0x02, 0x00}) +
                              bytes({0xF0, 0x00});
  auto packets = mqtt::decode_packets(message);
  ASSERT_TRUE(packets) << packets.error();
  ASSERT_EQ(packets->size(), 3u);
  // Of such a packet just the type and body length are kept: 40 04 gives a PUBACK of 4 bytes. With
  // the body gone it cannot be encoded again, as the last check shows.
  EXPECT_EQ(std::get<mqtt::OtherPacket>((*packets)[0]), (mqtt::OtherPacket{mqtt::PacketType::Puback, 4}));
  EXPECT_EQ(mqtt::describe((*packets)[1]), "UNSUBACK(3 bytes)");
  EXPECT_EQ(mqtt::packet_type((*packets)[2]), mqtt::PacketType::Auth);
  EXPECT_FALSE(mqtt::encode((*packets)[0]).has_value());
}

TEST(MqttCodec, RefusesToEncodeWhatTheProtocolDoesNotAllow) {
  mqtt::Publish long_topic;
  // One byte more than the two-byte length field of an MQTT string can express.
  long_topic.topic.assign(65'536, 'a');
  mqtt::Publish qos1_without_id;
  qos1_without_id.topic = "t";
  qos1_without_id.qos = 1;
  mqtt::Connack misplaced;
  // A topic alias belongs to PUBLISH. Adding it here goes through, and encode is where the
  // misplaced property is refused.
  misplaced.properties.add(PropertyId::TopicAlias, 3u);
  mqtt::Connect twice;
  twice.properties.add(PropertyId::AuthenticationMethod, std::string("a"))
      .add(PropertyId::AuthenticationMethod, std::string("b"));
  mqtt::Connect bad_number;
  // Receive Maximum is a two-byte property, so 70,000 lies above its limit of 65,535.
  bad_number.properties.add(PropertyId::ReceiveMaximum, 70'000u);
  mqtt::Subscribe no_filters;
  // The packet identifier is set so that the missing filter is the one fault left to report; the
  // topic of bad_text below is set for the same reason.
  no_filters.packet_id = 1;
  mqtt::Publish bad_text;
  bad_text.topic = "t";
  bad_text.properties.add_user("type", "\xff");

  const std::pair<mqtt::Packet, const char*> cases[] = {
      {long_topic, "too long"},
      {qos1_without_id, "packet identifier"},
      {misplaced, "not allowed in CONNACK"},
      {twice, "repeated"},
      {bad_number, "out of range"},
      {no_filters, "topic filter"},
      {bad_text, "UTF-8"},
  };
  for (const auto& [packet, expected] : cases) {
    auto e = mqtt::encode(packet);
    ASSERT_FALSE(e.has_value()) << mqtt::describe(packet);
    EXPECT_NE(e.error().find(expected), std::string::npos) << e.error();
  }
}

TEST(MqttCodec, DebugFormShowsShapeButNoPayloadOrPropertyValue) {
  mqtt::Publish p;
  p.topic = "management.qrcode_login/SECRETQR";
  p.properties.add_user("type", "cookies");
  p.payload = R"({"cookies":{"qqmusic_key":"SECRETKEY"}})";
  const std::string d = mqtt::describe(p);
  // The text gives sizes in place of content: the topic is 24 + 8 = 32 bytes. QoS 0 carries no
  // packet identifier, hence "none".
  EXPECT_EQ(d, "PUBLISH(qos 0, packet id none, topic 32 bytes, payload 39 bytes, 1 properties)");
  EXPECT_EQ(mqtt::describe(mqtt::Suback{1, {}, {0x00, 0x80}}), "SUBACK(packet id 1, reason codes [0x00, 0x80], 0 properties)");
  mqtt::Connack moved;
  moved.reason_code = 0x9D;
  moved.properties.add(PropertyId::ServerReference, std::string("SECRETREF"));
  // The reason code is shown by name, while the server reference counts as a property without its
  // value appearing.
  EXPECT_EQ(mqtt::describe(moved), "CONNACK(reason ServerMoved, session present 0, 1 properties)");
}

TEST(MqttCodec, NamesConnackReasonCodesTheWayMqtt5Does) {
  EXPECT_EQ(mqtt::connack_reason_name(0x00), "Success");
  EXPECT_EQ(mqtt::connack_reason_name(0x87), "NotAuthorized");
  EXPECT_EQ(mqtt::connack_reason_name(0x89), "ServerBusy");
  EXPECT_EQ(mqtt::connack_reason_name(0x8C), "BadAuthenticationMethod");
  EXPECT_EQ(mqtt::connack_reason_name(0x9C), "UseAnotherServer");
  // A code without a name falls back to its hexadecimal value, so a log line still identifies it.
  EXPECT_EQ(mqtt::connack_reason_name(0x42), "0x42");
}
