#pragma once

#include <filesystem>
#include <string_view>

#include "core/http_types.hpp"
#include "state/api_state.hpp"

namespace qb::server {

// A file of the page's folder. With a reply stream the file goes out from disk in pieces (the
// reply is then already sent); without one it comes back as the Response's body.
Response serve_frontend_file(const std::filesystem::path& root, std::string_view relative_path,
                             ReplyStream* out = nullptr);
bool is_frontend_document(const std::filesystem::path& path);
std::string_view mime_type_for_extension(std::string_view extension);

Response index(const StatePtr& state, Request& request);
Response frontend_asset(const StatePtr& state, Request& request);

}  // namespace qb::server
