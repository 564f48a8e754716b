#include "quillbeat/common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

namespace qb::files {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::map<std::string, std::unique_ptr<std::atomic<std::uint64_t>>> generations;

  static Registry& get() {
    static Registry r;
    return r;
  }
};

std::string key_of(const std::filesystem::path& file) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(file, ec);
  return (ec ? file : abs).lexically_normal().native();
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& file) {
  // Non-blocking open so a FIFO in the file's place cannot hang the caller; only regular files
  // count, and a read that fails midway is a failure rather than a cut-short success.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct ::stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& file, std::string_view content,
                                                  std::filesystem::perms mode,
                                                  std::optional<std::filesystem::path> temp) {
  const std::filesystem::path tmp = temp.value_or(std::filesystem::path(file.native() + ".tmp"));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(last_error());
  ::fchmod(fd, static_cast<mode_t>(mode));
  if (!write_all(fd, content) || ::fsync(fd) != 0) {
    auto ec = last_error();
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  if (::close(fd) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::mutex& path_lock(const std::filesystem::path& file) {
  auto& r = Registry::get();
  std::lock_guard lock(r.mutex);
  auto& slot = r.locks[key_of(file)];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::atomic<std::uint64_t>& path_generation(const std::filesystem::path& file) {
  auto& r = Registry::get();
  std::lock_guard lock(r.mutex);
  auto& slot = r.generations[key_of(file)];
  if (!slot) slot = std::make_unique<std::atomic<std::uint64_t>>(0);
  return *slot;
}

}  // namespace qb::files
