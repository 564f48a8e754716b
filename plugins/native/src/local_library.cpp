/*
 * Copies picked audio and playlist files into one library folder under random names, and later
 * turns the addresses given out for them back into files there. import_library_file takes a name
 * from new_stored_name, publishes it through library_address and fills a record for the page.
 * read_library_audio goes the other way: library_file_for reduces an address to its last path
 * component, and is_stored_name decides whether that is accepted. The shape made by
 * new_stored_name and the shape tested by is_stored_name must change together, or imported files
 * can no longer be opened.
 */
#include "quillbeat/plugin/local_library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::plugin {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kAudioExtensions = {"mp3", "flac", "m4a", "aac", "ogg", "wav"};

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string lower_extension(const fs::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return text::to_lower_ascii(ext);
}

std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string(text::trim(*s));
}

}  // namespace

std::optional<LibraryFileKind> library_file_kind(std::string_view extension) {
  const std::string ext = text::to_lower_ascii(extension);
  if (std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end())
    return LibraryFileKind::Audio;
  if (ext == "json" || ext == "lxmc") return LibraryFileKind::Playlist;
  return std::nullopt;
}

std::string_view library_mime_type(std::string_view extension) {
  const std::string ext = text::to_lower_ascii(extension);
  if (ext == "m4a") return "audio/mp4";
  if (ext == "aac") return "audio/aac";
  if (ext == "ogg") return "audio/ogg";
  if (ext == "wav") return "audio/wav";
  if (ext == "flac") return "audio/flac";
  return "audio/mpeg";
}

// The minimum of 38 is 36 id characters, the dot and at least one character of extension; it also
// makes name[36] and substr(37) valid.
bool is_stored_name(std::string_view name) {
  // 8-4-4-4-12 lower-case hex digits, ".", a known lower-case extension.
  if (name.size() < 38 || name[36] != '.') return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? name[i] != '-' : !is_hex_lower(name[i])) return false;
  }
  const std::string_view ext = name.substr(37);
  // library_file_kind ignores case, so the second test is what refuses a name ending in ".MP3".
  return library_file_kind(ext).has_value() && text::to_lower_ascii(ext) == ext;
}

std::string new_stored_name(std::string_view extension) {
  std::string bytes = crypto::random_bytes(16);
  // These two bytes carry the version and variant bits of a random UUID: 0xa7 becomes 0x47 and
  // 0xff becomes 0xbf. The third group therefore starts with 4 and the fourth with 8, 9, a or b.
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  const std::string hex = crypto::hex_lower(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20) + "." + text::to_lower_ascii(extension);
}

std::string library_address(std::string_view stored_name) { return std::string(kLocalAddressPrefix) + std::string(stored_name); }

std::optional<fs::path> library_file_for(std::string_view address, const fs::path& library_dir) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string scheme = text::to_lower_ascii(address.substr(0, colon));
  if (scheme != "file" && scheme != "quillbeat-local") return std::nullopt;
  std::string_view rest = address.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  const auto last_slash = rest.rfind('/');
  const std::string_view last = last_slash == std::string_view::npos ? rest : rest.substr(last_slash + 1);
  // Decoding comes after the split, so an encoded slash stays inside the name and fails the check
  // below.
  auto name = text::percent_decode(last, false);
  // Only names this library gives out: no "..", no separators, nothing outside the folder.
  if (!name || !is_stored_name(*name)) return std::nullopt;
  return library_dir / *name;
}

std::expected<MobileLocalLibraryAudio, LibraryReadError> read_library_audio(std::string_view address,
                                                                           const fs::path& library_dir,
                                                                           std::uint64_t max_bytes) {
  auto file = library_file_for(address, library_dir);
  if (!file) return std::unexpected(LibraryReadError::InvalidUrl);
  // O_NOFOLLOW makes a symbolic link at the final name fail to open. The checks below use the
  // descriptor, so they describe the very file being read.
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(LibraryReadError::Unavailable);
  struct stat st {};
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max_bytes;
  if (ok) {
    // The file may grow after the check: read at most one byte past the cap.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
      // The buffer started one byte over the reported size, so filling it means the file grew.
      // With a cap of 1500, 1001 bytes read make it 1501, and filling that shows the file is too
      // large.
      if (got == bytes.size() && got <= max_bytes) bytes.resize(std::min<std::size_t>(max_bytes + 1, got * 2));
    }
    bytes.resize(got);
    if (got > max_bytes) ok = false;
  }
  ::close(fd);
  if (!ok) return std::unexpected(LibraryReadError::Unavailable);
  return MobileLocalLibraryAudio{crypto::base64_encode(bytes), std::string(library_mime_type(lower_extension(*file)))};
}

std::optional<MobileLocalLibraryFile> import_library_file(const fs::path& picked, const fs::path& library_dir,
                                                          LibraryStorage& storage) {
  const std::string ext = lower_extension(picked);
  const auto kind = library_file_kind(ext);
  if (!kind) return std::nullopt;
  const std::string stored = new_stored_name(ext);
  const fs::path destination = library_dir / stored;
  std::error_code ec;
  if (!fs::copy_file(picked, destination, fs::copy_options::none, ec) || ec) return std::nullopt;

  MobileLocalLibraryFile record;
  record.id = stored.substr(0, 36);
  record.name_ = picked.filename().string();
  record.url = library_address(stored);
  record.kind = *kind == LibraryFileKind::Audio ? "audio" : "playlist";
  const auto size = fs::file_size(destination, ec);
  record.size = ec ? 0 : size;
  // A playlist carries its text in the record. If it cannot be read or is not valid UTF-8 the
  // record is still returned, without content, since the copy itself succeeded.
  if (*kind == LibraryFileKind::Playlist) {
    auto content = files::read_file(destination);
    if (content && text::is_valid_utf8(*content)) record.content = std::move(*content);
    return record;
  }
  MediaTags tags = storage.read_tags(destination);
  record.title = trimmed(tags.title);
  record.artist = trimmed(tags.artist);
  record.album = trimmed(tags.album);
  if (tags.cover_jpeg) record.cover = "data:image/jpeg;base64," + crypto::base64_encode(*tags.cover_jpeg);
  if (tags.duration && std::isfinite(*tags.duration) && *tags.duration > 0) record.duration = tags.duration;
  return record;
}

// Scales the picture to cover a 160 by 160 square and centres it, so the longer side hangs over
// equally at both ends. A 320 by 160 picture gets scale max(0.5, 1) = 1 and is drawn at x = -80, y
// = 0. Sides under 1 count as 1, which avoids dividing by zero.
CoverDraw cover_draw_rect(double w, double h) {
  const double side = 160;
  const double scale = std::max(side / std::max(w, 1.0), h < 1 ? side : side / h);
  const double dw = w * scale, dh = h * scale;
  return {(side - dw) / 2, (side - dh) / 2, dw, dh};
}

}  // namespace qb::plugin
