#include "routes/user_assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/json_reply.hpp"
#include "quillbeat/common/crypto.hpp"

namespace qb::server {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxIdLength = 128;
constexpr std::size_t kMaxMimeLength = 100;
constexpr const char* kDefaultMime = "application/octet-stream";

// Stores of one id share their temporary files, and a return must not pair new bytes with
// the old record: every request on an id holds its stripe.
std::mutex& asset_lock(std::string_view id) {
  static std::array<std::mutex, 64> stripes;
  return stripes[crypto::fnv1a64(id) % stripes.size()];
}

bool write_flushed(const fs::path& file, std::string_view content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The whole file in one allocation of its size.
std::optional<std::string> read_whole(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() + 65536);  // the file grew meanwhile
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

// What an HTTP header value may hold: tab and every byte from space up, except DEL.
bool is_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

Response store(const ApiState& state, const Request& request, const std::string& id) {
  if (request.body_too_large) return Response::text(413, "length limit exceeded");
  const fs::path& dir = state.user_assets_dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Response::empty(500);

  const fs::path data = dir / id;
  const fs::path meta = dir / (id + ".meta.json");
  const fs::path data_tmp = dir / (id + ".tmp");
  const fs::path meta_tmp = dir / user_asset_meta_tmp_name(id);
  const std::string& bytes = request.body;

  std::lock_guard lock(asset_lock(id));
  if (!write_flushed(data_tmp, bytes) || ::rename(data_tmp.c_str(), data.c_str()) != 0) {
    ::unlink(data_tmp.c_str());
    return Response::empty(500);
  }

  const std::string* given = request.param("mime");
  const std::string mime = given ? *given : kDefaultMime;
  bool meta_written = false;
  if (is_valid_asset_mime(mime)) {
    json record = {{"checksum", user_asset_checksum(bytes)}, {"id", id}, {"mime", mime}, {"size", bytes.size()}};
    if (write_flushed(meta_tmp, dump_pretty(record)) && ::rename(meta_tmp.c_str(), meta.c_str()) == 0)
      meta_written = true;
    else
      ::unlink(meta_tmp.c_str());
  }
  // An older record describes other bytes; left in place it would fail their checksum.
  if (!meta_written) fs::remove(meta, ec);

  return json_response(json{{"ok", true}, {"id", id}, {"size", bytes.size()}});
}

Response fetch(const ApiState& state, const std::string& id) {
  const fs::path data = state.user_assets_dir / id;
  const fs::path meta_path = state.user_assets_dir / (id + ".meta.json");

  std::lock_guard lock(asset_lock(id));
  auto bytes = read_whole(data);
  if (!bytes) return Response::empty(404);

  json meta = json::object();
  if (auto text = read_whole(meta_path)) {
    json parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_discarded()) meta = std::move(parsed);
  }
  const json* checksum = nullptr;
  const json* mime = nullptr;
  if (meta.is_object()) {
    if (auto it = meta.find("checksum"); it != meta.end() && it->is_string()) checksum = &*it;
    if (auto it = meta.find("mime"); it != meta.end() && it->is_string()) mime = &*it;
  }
  if (checksum && checksum->get_ref<const std::string&>() != user_asset_checksum(*bytes))
    return Response::text(500, "ASSET_CHECKSUM_MISMATCH");

  std::string content_type = mime ? mime->get<std::string>() : kDefaultMime;
  if (!is_header_value(content_type)) content_type = kDefaultMime;

  Response r;
  r.status = 200;
  r.body = std::move(*bytes);
  r.headers.add("Content-Type", std::move(content_type));
  return r;
}

Response remove(const ApiState& state, const std::string& id) {
  std::lock_guard lock(asset_lock(id));
  std::error_code ignored;
  fs::remove(state.user_assets_dir / id, ignored);
  fs::remove(state.user_assets_dir / (id + ".meta.json"), ignored);
  return json_response(json{{"ok", true}});
}

}  // namespace

bool is_valid_asset_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_valid_asset_mime(std::string_view mime) {
  if (mime.size() > kMaxMimeLength) return false;
  for (unsigned char c : mime)
    if (c < 33 || c > 126) return false;
  return true;
}

std::string user_asset_checksum(std::string_view bytes) {
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(crypto::fnv1a64(bytes)));
  return std::string(out, 16);
}

std::string user_asset_meta_tmp_name(std::string_view id) { return std::string(id) + ".meta.tmp"; }

Response user_data_assets(const StatePtr& state, Request& request) {
  const std::string& id = request.path_param;
  if (!is_valid_asset_id(id)) return Response::text(400, "INVALID_ASSET_ID");
  const std::string& method = request.method;
  if (method == "POST" || method == "PUT") return store(*state, request, id);
  if (method == "GET") return fetch(*state, id);
  if (method == "DELETE") return remove(*state, id);
  return Response::empty(405);
}

}  // namespace qb::server
