#include "storage/asset_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/json_reply.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/files.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxIdLength = 128;
constexpr std::size_t kMaxMimeLength = 100;

// Stores of one id share their temporary files, and a return must not pair new bytes with
// the old record: every request on an id holds its stripe.
std::mutex& asset_lock(std::string_view id) {
  static std::array<std::mutex, 64> stripes;
  return stripes[crypto::fnv1a64(id) % stripes.size()];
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

bool is_checksum_text(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// What an HTTP header value may hold: tab and every byte from space up, except DEL.
bool is_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// The bytes of a stored asset live in a file named after their checksum, and the record
// names them through that checksum. A crash before the record's rename leaves the old record
// with its old bytes, after it the new record with bytes already on disk. Files named by no
// record are swept at start.
fs::path content_path(const fs::path& dir, std::string_view id, std::string_view checksum) {
  return dir / (std::string(id) + "." + std::string(checksum));
}

json read_record(const fs::path& meta_path) {
  if (auto text = read_whole(meta_path)) {
    if (auto parsed = parse_json_text(*text)) return std::move(*parsed);
  }
  return json::object();
}

const std::string* string_member(const json& record, const char* name) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The bytes file a record names: its content-named file when there is one, else the
// plain id file stores of earlier versions wrote.
fs::path bytes_path(const fs::path& dir, const std::string& id, const json& record) {
  if (const std::string* checksum = string_member(record, "checksum"); checksum && is_checksum_text(*checksum)) {
    fs::path named = content_path(dir, id, *checksum);
    std::error_code ec;
    if (fs::exists(named, ec)) return named;
  }
  return dir / id;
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

std::vector<json> list_user_asset_meta(const fs::path& assets_dir) {
  std::vector<json> out;
  std::error_code ec;
  for (fs::directory_iterator it(assets_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = text::to_valid_utf8(it->path().filename().native());
    if (!name.ends_with(".meta.json")) continue;
    auto text = files::read_file(it->path());
    if (!text) continue;
    if (auto record = parse_json_text(*text)) out.push_back(std::move(*record));
  }
  return out;
}

void sweep_user_assets(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.ends_with(".tmp")) {
      doomed.push_back(it->path());
      continue;
    }
    // "<id>.<checksum>": bytes whose record names other bytes, or that no record names.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || !is_valid_asset_id(name.substr(0, dot))) continue;
    const std::string checksum = name.substr(dot + 1);
    if (!is_checksum_text(checksum)) continue;
    const json record = read_record(dir / (name.substr(0, dot) + ".meta.json"));
    const std::string* named = string_member(record, "checksum");
    if (!named || *named != checksum) doomed.push_back(it->path());
  }
  for (const auto& file : doomed) fs::remove(file, ec);
}

bool store_user_asset(const fs::path& dir, const std::string& id, std::string_view bytes, std::string_view mime) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;

  const fs::path meta = dir / (id + ".meta.json");
  const fs::path data_tmp = dir / (id + ".tmp");
  const fs::path meta_tmp = dir / user_asset_meta_tmp_name(id);
  const std::string checksum = user_asset_checksum(bytes);
  const fs::path data = content_path(dir, id, checksum);

  std::lock_guard lock(asset_lock(id));
  const json old_record = read_record(meta);
  const fs::path old_data = bytes_path(dir, id, old_record);

  auto written = files::write_flushed(data_tmp, bytes);
  if (written) written = files::rename_file(data_tmp, data);
  if (!written) {
    (void)files::remove_file(data_tmp);
    return false;
  }

  // A media type that breaks the rule is not recorded; the record still names and checks the
  // bytes, and they are returned as "application/octet-stream".
  json record = {{"checksum", checksum}, {"id", id}, {"size", bytes.size()}};
  if (is_valid_asset_mime(mime)) record["mime"] = mime;
  auto committed = files::write_flushed(meta_tmp, dump_pretty(record));
  if (committed) {
    files::flush_folder_of(data);
    committed = files::rename_file(meta_tmp, meta);
  }
  if (!committed) {
    // The old record still names the old bytes; the new ones are nobody's.
    (void)files::remove_file(meta_tmp);
    if (data != old_data) (void)files::remove_file(data);
    return false;
  }
  files::flush_folder_of(meta);
  if (old_data != data) (void)files::remove_file(old_data);
  if (dir / id != data) (void)files::remove_file(dir / id);
  return true;
}

StoredAsset fetch_user_asset(const fs::path& dir, const std::string& id) {
  StoredAsset out;
  std::lock_guard lock(asset_lock(id));
  const json meta = read_record(dir / (id + ".meta.json"));
  auto bytes = read_whole(bytes_path(dir, id, meta));
  if (!bytes) return out;

  const std::string* checksum = string_member(meta, "checksum");
  const std::string* mime = string_member(meta, "mime");
  if (checksum && *checksum != user_asset_checksum(*bytes)) {
    out.status = StoredAsset::Status::ChecksumMismatch;
    return out;
  }
  out.status = StoredAsset::Status::Ok;
  out.content_type = mime ? *mime : std::string(kDefaultAssetMime);
  if (!is_header_value(out.content_type)) out.content_type = kDefaultAssetMime;
  out.bytes = std::move(*bytes);
  return out;
}

bool remove_user_asset(const fs::path& dir, const std::string& id) {
  std::lock_guard lock(asset_lock(id));
  const fs::path meta = dir / (id + ".meta.json");
  const fs::path data = bytes_path(dir, id, read_record(meta));
  // Without the record the bytes are nobody's and the start-up sweep takes them. A record
  // that cannot go keeps its bytes, and the removal is not reported as done.
  if (!files::remove_file(meta)) return false;
  (void)files::remove_file(data);
  (void)files::remove_file(dir / id);
  return true;
}

}  // namespace qb::server
