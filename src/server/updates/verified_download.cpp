/*
 * Streams an installer to a part file and gives it its final name only after the size and digest
 * checks that the manifest allows. download_verified prepares the folder and a locked part file,
 * then lets two stream handlers write, hash and count the bytes. The remaining helpers turn
 * manifest values into an expected size, a raw digest and a plain file name. Files are opened
 * relative to folder descriptors, so later steps stay in the folder first opened.
 */
#include "updates/verified_download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/json_pick.hpp"
#include "quillbeat/common/crypto.hpp"
#include "quillbeat/common/files.hpp"

namespace qb::server::updates {
namespace {

using json = nlohmann::json;

std::string system_error_text(int err) { return std::generic_category().message(err); }

// A file descriptor closed on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A folder opened without following a link, created 0700 when missing.
std::expected<int, std::string> open_private_dir(int parent, const char* name) {
  // An existing entry is accepted here; the open below then refuses it if it is a link or not a
  // folder. The caller owns the returned descriptor.
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  ::fchmod(fd, 0700);
  return fd;
}

std::optional<std::uint64_t> declared_length(const http::Headers& headers) {
  auto value = headers.find("content-length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // The whole value must be digits: "123abc" counts as no length, not as 123.
  if (ec != std::errc() || p != value->data() + value->size()) return std::nullopt;
  return n;
}

}  // namespace

ExpectedFile expected_file(const json& size, const json& sha512) {
  ExpectedFile e;
  e.size = non_negative_integer(&size);
  if (sha512.is_string() && !sha512.get_ref<const std::string&>().empty()) e.sha512 = sha512.get<std::string>();
  return e;
}

std::optional<std::string> read_sha512_digest(std::string_view text) {
  // The lengths cannot clash: 64 bytes take 86 or 88 Base64 characters, while 128 characters
  // decode to about 96 bytes and fail the size test below.
  if (text.size() == 128) {
    if (auto raw = crypto::hex_decode(text)) return raw;
  }
  if (auto raw = crypto::base64_decode(text); raw && raw->size() == 64) return raw;
  return std::nullopt;
}

std::string update_file_name(const json& asset_name) {
  if (!asset_name.is_string()) return std::string(kFallbackFileName);
  std::string name = asset_name.get<std::string>();
  // Separators are replaced before the checks: "a/b.bin" becomes "a-b.bin", while "../b" becomes
  // "..-b" and falls back because of its leading dot.
  for (char& c : name)
    if (c == '/' || c == '\\') c = '-';
  bool ok = !name.empty() && name.size() <= 128 && name.front() != '.';
  for (char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    ok = ok && allowed;
  }
  return ok ? name : std::string(kFallbackFileName);
}

std::expected<DownloadedFile, std::string> download_verified(const http::Client& client, const std::string& url,
                                                             const std::filesystem::path& folder,
                                                             const std::string& file_name,
                                                             const ExpectedFile& expected,
                                                             const DownloadProgress& on_progress) {
  std::optional<std::string> digest;
  if (expected.sha512) {
    digest = read_sha512_digest(*expected.sha512);
    // A digest the manifest gives but nobody can read can never be matched.
    if (!digest) return std::unexpected(std::string(kChecksumMismatch));
  }

  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  Fd parent(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (parent.fd < 0) return std::unexpected(system_error_text(errno));
  ::fchmod(parent.fd, 0700);
  auto dir_fd = open_private_dir(parent.fd, folder.filename().c_str());
  if (!dir_fd) return std::unexpected(dir_fd.error());
  Fd dir(*dir_fd);

  const std::string part = file_name + ".part";
  // Opened without O_TRUNC, since another job may be writing this file; it is emptied only once
  // the lock is held.
  Fd file(::openat(dir.fd, part.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return std::unexpected(system_error_text(errno));
  // Two jobs of different versions may name the same file: the lock keeps one writer per name,
  // so the path renamed at the end is always the file this job wrote and checked.
  if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected("another download is writing " + file_name);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected("not a regular file: " + part);

  // Declared after the lock is won, so a job that loses it does not delete the winner's part file.
  // Being destroyed before file and dir, it unlinks while both are still open.
  bool keep_part = false;
  struct PartCleanup {
    int dir;
    const std::string& part;
    bool& keep;
    ~PartCleanup() {
      if (!keep) ::unlinkat(dir, part.c_str(), 0);
    }
  } cleanup{dir.fd, part, keep_part};

  // Clears what an interrupted run left behind, and resets the mode because openat applies 0600
  // only to a file it creates.
  if (::ftruncate(file.fd, 0) != 0 || ::fchmod(file.fd, 0600) != 0) return std::unexpected(system_error_text(errno));

  crypto::Sha512 sha;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::optional<std::string> failure;
  long status = 0;
  http::StreamHandlers handlers;
  handlers.on_head = [&](long code, const http::Headers& headers) {
    status = code;
    if (code >= 400) return false;
    total = declared_length(headers).value_or(0);
    // A total of 0 means no usable length was declared; the byte counts then decide alone.
    if (expected.size && total != 0 && total != *expected.size) {
      failure = std::string(kSizeMismatch);
      return false;
    }
    return true;
  };
  handlers.on_data = [&](std::string_view piece) {
    if (auto written = files::write_all(file.fd, piece); !written) {
      failure = written.error().message();
      return false;
    }
    sha.update(piece);
    received += piece.size();
    // Stops at the first piece past the promised size instead of storing an endless body: with
    // 1000 expected, 900 plus a piece of 200 ends it.
    if (expected.size && received > *expected.size) {
      failure = std::string(kSizeMismatch);
      return false;
    }
    if (on_progress) on_progress(received, total);
    return true;
  };

  http::Request request;
  request.url = url;
  const std::string where = http::url_without_query(url);
  auto result = client.stream(request, handlers);
  // The handlers' own reason comes first, then the HTTP status, because stopping the stream may
  // also leave a less telling client error.
  if (failure) return std::unexpected(*failure);
  if (status >= 400) return std::unexpected(where + ": HTTP status " + std::to_string(status));
  if (!result) return std::unexpected(where.empty() ? result.error().message : where + ": " + result.error().message);

  // Flushed before the rename, so that after a crash the final name does not stand for unwritten
  // data.
  if (::fsync(file.fd) != 0) return std::unexpected(system_error_text(errno));
  // Catches a body that ended early, which the check for excess in on_data cannot see.
  if (expected.size && received != *expected.size) return std::unexpected(std::string(kSizeMismatch));
  if (digest && !crypto::constant_time_equal(sha.finish(), *digest)) return std::unexpected(std::string(kChecksumMismatch));

  // Replaces an earlier download of the same name in one step.
  if (::renameat(dir.fd, part.c_str(), dir.fd, file_name.c_str()) != 0) return std::unexpected(system_error_text(errno));
  // The part name is free again after the rename, and another job may already have created a new
  // file under it.
  keep_part = true;
  ::fsync(dir.fd);
  // A digest present at this point has matched, so its presence alone sets verified.
  return DownloadedFile{folder / file_name, received, digest.has_value()};
}

}  // namespace qb::server::updates
