#pragma once
// MQTT version 5 packets as values, with an encoder and a decoder that know nothing of sockets.
// Covers the packets the QQ login push channel exchanges (CONNECT, CONNACK, PUBLISH, SUBSCRIBE,
// SUBACK, PINGREQ, PINGRESP, DISCONNECT); every other packet type is recognised by its fixed
// header and length only, so a reader can skip it.
//
// Text produced by describe() and by decoding errors names packet types, identifiers, reason
// codes and sizes only: payloads and property values may hold secrets.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qb::music::mqtt {

enum class PacketType : std::uint8_t {
  Connect = 1,
  Connack = 2,
  Publish = 3,
  Puback = 4,
  Pubrec = 5,
  Pubrel = 6,
  Pubcomp = 7,
  Subscribe = 8,
  Suback = 9,
  Unsubscribe = 10,
  Unsuback = 11,
  Pingreq = 12,
  Pingresp = 13,
  Disconnect = 14,
  Auth = 15,
};

std::string_view packet_type_name(PacketType type);  // "CONNECT", "SUBACK", ...

// Largest value of a Variable Byte Integer, and so of a packet's remaining length.
inline constexpr std::uint32_t max_variable_int = 268'435'455;

enum class PropertyId : std::uint8_t {
  PayloadFormatIndicator = 0x01,
  MessageExpiryInterval = 0x02,
  ContentType = 0x03,
  ResponseTopic = 0x08,
  CorrelationData = 0x09,
  SubscriptionIdentifier = 0x0B,
  SessionExpiryInterval = 0x11,
  AssignedClientIdentifier = 0x12,
  ServerKeepAlive = 0x13,
  AuthenticationMethod = 0x15,
  AuthenticationData = 0x16,
  RequestProblemInformation = 0x17,
  WillDelayInterval = 0x18,
  RequestResponseInformation = 0x19,
  ResponseInformation = 0x1A,
  ServerReference = 0x1C,
  ReasonString = 0x1F,
  ReceiveMaximum = 0x21,
  TopicAliasMaximum = 0x22,
  TopicAlias = 0x23,
  MaximumQos = 0x24,
  RetainAvailable = 0x25,
  UserProperty = 0x26,
  MaximumPacketSize = 0x27,
  WildcardSubscriptionAvailable = 0x28,
  SubscriptionIdentifierAvailable = 0x29,
  SharedSubscriptionAvailable = 0x2A,
};

// One property. Integer properties (byte, two- and four-byte, variable) hold a number; text and
// binary properties hold bytes; a User Property holds its key and value.
struct Property {
  using Pair = std::pair<std::string, std::string>;
  PropertyId id{};
  std::variant<std::uint32_t, std::string, Pair> value;

  friend bool operator==(const Property&, const Property&) = default;
};

// Properties in the order they stand in the packet.
struct Properties {
  std::vector<Property> items;

  bool empty() const { return items.empty(); }
  std::size_t size() const { return items.size(); }
  Properties& add(PropertyId id, std::uint32_t number);
  Properties& add(PropertyId id, std::string text);
  Properties& add_user(std::string key, std::string value);

  // First text or binary property with this id.
  const std::string* find_text(PropertyId id) const;
  std::optional<std::uint32_t> find_number(PropertyId id) const;
  // Value of the first User Property with this key.
  const std::string* find_user(std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> user_properties() const;

  friend bool operator==(const Properties&, const Properties&) = default;
};

struct Will {
  Properties properties;
  std::string topic;
  std::string payload;
  std::uint8_t qos = 0;
  bool retain = false;
  friend bool operator==(const Will&, const Will&) = default;
};

struct Connect {
  bool clean_start = true;
  std::uint16_t keep_alive = 0;
  std::string client_id;
  Properties properties;
  std::optional<Will> will;
  std::optional<std::string> user_name;
  std::optional<std::string> password;
  friend bool operator==(const Connect&, const Connect&) = default;
};

struct Connack {
  bool session_present = false;
  std::uint8_t reason_code = 0;
  Properties properties;
  friend bool operator==(const Connack&, const Connack&) = default;
};

struct Publish {
  bool dup = false;
  std::uint8_t qos = 0;
  bool retain = false;
  std::string topic;
  std::optional<std::uint16_t> packet_id;  // present exactly when qos > 0
  Properties properties;
  std::string payload;
  friend bool operator==(const Publish&, const Publish&) = default;
};

struct SubscriptionFilter {
  std::string topic;
  std::uint8_t max_qos = 0;
  bool no_local = false;
  bool retain_as_published = false;
  std::uint8_t retain_handling = 0;
  friend bool operator==(const SubscriptionFilter&, const SubscriptionFilter&) = default;
};

struct Subscribe {
  std::uint16_t packet_id = 0;
  Properties properties;
  std::vector<SubscriptionFilter> filters;
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};

struct Suback {
  std::uint16_t packet_id = 0;
  Properties properties;
  std::vector<std::uint8_t> reason_codes;
  friend bool operator==(const Suback&, const Suback&) = default;
};

struct Pingreq {
  friend bool operator==(const Pingreq&, const Pingreq&) = default;
};
struct Pingresp {
  friend bool operator==(const Pingresp&, const Pingresp&) = default;
};

struct Disconnect {
  std::uint8_t reason_code = 0;
  Properties properties;
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};

// A packet of a type not modelled above (PUBACK, UNSUBACK, AUTH, ...): only checked for its
// fixed header; it cannot be encoded.
struct OtherPacket {
  PacketType type{};
  std::size_t body_size = 0;
  friend bool operator==(const OtherPacket&, const OtherPacket&) = default;
};

using Packet = std::variant<Connect, Connack, Publish, Subscribe, Suback, Pingreq, Pingresp, Disconnect, OtherPacket>;

PacketType packet_type(const Packet& packet);

// The whole packet: fixed header, remaining length, body. Fails on values the protocol does not
// allow (a text over 65535 bytes, a property the packet type may not carry or carries twice, a
// packet larger than the remaining length can state, ...).
std::expected<std::string, std::string> encode(const Packet& packet);

struct Decoded {
  Packet packet;
  std::size_t size = 0;  // bytes the packet took
};

// Decodes the packet at the start of `bytes`; the remaining length must fit in `bytes`.
std::expected<Decoded, std::string> decode_packet(std::string_view bytes);
// Decodes a whole message that holds one or more packets back to back, nothing else.
std::expected<std::vector<Packet>, std::string> decode_packets(std::string_view bytes);

// Debug form without payloads or property values, e.g. "SUBACK(packet id 1, reason codes [0x80])".
std::string describe(const Packet& packet);

// Name of a CONNACK reason code as MQTT 5 spells it, in CamelCase ("NotAuthorized");
// "0xNN" for a code the protocol does not define.
std::string connack_reason_name(std::uint8_t code);

}  // namespace qb::music::mqtt
