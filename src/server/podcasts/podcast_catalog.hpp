#pragma once
// NetEase podcast radios through the account client: search, one radio's detail and its
// programmes, and the radios of the logged-in user. Every call makes a fresh account client
// over the stored cookie; a failed call or a body that is not JSON is the account failure,
// whose text is the client's error text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/api_state.hpp"

namespace qb::server::podcasts {

inline constexpr std::string_view kHotKeywords = "播客 电台";

using AccountResult = std::expected<nlohmann::json, std::string>;

// {"radios": [...]}: radio search (type 1009), first page of `limit`.
AccountResult search_podcasts(const StatePtr& state, std::string_view keywords, std::uint64_t limit);
// {"body": the whole reply, "radio": the radio at its top level}.
AccountResult podcast_detail(const StatePtr& state, std::uint64_t radio_id);
// {"more": the reply's "more" or null, "programs": [...]}: the first `limit` programmes.
AccountResult podcast_programs(const StatePtr& state, std::uint64_t radio_id, std::uint64_t limit);

// The radios of the stored NetEase login, mapped; nothing when no login is found.
struct MyPodcasts {
  bool logged_in = false;
  AccountResult radios = nlohmann::json::array();
};
MyPodcasts my_podcasts(const StatePtr& state);

}  // namespace qb::server::podcasts
