#pragma once
// The local music library's rules: stored names, "quillbeat-local" addresses, MIME types, the
// size cap, and the import and read of one file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillbeat/plugin/platform.hpp"
#include "quillbeat/plugin/records.hpp"

namespace qb::plugin {

inline constexpr std::string_view kLocalAddressPrefix = "quillbeat-local://media/";
inline constexpr std::uint64_t kMaxLocalAudioBytes = 100'663'296;  // 96 MiB

enum class LibraryFileKind { Audio, Playlist };
// By the extension, lower-cased: the six audio kinds, "json" and "lxmc" for playlists.
std::optional<LibraryFileKind> library_file_kind(std::string_view extension);
// "audio/mp4", "audio/aac", ... ; "audio/mpeg" for anything else.
std::string_view library_mime_type(std::string_view extension);

// The stored-name form: a lower-case UUID, ".", a known extension.
bool is_stored_name(std::string_view name);
// A fresh stored name for a picked file with that extension (lower-cased).
std::string new_stored_name(std::string_view extension);

// "quillbeat-local://media/" + the stored name.
std::string library_address(std::string_view stored_name);
// The library file an address names: a "file" or "quillbeat-local" address whose last path
// component (percent-decoded) is in the stored-name form. Nothing otherwise.
std::optional<std::filesystem::path> library_file_for(std::string_view address, const std::filesystem::path& library_dir);

enum class LibraryReadError { InvalidUrl = 4101, Unavailable = 4102 };
inline constexpr std::string_view kInvalidLocalMedia = "Invalid local media URL";
inline constexpr std::string_view kLocalMediaUnavailable = "Local media unavailable or too large";

// Reads one stored file for the page: its size checked first, never more than the cap + 1
// bytes read.
std::expected<MobileLocalLibraryAudio, LibraryReadError> read_library_audio(std::string_view address,
                                                                           const std::filesystem::path& library_dir,
                                                                           std::uint64_t max_bytes = kMaxLocalAudioBytes);

// Copies one picked file into the library and describes it; nothing for a file of another
// kind or one whose copy fails.
std::optional<MobileLocalLibraryFile> import_library_file(const std::filesystem::path& picked,
                                                          const std::filesystem::path& library_dir,
                                                          LibraryStorage& storage);

// The cover crop: a 160 x 160 square filled and cropped, never letterboxed.
struct CoverDraw {
  double x, y, width, height;
};
CoverDraw cover_draw_rect(double image_width, double image_height);

}  // namespace qb::plugin
