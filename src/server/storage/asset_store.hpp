#pragma once
// The page's uploaded media in the asset folder: each as a data file named after its checksum
// ("<id>.<checksum>") plus a JSON meta record "<id>.meta.json" (media type, size, checksum)
// that names it. Renaming the record into place is the one commit point of a store.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::server {

// The media type of bytes stored without one, or with one that cannot be a header value.
inline constexpr std::string_view kDefaultAssetMime = "application/octet-stream";

// 1 to 128 characters from [A-Za-z0-9_-].
bool is_valid_asset_id(std::string_view id);
// At most 100 bytes, each printable ASCII without space (33..126).
bool is_valid_asset_mime(std::string_view mime);
// FNV-1a 64 of the bytes as 16 lower-case hex digits.
std::string user_asset_checksum(std::string_view bytes);
std::string user_asset_meta_tmp_name(std::string_view id);

// Every "*.meta.json" record in the asset folder that reads as JSON, as it was read.
std::vector<nlohmann::json> list_user_asset_meta(const std::filesystem::path& assets_dir);

// Removes what interrupted stores left in the asset folder: temporary files, and bytes no
// record names. Runs at start, before any request.
void sweep_user_assets(const std::filesystem::path& dir);

// All three take an id that passed is_valid_asset_id; requests on one id run one at a time.

// Stores the bytes under `id` with the media type when it passes is_valid_asset_mime (else
// none is recorded). False when nothing changed because a file could not be written.
bool store_user_asset(const std::filesystem::path& dir, const std::string& id, std::string_view bytes,
                      std::string_view mime);

struct StoredAsset {
  enum class Status { Ok, Missing, ChecksumMismatch };
  Status status = Status::Missing;
  std::string bytes;
  std::string content_type;  // the recorded media type when it can be a header value
};
StoredAsset fetch_user_asset(const std::filesystem::path& dir, const std::string& id);

// The record goes first, then its bytes. False when the record could not be removed (the
// bytes then stay too).
bool remove_user_asset(const std::filesystem::path& dir, const std::string& id);

}  // namespace qb::server
