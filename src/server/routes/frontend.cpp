#include "routes/frontend.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "quillbeat/common/files.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// Extension -> MIME type, sorted by extension for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 48> kMimeTypes{{
    {"aac", "audio/aac"},
    {"avif", "image/avif"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tflite", "application/octet-stream"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
    {"zst", "application/zstd"},
}};

// Extension of the last path component (after its last "."), as text; none for "x", ".x" or "x.".
std::string_view extension_of(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The served folder's canonical path, resolved once per folder: it stays where it is while the
// app runs, and resolving it again for every file cost a readlink per part of its path.
std::optional<std::filesystem::path> canonical_folder(const std::filesystem::path& root) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::filesystem::path> known;
  std::lock_guard lock(mutex);
  if (auto it = known.find(root); it != known.end()) return it->second;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  return known.emplace(root, std::move(canonical)).first->second;
}

// Whether a part of `relative` (clean: no ".", ".." or empty parts) under the canonical folder
// is a link or missing; when none is, folder / relative is already the file's canonical path.
bool has_link(const std::filesystem::path& folder, std::string_view relative) {
  std::string path = folder.native();
  for (;;) {
    const auto slash = relative.find('/');
    path += '/';
    path.append(relative.substr(0, slash));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return true;
    if (slash == std::string_view::npos) return false;
    relative.remove_prefix(slash + 1);
  }
}

}  // namespace

std::string_view mime_type_for_extension(std::string_view extension) {
  const std::string lower = text::to_lower_ascii(extension);
  auto it = std::lower_bound(kMimeTypes.begin(), kMimeTypes.end(), lower,
                             [](const auto& entry, const std::string& key) { return entry.first < key; });
  if (it != kMimeTypes.end() && it->first == lower) return it->second;
  return "application/octet-stream";
}

bool is_frontend_document(const std::filesystem::path& path) {
  const std::string native = path.native();
  std::string_view ext = extension_of(native);
  if (!text::is_valid_utf8(ext)) return false;
  return ext == "html" || ext == "js" || ext == "css";
}

Response serve_frontend_file(const std::filesystem::path& root, std::string_view relative, ReplyStream* out) {
  // Refuse anything that could step outside the root: absolute paths, parent references,
  // backslashes (another platform's separator) and NUL.
  if (relative.starts_with('/') || relative.find('\\') != std::string_view::npos ||
      relative.find('\0') != std::string_view::npos)
    return Response::empty(400);
  std::string cleaned;
  std::string_view rest = relative;
  while (true) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "..") return Response::empty(400);
    if (part.size() >= 2 && part[1] == ':') return Response::empty(400);  // drive prefix
    if (!part.empty() && part != ".") {
      if (!cleaned.empty()) cleaned.push_back('/');
      cleaned.append(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (cleaned.empty()) return Response::empty(404);

  const auto canonical_root = canonical_folder(root);
  if (!canonical_root) return Response::empty(404);
  std::error_code ec;
  auto file = *canonical_root / cleaned;
  if (has_link(*canonical_root, cleaned)) {
    file = std::filesystem::canonical(file, ec);
    if (ec) return Response::empty(404);
    // A link inside the folder must not lead out of it.
    auto [root_end, file_it] = std::mismatch(canonical_root->begin(), canonical_root->end(), file.begin(), file.end());
    if (root_end != canonical_root->end()) return Response::empty(404);
  }
  // Regular files only; the size is the one of the file opened, whatever happens to the path.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Response::empty(404);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Response::empty(404);

  Headers headers;
  std::string_view ext = extension_of(cleaned);
  headers.add("content-type",
              std::string(text::is_valid_utf8(ext) ? mime_type_for_extension(ext) : "application/octet-stream"));
  if (is_frontend_document(cleaned)) headers.add("cache-control", "no-store, no-cache, must-revalidate");

  if (!out) {
    // No connection to stream to (a handler called directly): the file as one body.
    auto content = files::read_file(file);
    if (!content) return Response::empty(404);
    Response r;
    r.headers = std::move(headers);
    r.body = std::move(*content);
    return r;
  }
  // Streamed from the file to the socket: memory stays flat however many slow readers wait.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  headers.add("Content-Length", std::to_string(size));
  if (out->begin(200, headers) && size > 0) out->send_file(fd, size);
  out->finish();
  Response done;
  done.streamed = true;
  return done;
}

Response index(const StatePtr& state, Request& request) {
  return serve_frontend_file(state->public_dir, "index.html", request.stream);
}

Response frontend_asset(const StatePtr& state, Request& request) {
  return serve_frontend_file(state->public_dir, request.path_param, request.stream);
}

}  // namespace qb::server
