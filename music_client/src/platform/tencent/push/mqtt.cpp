/*
 * Encodes and decodes MQTT 5 control packets as byte strings, reporting each broken protocol rule
 * as an error text. encode picks a body_of overload by packet type, then puts the type, flags and
 * length in front of the body. decode_packet reads that header, hands exactly the announced bytes
 * to a decode function, and decode_packets repeats this over a whole message. Both directions
 * share one property table and check_properties, so a property refused when writing is also
 * refused when reading. The functions keep no state between calls.
 */
#include "music_client/mqtt.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "quillbeat/common/text.hpp"

namespace qb::music::mqtt {
namespace {

// Where a property may stand; one bit per packet (or will) context.
enum Context : std::uint16_t {
  // Each context has its own bit so that a table entry can list several with a bitwise or, and
  // check_properties can test one with a bitwise and.
  InConnect = 1 << 0,
  InConnack = 1 << 1,
  InPublish = 1 << 2,
  InWill = 1 << 3,
  InPubAck = 1 << 4,  // PUBACK, PUBREC, PUBREL, PUBCOMP
  InSubscribe = 1 << 5,
  InSuback = 1 << 6,
  InUnsubscribe = 1 << 7,
  InUnsuback = 1 << 8,
  InDisconnect = 1 << 9,
  InAuth = 1 << 10,
  // The eleven bits 0 to 10 together. A new context bit has to be added here too, or user
  // properties would be refused in it.
  Anywhere = 0x7FF,
};

// How a value is laid out in the packet. It also fixes what Property::value must hold: a 32-bit
// number for the first four, a string for Utf8 and Binary, and a pair of strings for Pair.
enum class Kind { Byte, TwoByte, FourByte, VarInt, Utf8, Binary, Pair };

// An extra limit on numeric values, applied after the range check. Text and pair properties are
// not tested against it.
enum class Rule { Any, ZeroOrOne, NonZero };

// One row of the property table. It drives writing, reading and checking alike, so a property is
// described in a single place.
struct Spec {
  PropertyId id;
  Kind kind;
  // Context bits joined with a bitwise or.
  std::uint16_t where;
  Rule rule;
  // Used in error texts, and must not be null because std::string is built from it.
  const char* name;
};

// The size must match the number of rows. With too few rows the rest would be zero-filled, and
// identifier 0 would then be found with a null name instead of being reported as unknown.
constexpr std::array<Spec, 27> kSpecs{{
    {PropertyId::PayloadFormatIndicator, Kind::Byte, InPublish | InWill, Rule::ZeroOrOne, "Payload Format Indicator"},
    {PropertyId::MessageExpiryInterval, Kind::FourByte, InPublish | InWill, Rule::Any, "Message Expiry Interval"},
    {PropertyId::ContentType, Kind::Utf8, InPublish | InWill, Rule::Any, "Content Type"},
    {PropertyId::ResponseTopic, Kind::Utf8, InPublish | InWill, Rule::Any, "Response Topic"},
    {PropertyId::CorrelationData, Kind::Binary, InPublish | InWill, Rule::Any, "Correlation Data"},
    {PropertyId::SubscriptionIdentifier, Kind::VarInt, InPublish | InSubscribe, Rule::NonZero, "Subscription Identifier"},
    {PropertyId::SessionExpiryInterval, Kind::FourByte, InConnect | InConnack | InDisconnect, Rule::Any, "Session Expiry Interval"},
    {PropertyId::AssignedClientIdentifier, Kind::Utf8, InConnack, Rule::Any, "Assigned Client Identifier"},
    {PropertyId::ServerKeepAlive, Kind::TwoByte, InConnack, Rule::Any, "Server Keep Alive"},
    {PropertyId::AuthenticationMethod, Kind::Utf8, InConnect | InConnack | InAuth, Rule::Any, "Authentication Method"},
    {PropertyId::AuthenticationData, Kind::Binary, InConnect | InConnack | InAuth, Rule::Any, "Authentication Data"},
    {PropertyId::RequestProblemInformation, Kind::Byte, InConnect, Rule::ZeroOrOne, "Request Problem Information"},
    {PropertyId::WillDelayInterval, Kind::FourByte, InWill, Rule::Any, "Will Delay Interval"},
    {PropertyId::RequestResponseInformation, Kind::Byte, InConnect, Rule::ZeroOrOne, "Request Response Information"},
    {PropertyId::ResponseInformation, Kind::Utf8, InConnack, Rule::Any, "Response Information"},
    {PropertyId::ServerReference, Kind::Utf8, InConnack | InDisconnect, Rule::Any, "Server Reference"},
    {PropertyId::ReasonString, Kind::Utf8, InConnack | InPubAck | InSuback | InUnsuback | InDisconnect | InAuth, Rule::Any,
     "Reason String"},
    {PropertyId::ReceiveMaximum, Kind::TwoByte, InConnect | InConnack, Rule::NonZero, "Receive Maximum"},
    {PropertyId::TopicAliasMaximum, Kind::TwoByte, InConnect | InConnack, Rule::Any, "Topic Alias Maximum"},
    {PropertyId::TopicAlias, Kind::TwoByte, InPublish, Rule::NonZero, "Topic Alias"},
    {PropertyId::MaximumQos, Kind::Byte, InConnack, Rule::ZeroOrOne, "Maximum QoS"},
    {PropertyId::RetainAvailable, Kind::Byte, InConnack, Rule::ZeroOrOne, "Retain Available"},
    {PropertyId::UserProperty, Kind::Pair, Anywhere, Rule::Any, "User Property"},
    {PropertyId::MaximumPacketSize, Kind::FourByte, InConnect | InConnack, Rule::NonZero, "Maximum Packet Size"},
    {PropertyId::WildcardSubscriptionAvailable, Kind::Byte, InConnack, Rule::ZeroOrOne, "Wildcard Subscription Available"},
    {PropertyId::SubscriptionIdentifierAvailable, Kind::Byte, InConnack, Rule::ZeroOrOne,
     "Subscription Identifier Available"},
    {PropertyId::SharedSubscriptionAvailable, Kind::Byte, InConnack, Rule::ZeroOrOne, "Shared Subscription Available"},
}};

// Looks up a raw identifier byte and returns null for an unknown one. The pointer leads into the
// constant table, so it stays valid.
const Spec* find_spec(std::uint8_t id) {
  for (const auto& s : kSpecs)
    if (static_cast<std::uint8_t>(s.id) == id) return &s;
  return nullptr;
}

// Two upper-case digits after the prefix: 5 becomes "0x05". The text and its terminator take 5 of
// the 8 bytes.
std::string hex_byte(std::uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// Names the contexts that the code below passes to check_properties; the others share the word
// "packet".
const char* context_name(Context c) {
  switch (c) {
    case InConnect: return "CONNECT";
    case InConnack: return "CONNACK";
    case InPublish: return "PUBLISH";
    case InWill: return "will";
    case InSubscribe: return "SUBSCRIBE";
    case InSuback: return "SUBACK";
    case InDisconnect: return "DISCONNECT";
    default: return "packet";
  }
}

// An MQTT UTF-8 string: well-formed UTF-8 without U+0000.
bool valid_mqtt_text(std::string_view s) {
  return s.find('\0') == std::string_view::npos && text::is_valid_utf8(s);
}

// The wildcards + and # belong in subscription filters, not in the topic of a message. An empty
// name passes here, because a PUBLISH may leave it empty when it has a topic alias; callers test
// for emptiness themselves.
bool valid_topic_name(std::string_view s) {
  return s.find_first_of("+#") == std::string_view::npos;
}

// Checks every property against the table: allowed here, of the right kind and range, and
// not repeated unless the protocol lets it repeat.
std::expected<void, std::string> check_properties(const Properties& props, Context where) {
  // Indexed by the identifier byte, so 256 entries cover each possible value.
  std::array<bool, 256> seen{};
  for (const auto& p : props.items) {
    const auto raw = static_cast<std::uint8_t>(p.id);
    const Spec* spec = find_spec(raw);
    if (!spec) return std::unexpected("unknown property " + hex_byte(raw));
    if (!(spec->where & where))
      return std::unexpected(std::string(spec->name) + " property not allowed in " + context_name(where));
    // A message can match several subscriptions and then carries one identifier for each, while a
    // SUBSCRIBE can name just one.
    const bool repeatable = p.id == PropertyId::UserProperty ||
                            (p.id == PropertyId::SubscriptionIdentifier && where == InPublish);
    if (seen[raw] && !repeatable) return std::unexpected(std::string(spec->name) + " property repeated");
    seen[raw] = true;
    switch (spec->kind) {
      case Kind::Byte:
      case Kind::TwoByte:
      case Kind::FourByte:
      case Kind::VarInt: {
        // Properties::add accepts any identifier with a number or a text, so a value of the wrong
        // type is first noticed here.
        const auto* n = std::get_if<std::uint32_t>(&p.value);
        if (!n) return std::unexpected(std::string(spec->name) + " property must be a number");
        const std::uint64_t limit = spec->kind == Kind::Byte      ? 0xFF
                                    : spec->kind == Kind::TwoByte ? 0xFFFF
                                    : spec->kind == Kind::VarInt  ? max_variable_int
                                                                  : 0xFFFFFFFFull;
        // put_properties narrows the number to its wire size. Without this check, 300 in a
        // one-byte property would be written as 44.
        if (*n > limit) return std::unexpected(std::string(spec->name) + " property out of range");
        if (spec->rule == Rule::ZeroOrOne && *n > 1)
          return std::unexpected(std::string(spec->name) + " property must be 0 or 1");
        if (spec->rule == Rule::NonZero && *n == 0)
          return std::unexpected(std::string(spec->name) + " property must not be 0");
        break;
      }
      case Kind::Utf8:
      case Kind::Binary: {
        const auto* s = std::get_if<std::string>(&p.value);
        if (!s) return std::unexpected(std::string(spec->name) + " property must be text");
        // Strings are written with a two-byte length, which cannot express more than 65535 bytes.
        if (s->size() > 0xFFFF) return std::unexpected(std::string(spec->name) + " property too long");
        if (spec->kind == Kind::Utf8 && !valid_mqtt_text(*s))
          return std::unexpected(std::string(spec->name) + " property is not valid UTF-8");
        break;
      }
      case Kind::Pair: {
        const auto* kv = std::get_if<Property::Pair>(&p.value);
        // Key and value are each limited and checked on their own, since each has its own length
        // prefix.
        if (!kv) return std::unexpected("User Property must be a key and a value");
        if (kv->first.size() > 0xFFFF || kv->second.size() > 0xFFFF)
          return std::unexpected("User Property too long");
        if (!valid_mqtt_text(kv->first) || !valid_mqtt_text(kv->second))
          return std::unexpected("User Property is not valid UTF-8");
        break;
      }
    }
  }
  return {};
}

// ---- writing ----

void put_u8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
// High byte first, as MQTT requires: 0x1234 is written as 12 34.
void put_u16(std::string& out, std::uint16_t v) {
  put_u8(out, static_cast<std::uint8_t>(v >> 8));
  put_u8(out, static_cast<std::uint8_t>(v));
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
  put_u16(out, static_cast<std::uint16_t>(v));
}
// Writes seven bits per byte, lowest group first, with the top bit set while more follow. 321 is 2
// * 128 + 65, so it becomes C1 02. The loop body runs at least once, so 0 takes one byte. Callers
// must keep v within max_variable_int, or a fifth byte would appear.
void put_varint(std::string& out, std::uint32_t v) {
  do {
    std::uint8_t b = v % 128;
    v /= 128;
    if (v > 0) b |= 0x80;
    put_u8(out, b);
  } while (v > 0);
}
// Length-prefixed bytes; the caller has checked the length.
void put_bytes(std::string& out, std::string_view s) {
  put_u16(out, static_cast<std::uint16_t>(s.size()));
  out.append(s);
}

// Checks before writing, so a failure leaves out unchanged. The argument what names the field in
// the error text.
std::expected<void, std::string> put_text(std::string& out, std::string_view s, const char* what) {
  if (s.size() > 0xFFFF) return std::unexpected(std::string(what) + " too long");
  if (!valid_mqtt_text(s)) return std::unexpected(std::string(what) + " is not valid UTF-8");
  put_bytes(out, s);
  return {};
}

// The same length limit as put_text but no UTF-8 check, since payloads and passwords may hold
// arbitrary bytes.
std::expected<void, std::string> put_binary(std::string& out, std::string_view s, const char* what) {
  if (s.size() > 0xFFFF) return std::unexpected(std::string(what) + " too long");
  put_bytes(out, s);
  return {};
}

// Writes the length of the property block and then the block, in the order the properties were
// added. An empty list still writes a length of 0.
std::expected<void, std::string> put_properties(std::string& out, const Properties& props, Context where) {
  // Must come first. The code below relies on it for a non-null spec, for the expected type in
  // each std::get, and for numbers and strings that fit their fields.
  if (auto ok = check_properties(props, where); !ok) return ok;
  // The block is built apart because its length comes before it and that length itself takes a
  // varying number of bytes.
  std::string body;
  for (const auto& p : props.items) {
    const Spec* spec = find_spec(static_cast<std::uint8_t>(p.id));
    put_u8(body, static_cast<std::uint8_t>(p.id));
    switch (spec->kind) {
      case Kind::Byte: put_u8(body, static_cast<std::uint8_t>(std::get<std::uint32_t>(p.value))); break;
      case Kind::TwoByte: put_u16(body, static_cast<std::uint16_t>(std::get<std::uint32_t>(p.value))); break;
      case Kind::FourByte: put_u32(body, std::get<std::uint32_t>(p.value)); break;
      case Kind::VarInt: put_varint(body, std::get<std::uint32_t>(p.value)); break;
      case Kind::Utf8:
      case Kind::Binary: put_bytes(body, std::get<std::string>(p.value)); break;
      case Kind::Pair: {
        const auto& kv = std::get<Property::Pair>(p.value);
        put_bytes(body, kv.first);
        put_bytes(body, kv.second);
        break;
      }
    }
  }
  if (body.size() > max_variable_int) return std::unexpected("properties too long");
  put_varint(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  return {};
}

// Leaves the enclosing function with the error if expr fails. The do-while makes it a single
// statement, so it also works after an if without braces, as with the user name and password
// below.
#define QB_TRY(expr)                                   \
  do {                                                 \
    if (auto qb_try_r = (expr); !qb_try_r)             \
      return std::unexpected(std::move(qb_try_r.error())); \
  } while (0)

// The body_of overloads return the part after the fixed header and set flags to the low four bits
// of the first byte. Here the order of the fields is set by the protocol and decode_connect reads
// them in the same order: client identifier, will, user name, password.
std::expected<std::string, std::string> body_of(const Connect& p, std::uint8_t& flags) {
  flags = 0;
  std::string b;
  // The protocol name and level 5 identify MQTT 5; decode_connect refuses other values.
  put_bytes(b, "MQTT");
  put_u8(b, 5);
  std::uint8_t cf = 0;
  if (p.clean_start) cf |= 0x02;
  if (p.will) {
    // Tested before the shift below, because a QoS of 4 would land on 0x20, the retain bit.
    if (p.will->qos > 2) return std::unexpected("will QoS must be 0, 1 or 2");
    // The QoS takes bits 3 and 4, so a will with QoS 2 adds 0x14, and a retained one 0x34.
    cf |= 0x04 | static_cast<std::uint8_t>(p.will->qos << 3);
    if (p.will->retain) cf |= 0x20;
  }
  if (p.password) cf |= 0x40;
  if (p.user_name) cf |= 0x80;
  put_u8(b, cf);
  put_u16(b, p.keep_alive);
  QB_TRY(put_properties(b, p.properties, InConnect));
  QB_TRY(put_text(b, p.client_id, "client identifier"));
  if (p.will) {
    // The will has a property block of its own, separate from the one of the CONNECT, with its own
    // set of permitted properties.
    QB_TRY(put_properties(b, p.will->properties, InWill));
    if (p.will->topic.empty() || !valid_topic_name(p.will->topic)) return std::unexpected("invalid will topic");
    QB_TRY(put_text(b, p.will->topic, "will topic"));
    QB_TRY(put_binary(b, p.will->payload, "will payload"));
  }
  if (p.user_name) QB_TRY(put_text(b, *p.user_name, "user name"));
  if (p.password) QB_TRY(put_binary(b, *p.password, "password"));
  return b;
}

// The reason code is written as given, without a check that it is a defined one.
std::expected<std::string, std::string> body_of(const Connack& p, std::uint8_t& flags) {
  flags = 0;
  std::string b;
  put_u8(b, p.session_present ? 1 : 0);
  put_u8(b, p.reason_code);
  QB_TRY(put_properties(b, p.properties, InConnack));
  return b;
}

// Refuses combinations that a receiver could not read or would reject. QoS 0 has neither a packet
// identifier nor a duplicate flag, while QoS 1 and 2 need a nonzero identifier.
std::expected<std::string, std::string> body_of(const Publish& p, std::uint8_t& flags) {
  if (p.qos > 2) return std::unexpected("PUBLISH QoS must be 0, 1 or 2");
  if (p.qos == 0 && p.dup) return std::unexpected("PUBLISH with QoS 0 cannot be a duplicate");
  if (p.qos > 0 && (!p.packet_id || *p.packet_id == 0))
    return std::unexpected("PUBLISH with QoS above 0 needs a packet identifier");
  if (p.qos == 0 && p.packet_id) return std::unexpected("PUBLISH with QoS 0 has no packet identifier");
  if (!valid_topic_name(p.topic)) return std::unexpected("PUBLISH topic has a wildcard");
  // A topic alias stands in for the name, so one of the two must be present.
  if (p.topic.empty() && !p.properties.find_number(PropertyId::TopicAlias))
    return std::unexpected("PUBLISH without topic name or topic alias");
  // PUBLISH is the one packet here whose header flags carry data. QoS 1 with retain gives 0x03,
  // and a duplicate with QoS 2 gives 0x0C.
  flags = static_cast<std::uint8_t>((p.dup ? 0x08 : 0) | (p.qos << 1) | (p.retain ? 0x01 : 0));
  std::string b;
  QB_TRY(put_text(b, p.topic, "topic"));
  // After the checks above, the identifier is present exactly when the QoS is above 0, which is
  // how decode_publish knows whether to read it.
  if (p.packet_id) put_u16(b, *p.packet_id);
  QB_TRY(put_properties(b, p.properties, InPublish));
  // The payload has no length of its own; it runs to the end of the packet, so nothing may follow
  // it.
  b += p.payload;
  return b;
}

std::expected<std::string, std::string> body_of(const Subscribe& p, std::uint8_t& flags) {
  // The protocol fixes these bits for SUBSCRIBE, and decode_packet refuses any other value.
  flags = 0x02;
  if (p.packet_id == 0) return std::unexpected("SUBSCRIBE needs a packet identifier");
  if (p.filters.empty()) return std::unexpected("SUBSCRIBE needs a topic filter");
  std::string b;
  put_u16(b, p.packet_id);
  QB_TRY(put_properties(b, p.properties, InSubscribe));
  for (const auto& f : p.filters) {
    if (f.topic.empty()) return std::unexpected("empty topic filter");
    // Larger values would spill into neighbouring bits of the options byte built below.
    if (f.max_qos > 2 || f.retain_handling > 2) return std::unexpected("invalid subscription options");
    QB_TRY(put_text(b, f.topic, "topic filter"));
    // QoS in bits 0 and 1, no-local in bit 2, retain-as-published in bit 3, retain handling in
    // bits 4 and 5. QoS 1 with no-local and retain handling 2 gives 0x25.
    put_u8(b, static_cast<std::uint8_t>(f.max_qos | (f.no_local ? 0x04 : 0) | (f.retain_as_published ? 0x08 : 0) |
                                        (f.retain_handling << 4)));
  }
  return b;
}

// The reason codes take the rest of the packet, one byte each and without a count.
std::expected<std::string, std::string> body_of(const Suback& p, std::uint8_t& flags) {
  flags = 0;
  if (p.packet_id == 0) return std::unexpected("SUBACK needs a packet identifier");
  if (p.reason_codes.empty()) return std::unexpected("SUBACK needs a reason code");
  std::string b;
  put_u16(b, p.packet_id);
  QB_TRY(put_properties(b, p.properties, InSuback));
  for (auto c : p.reason_codes) put_u8(b, c);
  return b;
}

// A ping has no body, so encode produces two bytes, the header byte and a length of 0.
std::expected<std::string, std::string> body_of(const Pingreq&, std::uint8_t& flags) {
  flags = 0;
  return std::string();
}
std::expected<std::string, std::string> body_of(const Pingresp&, std::uint8_t& flags) {
  flags = 0;
  return std::string();
}

// A normal disconnect that has properties still writes its reason code of 0, because the property
// block can only follow that byte. decode_disconnect accepts the same three forms.
std::expected<std::string, std::string> body_of(const Disconnect& p, std::uint8_t& flags) {
  flags = 0;
  std::string b;
  // The short forms: nothing for a normal disconnect, the reason code alone without properties.
  if (p.reason_code == 0 && p.properties.empty()) return b;
  put_u8(b, p.reason_code);
  if (p.properties.empty()) return b;
  QB_TRY(put_properties(b, p.properties, InDisconnect));
  return b;
}

// OtherPacket records the size of a body but not its bytes, so there is nothing to write back.
std::expected<std::string, std::string> body_of(const OtherPacket& p, std::uint8_t&) {
  return std::unexpected(std::string("cannot encode ") + std::string(packet_type_name(p.type)));
}

// ---- reading ----

class Reader {
 public:
  // Reads fields from the front of a view it does not own, so the bytes must outlive it. Reads
  // check the remaining length before they touch the data. After a failed read the position may
  // already have moved, so callers give up on the packet instead of trying again.
  explicit Reader(std::string_view data) : data_(data) {}
  std::size_t left() const { return data_.size() - pos_; }
  bool done() const { return pos_ == data_.size(); }

  std::expected<std::uint8_t, std::string> u8(const char* what) {
    if (left() < 1) return short_of(what);
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  // High byte first, the reverse of put_u16.
  std::expected<std::uint16_t, std::string> u16(const char* what) {
    if (left() < 2) return short_of(what);
    auto v = static_cast<std::uint16_t>((byte(0) << 8) | byte(1));
    pos_ += 2;
    return v;
  }
  std::expected<std::uint32_t, std::string> u32(const char* what) {
    if (left() < 4) return short_of(what);
    // Each byte is widened to 32 unsigned bits before its shift; a plain int would be shifted into
    // its sign bit when the first byte is 0x80 or more.
    std::uint32_t v = (std::uint32_t(byte(0)) << 24) | (std::uint32_t(byte(1)) << 16) | (std::uint32_t(byte(2)) << 8) |
                      std::uint32_t(byte(3));
    pos_ += 4;
    return v;
  }
  // Reverses put_varint: C1 02 gives 0x41 + (2 << 7) = 321. At most four bytes are read, so a run
  // of continuation bits ends in an error.
  std::expected<std::uint32_t, std::string> varint(const char* what) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (left() < 1) return short_of(what);
      const std::uint8_t b = byte(0);
      ++pos_;
      value |= std::uint32_t(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) {
        // The shortest form is the only valid one.
        if (i > 0 && (b & 0x7F) == 0) return std::unexpected(std::string(what) + " not in its shortest form");
        return value;
      }
    }
    return std::unexpected(std::string(what) + " longer than 4 bytes");
  }
  // Copies the bytes, so the result does not depend on the packet buffer. An announced length
  // beyond the end of the data is an error, not a shortened string.
  std::expected<std::string, std::string> binary(const char* what) {
    auto len = u16(what);
    if (!len) return std::unexpected(len.error());
    if (left() < *len) return short_of(what);
    std::string s(data_.substr(pos_, *len));
    pos_ += *len;
    return s;
  }
  // Like binary, but refuses bytes that are not valid MQTT text.
  std::expected<std::string, std::string> text(const char* what) {
    auto s = binary(what);
    if (s && !valid_mqtt_text(*s)) return std::unexpected(std::string(what) + " is not valid UTF-8");
    return s;
  }
 private:
  // Does not check the range itself; callers compare left() first.
  std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(data_[pos_ + i]); }
  static std::unexpected<std::string> short_of(const char* what) {
    return std::unexpected(std::string("packet too short for ") + what);
  }
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Declares var with the value of expr, or leaves the enclosing function with its error. It expands
// to several statements so that var stays visible afterwards. It therefore cannot follow an if
// without braces, and a name can be used once per scope, which is why the cases below have braces.
#define QB_READ(var, expr)                                              \
  auto var##_r = (expr);                                                \
  if (!var##_r) return std::unexpected(std::move(var##_r.error()));     \
  auto var = std::move(*var##_r)

// Turns a block into properties in two passes. The table first tells how many bytes each value
// takes, then check_properties applies the rules on context, range and repetition, as it does for
// writing.
std::expected<Properties, std::string> parse_property_block(std::string_view block, Context where) {
  Reader pr(block);
  Properties props;
  while (!pr.done()) {
    QB_READ(raw, pr.u8("property identifier"));
    const Spec* spec = find_spec(raw);
    // An unknown identifier ends the parse, because without its kind the start of the next
    // property cannot be found.
    if (!spec) return std::unexpected("unknown property " + hex_byte(raw));
    Property p;
    p.id = spec->id;
    switch (spec->kind) {
      case Kind::Byte: {
        QB_READ(v, pr.u8(spec->name));
        // Numbers of each width are stored as 32 bits, the one numeric type that check_properties
        // and find_number look for.
        p.value = std::uint32_t(v);
        break;
      }
      case Kind::TwoByte: {
        QB_READ(v, pr.u16(spec->name));
        p.value = std::uint32_t(v);
        break;
      }
      case Kind::FourByte: {
        QB_READ(v, pr.u32(spec->name));
        p.value = v;
        break;
      }
      case Kind::VarInt: {
        QB_READ(v, pr.varint(spec->name));
        p.value = v;
        break;
      }
      case Kind::Utf8: {
        QB_READ(v, pr.text(spec->name));
        p.value = std::move(v);
        break;
      }
      case Kind::Binary: {
        QB_READ(v, pr.binary(spec->name));
        p.value = std::move(v);
        break;
      }
      case Kind::Pair: {
        QB_READ(k, pr.text(spec->name));
        QB_READ(v, pr.text(spec->name));
        p.value = Property::Pair(std::move(k), std::move(v));
        break;
      }
    }
    props.items.push_back(std::move(p));
  }
  if (auto ok = check_properties(props, where); !ok) return std::unexpected(ok.error());
  return props;
}

// Reads the property length and block that start at `pos` and moves `pos` past them.
std::expected<Properties, std::string> read_properties_at(std::string_view body, std::size_t& pos, Context where) {
  // A second reader finds the length, so the caller's position changes only on success. The caller
  // must pass a pos that is not beyond the end of body.
  Reader peek(body.substr(pos));
  QB_READ(len, peek.varint("property length"));
  if (len > peek.left()) return std::unexpected("property length " + std::to_string(len) + " exceeds the packet");
  // The number of bytes the length itself took. With a body of 10 bytes, pos 2 and 7 bytes left
  // after the length, it is 10 - 2 - 7 = 1.
  const std::size_t header = body.size() - pos - peek.left();
  QB_READ(props, parse_property_block(body.substr(pos + header, len), where));
  pos += header + len;
  return props;
}

// Switches between readers and plain offsets, because read_properties_at works with an offset into
// the body. After each property block a new reader starts where the block ended.
std::expected<Packet, std::string> decode_connect(std::string_view body) {
  Reader r(body);
  // Read as raw bytes, since the exact comparison below already settles whether it is valid.
  QB_READ(name, r.binary("protocol name"));
  if (name != "MQTT") return std::unexpected("CONNECT protocol name is not MQTT");
  QB_READ(level, r.u8("protocol level"));
  if (level != 5) return std::unexpected("CONNECT protocol level " + std::to_string(level) + " is not 5");
  QB_READ(cf, r.u8("connect flags"));
  if (cf & 0x01) return std::unexpected("CONNECT reserved flag set");
  const bool has_will = cf & 0x04;
  const std::uint8_t will_qos = (cf >> 3) & 0x03;
  const bool will_retain = cf & 0x20;
  // The will's QoS and retain bits have a meaning only together with the will flag, so stray ones
  // are refused.
  if (!has_will && (will_qos || will_retain)) return std::unexpected("CONNECT will flags without a will");
  if (will_qos > 2) return std::unexpected("CONNECT will QoS 3");
  Connect c;
  c.clean_start = cf & 0x02;
  QB_READ(ka, r.u16("keep alive"));
  c.keep_alive = ka;
  // What the reader has consumed so far, as an offset into the body.
  std::size_t pos = body.size() - r.left();
  QB_READ(props, read_properties_at(body, pos, InConnect));
  c.properties = std::move(props);
  Reader p(body.substr(pos));
  QB_READ(id, p.text("client identifier"));
  c.client_id = std::move(id);
  if (has_will) {
    pos = body.size() - p.left();
    QB_READ(wprops, read_properties_at(body, pos, InWill));
    Reader w(body.substr(pos));
    Will will;
    will.properties = std::move(wprops);
    QB_READ(topic, w.text("will topic"));
    if (topic.empty() || !valid_topic_name(topic)) return std::unexpected("invalid will topic");
    QB_READ(payload, w.binary("will payload"));
    will.topic = std::move(topic);
    will.payload = std::move(payload);
    will.qos = will_qos;
    will.retain = will_retain;
    c.will = std::move(will);
    // Continues after the will. Without this the user name would be read from the start of the
    // will's properties.
    p = w;
  }
  if (cf & 0x80) {
    QB_READ(user, p.text("user name"));
    c.user_name = std::move(user);
  }
  if (cf & 0x40) {
    QB_READ(pass, p.binary("password"));
    c.password = std::move(pass);
  }
  // Leftover bytes mean that the flags and the content disagree, so the packet is refused.
  if (!p.done()) return std::unexpected("CONNECT has " + std::to_string(p.left()) + " bytes too many");
  return c;
}

// Two fixed bytes, then the properties, then nothing more. The reason code is passed on unjudged,
// and connect_and_subscribe decides what it means.
std::expected<Packet, std::string> decode_connack(std::string_view body) {
  Reader r(body);
  QB_READ(ack, r.u8("acknowledge flags"));
  if (ack & 0xFE) return std::unexpected("CONNACK reserved flags set");
  QB_READ(code, r.u8("reason code"));
  Connack c;
  c.session_present = ack & 0x01;
  c.reason_code = code;
  std::size_t pos = 2;
  QB_READ(props, read_properties_at(body, pos, InConnack));
  c.properties = std::move(props);
  if (pos != body.size()) return std::unexpected("CONNACK has " + std::to_string(body.size() - pos) + " bytes too many");
  return c;
}

// The flags come from the header byte, not from the body, and have to be read first because the
// QoS decides whether a packet identifier follows the topic.
std::expected<Packet, std::string> decode_publish(std::uint8_t flags, std::string_view body) {
  Publish p;
  p.dup = flags & 0x08;
  p.qos = (flags >> 1) & 0x03;
  p.retain = flags & 0x01;
  if (p.qos == 3) return std::unexpected("PUBLISH QoS 3");
  if (p.qos == 0 && p.dup) return std::unexpected("PUBLISH with QoS 0 marked duplicate");
  Reader r(body);
  QB_READ(topic, r.text("topic name"));
  if (!valid_topic_name(topic)) return std::unexpected("PUBLISH topic name has a wildcard");
  p.topic = std::move(topic);
  if (p.qos > 0) {
    QB_READ(id, r.u16("packet identifier"));
    if (id == 0) return std::unexpected("PUBLISH packet identifier 0");
    p.packet_id = id;
  }
  std::size_t pos = body.size() - r.left();
  QB_READ(props, read_properties_at(body, pos, InPublish));
  p.properties = std::move(props);
  // Can be tested only now, because the alias is among the properties that follow the topic.
  if (p.topic.empty() && !p.properties.find_number(PropertyId::TopicAlias))
    return std::unexpected("PUBLISH without topic name or topic alias");
  // What remains after the properties is the payload, which may be empty.
  p.payload = std::string(body.substr(pos));
  return p;
}

// Reads pairs of filter and options byte until the body ends, so a filter whose options are cut
// off is an error.
std::expected<Packet, std::string> decode_subscribe(std::string_view body) {
  Reader r(body);
  Subscribe s;
  QB_READ(id, r.u16("packet identifier"));
  if (id == 0) return std::unexpected("SUBSCRIBE packet identifier 0");
  s.packet_id = id;
  std::size_t pos = 2;
  QB_READ(props, read_properties_at(body, pos, InSubscribe));
  s.properties = std::move(props);
  Reader f(body.substr(pos));
  while (!f.done()) {
    QB_READ(topic, f.text("topic filter"));
    QB_READ(opts, f.u8("subscription options"));
    if (topic.empty()) return std::unexpected("empty topic filter");
    // Refuses the two reserved top bits and the value 3 for QoS or retain handling. 0x25 passes
    // and gives QoS 1, no-local and retain handling 2.
    if ((opts & 0xC0) || (opts & 0x03) == 3 || ((opts >> 4) & 0x03) == 3)
      return std::unexpected("invalid subscription options");
    SubscriptionFilter sf;
    sf.topic = std::move(topic);
    sf.max_qos = opts & 0x03;
    sf.no_local = opts & 0x04;
    sf.retain_as_published = opts & 0x08;
    sf.retain_handling = (opts >> 4) & 0x03;
    s.filters.push_back(std::move(sf));
  }
  if (s.filters.empty()) return std::unexpected("SUBSCRIBE without topic filters");
  return s;
}

// Refusals among the reason codes are kept as data, not turned into a decoding error; the caller
// has to look at them.
std::expected<Packet, std::string> decode_suback(std::string_view body) {
  Reader r(body);
  Suback s;
  QB_READ(id, r.u16("packet identifier"));
  if (id == 0) return std::unexpected("SUBACK packet identifier 0");
  s.packet_id = id;
  std::size_t pos = 2;
  QB_READ(props, read_properties_at(body, pos, InSuback));
  s.properties = std::move(props);
  for (char c : body.substr(pos)) s.reason_codes.push_back(static_cast<std::uint8_t>(c));
  if (s.reason_codes.empty()) return std::unexpected("SUBACK without reason codes");
  return s;
}

// A body may be empty or hold the reason code alone. In those cases the other fields keep their
// initial values, and no property length is expected.
std::expected<Packet, std::string> decode_disconnect(std::string_view body) {
  Disconnect d;
  if (body.empty()) return d;
  d.reason_code = static_cast<std::uint8_t>(body[0]);
  if (body.size() == 1) return d;
  std::size_t pos = 1;
  QB_READ(props, read_properties_at(body, pos, InDisconnect));
  d.properties = std::move(props);
  if (pos != body.size())
    return std::unexpected("DISCONNECT has " + std::to_string(body.size() - pos) + " bytes too many");
  return d;
}

}  // namespace

// The views point at string literals and stay valid. A value that names no packet type gives
// "UNKNOWN".
std::string_view packet_type_name(PacketType type) {
  switch (type) {
    case PacketType::Connect: return "CONNECT";
    case PacketType::Connack: return "CONNACK";
    case PacketType::Publish: return "PUBLISH";
    case PacketType::Puback: return "PUBACK";
    case PacketType::Pubrec: return "PUBREC";
    case PacketType::Pubrel: return "PUBREL";
    case PacketType::Pubcomp: return "PUBCOMP";
    case PacketType::Subscribe: return "SUBSCRIBE";
    case PacketType::Suback: return "SUBACK";
    case PacketType::Unsubscribe: return "UNSUBSCRIBE";
    case PacketType::Unsuback: return "UNSUBACK";
    case PacketType::Pingreq: return "PINGREQ";
    case PacketType::Pingresp: return "PINGRESP";
    case PacketType::Disconnect: return "DISCONNECT";
    case PacketType::Auth: return "AUTH";
  }
  return "UNKNOWN";
}

// Adds without checking, so a wrong type, range or repetition is reported later by encode.
// Returning the object allows chained calls, as in build_connect, and the order of the calls is
// the order on the wire.
Properties& Properties::add(PropertyId id, std::uint32_t number) {
  items.push_back(Property{id, number});
  return *this;
}
Properties& Properties::add(PropertyId id, std::string text) {
  items.push_back(Property{id, std::move(text)});
  return *this;
}
// A key may be added more than once; find_user then returns the first value.
Properties& Properties::add_user(std::string key, std::string value) {
  items.push_back(Property{PropertyId::UserProperty, Property::Pair(std::move(key), std::move(value))});
  return *this;
}

// Returns the first text stored under id, or null. The pointer leads into items, so it becomes
// invalid when a property is added or the object is destroyed.
const std::string* Properties::find_text(PropertyId id) const {
  for (const auto& p : items)
    if (p.id == id)
      if (const auto* s = std::get_if<std::string>(&p.value)) return s;
  return nullptr;
}

// Returns the first match, so when a PUBLISH has several subscription identifiers the later ones
// have to be read from items.
std::optional<std::uint32_t> Properties::find_number(PropertyId id) const {
  for (const auto& p : items)
    if (p.id == id)
      if (const auto* n = std::get_if<std::uint32_t>(&p.value)) return *n;
  return std::nullopt;
}

// Compares the key exactly, including case. The pointer has the same limited life as the one from
// find_text.
const std::string* Properties::find_user(std::string_view key) const {
  for (const auto& p : items)
    if (p.id == PropertyId::UserProperty)
      if (const auto* kv = std::get_if<Property::Pair>(&p.value); kv && kv->first == key) return &kv->second;
  return nullptr;
}

// Returns copies in their original order with repeated keys kept, for callers that need more than
// the first match.
std::vector<std::pair<std::string, std::string>> Properties::user_properties() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : items)
    if (p.id == PropertyId::UserProperty)
      if (const auto* kv = std::get_if<Property::Pair>(&p.value)) out.push_back(*kv);
  return out;
}

// One overload for each packet struct, so a new alternative in Packet does not compile until it is
// given a type here. OtherPacket brings its own type, since it stands for several.
PacketType packet_type(const Packet& packet) {
  struct V {
    PacketType operator()(const Connect&) const { return PacketType::Connect; }
    PacketType operator()(const Connack&) const { return PacketType::Connack; }
    PacketType operator()(const Publish&) const { return PacketType::Publish; }
    PacketType operator()(const Subscribe&) const { return PacketType::Subscribe; }
    PacketType operator()(const Suback&) const { return PacketType::Suback; }
    PacketType operator()(const Pingreq&) const { return PacketType::Pingreq; }
    PacketType operator()(const Pingresp&) const { return PacketType::Pingresp; }
    PacketType operator()(const Disconnect&) const { return PacketType::Disconnect; }
    PacketType operator()(const OtherPacket& o) const { return o.type; }
  };
  return std::visit(V{}, packet);
}

// Builds the body first, because its length goes in front of it and the same call supplies the
// header flags. A SUBSCRIBE, type 8 with flags 0x02, starts with the byte 0x82.
std::expected<std::string, std::string> encode(const Packet& packet) {
  std::uint8_t flags = 0;
  auto body = std::visit([&](const auto& p) { return body_of(p, flags); }, packet);
  if (!body) return std::unexpected(std::move(body.error()));
  if (body->size() > max_variable_int)
    return std::unexpected("packet of " + std::to_string(body->size()) + " bytes exceeds the largest remaining length");
  std::string out;
  // One type byte plus at most four length bytes come before the body.
  out.reserve(body->size() + 5);
  put_u8(out, static_cast<std::uint8_t>((static_cast<std::uint8_t>(packet_type(packet)) << 4) | flags));
  put_varint(out, static_cast<std::uint32_t>(body->size()));
  out += *body;
  return out;
}

// Decodes the packet at the front of bytes and reports how many bytes it took. More packets may
// follow, and decode_packets uses the size to step to the next one.
std::expected<Decoded, std::string> decode_packet(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected("empty packet");
  const auto first = static_cast<std::uint8_t>(bytes[0]);
  const std::uint8_t type_bits = first >> 4;
  const std::uint8_t flags = first & 0x0F;
  if (type_bits == 0) return std::unexpected("reserved packet type 0");
  const auto type = static_cast<PacketType>(type_bits);
  // PUBLISH alone carries data in these four bits; the other types have a fixed value, and a
  // different one makes the packet malformed.
  const std::uint8_t expected_flags =
      (type == PacketType::Subscribe || type == PacketType::Unsubscribe || type == PacketType::Pubrel) ? 0x02 : 0x00;
  if (type != PacketType::Publish && flags != expected_flags)
    return std::unexpected(std::string(packet_type_name(type)) + " with invalid fixed header flags");

  Reader head(bytes.substr(1));
  auto length = head.varint("remaining length");
  if (!length) return std::unexpected(std::move(length.error()));
  // The type byte plus the bytes of the length. In a message of 10 bytes with a one-byte length, 8
  // are left, so the header is 1 + (10 - 1 - 8) = 2.
  const std::size_t header_size = 1 + (bytes.size() - 1 - head.left());
  // A packet has to be complete within the message; nothing is kept to be joined with the next
  // one.
  if (*length > head.left())
    return std::unexpected(std::string(packet_type_name(type)) + " remaining length " + std::to_string(*length) +
                           " exceeds the " + std::to_string(head.left()) + " bytes left in the message");
  // The decoders see only the bytes of this packet, so a wrong inner length cannot reach into the
  // next one.
  const std::string_view body = bytes.substr(header_size, *length);

  // Starts as an error because the type needs some value; each branch of the switch replaces it or
  // returns.
  std::expected<Packet, std::string> packet = std::unexpected(std::string());
  switch (type) {
    case PacketType::Connect: packet = decode_connect(body); break;
    case PacketType::Connack: packet = decode_connack(body); break;
    case PacketType::Publish: packet = decode_publish(flags, body); break;
    case PacketType::Subscribe: packet = decode_subscribe(body); break;
    case PacketType::Suback: packet = decode_suback(body); break;
    case PacketType::Pingreq:
    case PacketType::Pingresp:
      if (!body.empty()) return std::unexpected(std::string(packet_type_name(type)) + " with a body");
      if (type == PacketType::Pingreq)
        packet = Pingreq{};
      else
        packet = Pingresp{};
      break;
    case PacketType::Disconnect: packet = decode_disconnect(body); break;
    // Packet types without a decoder are accepted by type and size, with their content unread, so
    // that they do not fail a message that also holds other packets.
    default: packet = OtherPacket{type, body.size()}; break;
  }
  if (!packet) return std::unexpected(std::move(packet.error()));
  return Decoded{std::move(*packet), header_size + body.size()};
}

// Splits a message into its packets in order. One bad packet discards those decoded before it, and
// an empty message is an error, so a success holds at least one packet.
// PushConnection::read_packet builds on that.
std::expected<std::vector<Packet>, std::string> decode_packets(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected("empty message");
  std::vector<Packet> out;
  while (!bytes.empty()) {
    auto d = decode_packet(bytes);
    if (!d) return std::unexpected(std::move(d.error()));
    // A decoded packet takes at least two bytes, so the view shrinks on each pass and the loop
    // ends.
    bytes.remove_prefix(d->size);
    out.push_back(std::move(d->packet));
  }
  return out;
}

// Text for a code in error messages. Codes without an entry appear as hex, such as "0x8B", so the
// value is not lost.
std::string connack_reason_name(std::uint8_t code) {
  switch (code) {
    case 0x00: return "Success";
    case 0x80: return "UnspecifiedError";
    case 0x81: return "MalformedPacket";
    case 0x82: return "ProtocolError";
    case 0x83: return "ImplementationSpecificError";
    case 0x84: return "UnsupportedProtocolVersion";
    case 0x85: return "ClientIdentifierNotValid";
    case 0x86: return "BadUserNameOrPassword";
    case 0x87: return "NotAuthorized";
    case 0x88: return "ServerUnavailable";
    case 0x89: return "ServerBusy";
    case 0x8A: return "Banned";
    case 0x8C: return "BadAuthenticationMethod";
    case 0x90: return "TopicNameInvalid";
    case 0x95: return "PacketTooLarge";
    case 0x97: return "QuotaExceeded";
    case 0x99: return "PayloadFormatInvalid";
    case 0x9A: return "RetainNotSupported";
    case 0x9B: return "QoSNotSupported";
    case 0x9C: return "UseAnotherServer";
    case 0x9D: return "ServerMoved";
    case 0x9F: return "ConnectionRateExceeded";
    default: return hex_byte(code);
  }
}

// A one-line summary for error messages. Client identifier, topic and payload appear as byte
// counts, not as content, which keeps user data out of those messages.
std::string describe(const Packet& packet) {
  struct V {
    std::string props(const Properties& p) const { return std::to_string(p.size()) + " properties"; }
    std::string operator()(const Connect& c) const {
      // std::to_string turns the flag into a number, so it reads as 0 or 1.
      return "CONNECT(clean start " + std::to_string(c.clean_start) + ", keep-alive " + std::to_string(c.keep_alive) +
             ", client id " + std::to_string(c.client_id.size()) + " bytes, " + props(c.properties) + ")";
    }
    std::string operator()(const Connack& c) const {
      return "CONNACK(reason " + connack_reason_name(c.reason_code) + ", session present " +
             std::to_string(c.session_present) + ", " + props(c.properties) + ")";
    }
    std::string operator()(const Publish& p) const {
      return "PUBLISH(qos " + std::to_string(p.qos) + ", packet id " +
             (p.packet_id ? std::to_string(*p.packet_id) : std::string("none")) + ", topic " +
             std::to_string(p.topic.size()) + " bytes, payload " + std::to_string(p.payload.size()) + " bytes, " +
             props(p.properties) + ")";
    }
    std::string operator()(const Subscribe& s) const {
      return "SUBSCRIBE(packet id " + std::to_string(s.packet_id) + ", " + std::to_string(s.filters.size()) +
             " filters, " + props(s.properties) + ")";
    }
    std::string operator()(const Suback& s) const {
      std::string codes;
      // The separator is added from the second code on, giving for example "0x00, 0x87".
      for (auto c : s.reason_codes) codes += (codes.empty() ? "" : ", ") + hex_byte(c);
      return "SUBACK(packet id " + std::to_string(s.packet_id) + ", reason codes [" + codes + "], " +
             props(s.properties) + ")";
    }
    std::string operator()(const Pingreq&) const { return "PINGREQ"; }
    std::string operator()(const Pingresp&) const { return "PINGRESP"; }
    std::string operator()(const Disconnect& d) const {
      return "DISCONNECT(reason " + hex_byte(d.reason_code) + ", " + props(d.properties) + ")";
    }
    std::string operator()(const OtherPacket& o) const {
      // Shows the size noted by decode_packet, the one thing known about a packet whose body was
      // not parsed.
      return std::string(packet_type_name(o.type)) + "(" + std::to_string(o.body_size) + " bytes)";
    }
  };
  return std::visit(V{}, packet);
}

}  // namespace qb::music::mqtt
