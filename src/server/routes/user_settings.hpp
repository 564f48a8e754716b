#pragma once
// "/api/user-settings": the page's settings mirrored into the settings document
// (storage/settings_document.hpp).

#include <cstddef>

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

inline constexpr std::size_t kUserSettingsBodyLimit = 67'108'864;

// GET loads; every other method saves.
Response user_settings(const StatePtr& state, Request& request);

}  // namespace qb::server
