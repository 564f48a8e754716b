#pragma once
// Membership (VIP) normalisation: each service describes a paid membership in its own shape;
// these pure functions turn its replies into one small record, MembershipJson, which the
// login-status replies of all three services carry. No input, however shaped, makes them fail.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::server {

enum class VipLevel { None, Vip, Svip };

// A JSON object with exactly "vipType" (unsigned), "vipLevel" ("svip", "vip" or "none"),
// "isVip", "isSvip" and "vipLabel".
using MembershipJson = nlohmann::json;

// Labels by service and level. NetEase writes "无VIP" without a space, Kugou "无 VIP" with one;
// QQ Music has the empty label for no membership. Kugou has no "svip".
inline constexpr std::string_view kNeteaseLabelSvip = "SVIP";
inline constexpr std::string_view kNeteaseLabelVip = "VIP";
inline constexpr std::string_view kNeteaseLabelNone = "无VIP";
inline constexpr std::string_view kQqLabelSvip = "SVIP";
inline constexpr std::string_view kQqLabelVip = "VIP";
inline constexpr std::string_view kQqLabelNone = "";
inline constexpr std::string_view kKugouLabelVip = "酷狗 VIP";
inline constexpr std::string_view kKugouLabelNone = "无 VIP";

std::string_view vip_level_text(VipLevel level);
MembershipJson membership_json(std::uint64_t vip_type, VipLevel level, std::string_view label);

// The unsigned reading of a JSON value (nullptr = a missing member):
//  - a string: optional "+", then ASCII digits only, within 64 bits; anything else gives 0;
//  - a number: a non-negative integer; negative, fractional or exponent forms give 0;
//  - true 1, false 0; null, arrays and objects 0.
std::uint64_t json_u64(const nlohmann::json* value);
std::uint64_t json_u64(const nlohmann::json& value);
// json_u64 of the member `name` of `object` (0 when `object` is no object or lacks it).
std::uint64_t member_u64(const nlohmann::json& object, std::string_view name);

// True when json_u64 of one of the named members is not 0. A non-object has no members.
bool has_nonzero_key(const nlohmann::json& value, std::initializer_list<std::string_view> names);

// Appends every non-empty string within `value`, at any depth (array elements in order,
// object members in key order), in lower case.
void collect_lower_strings(const nlohmann::json& value, std::vector<std::string>& out);

// The membership labels of a reply: for each member of an object (key order) whose lower-case
// name contains "vip", "svip", "member", "associator", "privilege", "right", "level",
// "package", "redplus", "label", "title" or "type", collect_lower_strings of its value;
// other object members are searched the same way, down to four levels below the reply.
void collect_vip_labels(const nlohmann::json& value, std::vector<std::string>& out, int depth = 0);

// NetEase: the account profile, the account object and the whole membership reply (null
// when that request failed).
MembershipJson normalize_netease_vip(const nlohmann::json& profile, const nlohmann::json& account,
                                     const nlohmann::json& reply);
// The same with the clock given (Unix milliseconds), for the red-plus expiry.
MembershipJson normalize_netease_vip_at(const nlohmann::json& profile, const nlohmann::json& account,
                                        const nlohmann::json& reply, std::uint64_t now_ms);
// QQ Music: the profile data object, the user object within it and the whole profile reply.
MembershipJson normalize_qq_vip(const nlohmann::json& data, const nlohmann::json& user, const nlohmann::json& reply);
// Kugou: the whole membership reply (null when there is none). Never "svip".
MembershipJson normalize_kugou_membership(const nlohmann::json& reply);

}  // namespace qb::server
