#pragma once
// An installer download that only counts once it is checked: streamed into "<name>.part"
// (0600, in a 0700 folder, never through a link) while SHA-512 runs over the bytes, compared
// with the manifest's size and digest, and renamed to "<name>" only then. Any failure
// deletes the part file. Nothing downloaded is ever executed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillbeat/common/http_client.hpp"

namespace qb::server::updates {

inline constexpr std::string_view kChecksumMismatch = "UPDATE_CHECKSUM_MISMATCH";
inline constexpr std::string_view kSizeMismatch = "UPDATE_SIZE_MISMATCH";
inline constexpr std::string_view kFallbackFileName = "Quillbeat-update";

// What the manifest promises about the file.
struct ExpectedFile {
  std::optional<std::uint64_t> size;    // a non-negative integer "size"
  std::optional<std::string> sha512;    // the digest as written ("hex" or Base64); empty: none
};
// Reads the manifest asset's "size" and "sha512" (anything that is not text or a
// non-negative integer counts as absent).
ExpectedFile expected_file(const nlohmann::json& size, const nlohmann::json& sha512);

// 128 hex digits or the Base64 (padded or not) of 64 bytes; nothing for anything else.
std::optional<std::string> read_sha512_digest(std::string_view text);

// The asset name made safe for the downloads folder: "/" and "\" become "-"; a result that is
// not 1 to 128 of [A-Za-z0-9._-], or that starts with ".", becomes "Quillbeat-update".
std::string update_file_name(const nlohmann::json& asset_name);

struct DownloadedFile {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  bool verified = false;  // the digest was checked
};

// Called after each piece written: bytes so far, and the declared length (0 when none).
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Errors are texts for the job: the client's or the system's description, or one of the two
// mismatch codes above.
std::expected<DownloadedFile, std::string> download_verified(const http::Client& client, const std::string& url,
                                                             const std::filesystem::path& folder,
                                                             const std::string& file_name,
                                                             const ExpectedFile& expected,
                                                             const DownloadProgress& on_progress);

}  // namespace qb::server::updates
