#pragma once
// The NetEase web-API routes this system knows, as (host role, path) pairs that the service
// settings turn into addresses, and the rewrite of an address for an encryption kind.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "netease_account_client/request.hpp"
#include "quillbeat/common/service_settings.hpp"

namespace qb::account {

struct ApiRoute {
  std::string_view name;
  std::string_view role;  // a NetEase endpoint role of ServiceSettings
  std::string_view path;  // as stored: its prefix is rewritten per encryption kind
};

std::span<const ApiRoute> api_routes();
const ApiRoute* find_api_route(std::string_view name);
// The route's full address; nothing for a name not in the table.
std::optional<std::string> api_route(std::string_view name, const ServiceSettings& settings);

// The web host's "/api/linux/forward".
std::string linux_forward_url(const ServiceSettings& settings);

// weapi / eapi: every run of word characters ending in "api" in the path and query becomes
// "weapi" / "eapi" (the scheme and host are left alone); linuxapi: the linux forward address.
std::string rewrite_api_url(std::string_view url, CryptoKind kind, const ServiceSettings& settings);

}  // namespace qb::account
