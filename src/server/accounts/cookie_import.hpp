#pragma once
// Cookie import: a pasted (or natively collected) cookie text stored as a service's login,
// answered with that service's login status as its status route would answer right after.
// A text holding CR, LF or NUL is refused (400 INVALID_COOKIE) before anything is stored.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/api_state.hpp"
#include "core/http_types.hpp"

namespace qb::server {

// The cookie text of an import body: the first present of "cookie", "data", "text" decides;
// a string is taken, trimmed; any other value gives the empty text.
std::string import_cookie_text(const nlohmann::json& body);

// Saves the text strictly (file first, then memory): 500 {"error": the system's message} when
// the file cannot be written; otherwise the provider's status answer.
Response status_after_cookie_import(const StatePtr& state, Provider provider, const std::string& text);

// NetEase and Kugou: stores whatever text arrives (Kugou's completed with the device keys).
Response import_login_cookie(const StatePtr& state, Provider provider, const Request& request);
// QQ Music: refuses a cookie without an account number or playback key (400
// INVALID_QQ_MUSIC_COOKIE, nothing changed); stores "uin=" digits and the other pairs.
Response import_qq_login_cookie(const StatePtr& state, const Request& request);

}  // namespace qb::server
