/*
 * Reads whole regular files and replaces files atomically: the new content goes to a temporary
 * file, is flushed, then renamed over the target, after which the folder is flushed too. Steps
 * that change the disk first consult an optional process-wide hook, which can make them fail or
 * throw. A second process-wide registry hands out one mutex and one counter per normalised path.
 * write_atomic takes no such mutex itself, so callers that may overlap must hold it.
 */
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

struct HookSlot {
  std::atomic<bool> set{false};
  std::mutex mutex;
  FaultHook hook;

  static HookSlot& get() {
    static HookSlot s;
    return s;
  }
};

// Asks the test hook about one step; answers the error the step then fails with.
std::optional<std::error_code> injected(std::string_view step) {
  auto& slot = HookSlot::get();
  if (!slot.set.load(std::memory_order_acquire)) return std::nullopt;
  FaultHook hook;
  {
    // The hook is copied under the lock but runs outside it, so it may itself call set_fault_hook
    // without deadlock.
    std::lock_guard lock(slot.mutex);
    hook = slot.hook;
  }
  // The hook can be cleared between the flag test and the lock.
  if (!hook) return std::nullopt;
  switch (hook(step)) {
    case Fault::proceed:
      return std::nullopt;
    case Fault::fail:
      return std::error_code(EIO, std::generic_category());
    case Fault::stop:
      // Unlike a returned error, the exception passes by write_atomic's clean-up, so the temporary
      // file stays behind.
      throw StepStopped{};
  }
  return std::nullopt;
}

struct Registry {
  std::mutex mutex;
  // Entries are never erased, so the references handed out stay valid until the registry is
  // destroyed at exit.
  std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::map<std::string, std::unique_ptr<std::atomic<std::uint64_t>>> generations;

  static Registry& get() {
    static Registry r;
    return r;
  }
};

// Purely lexical: a/../b and b share a key, but a symbolic link and its target do not.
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
  // The size is only a hint; reading goes on to end of file even if the file grows meanwhile.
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

std::expected<void, std::error_code> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) {  // nothing written and no error: the descriptor takes no more
      errno = EIO;
      return std::unexpected(last_error());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> write_flushed(const std::filesystem::path& file, std::string_view content,
                                                   std::filesystem::perms mode) {
  if (auto e = injected("create")) return std::unexpected(*e);
  // The umask can narrow this mode, and an existing file ignores it, so fchmod sets it again on
  // the descriptor.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(last_error());
  ::fchmod(fd, static_cast<mode_t>(mode));
  std::optional<std::error_code> failure;
  if (auto e = injected("write")) failure = e;
  else if (auto w = write_all(fd, content); !w) failure = w.error();
  else if (auto e2 = injected("fsync")) failure = e2;
  else if (::fsync(fd) != 0) failure = last_error();
  if (failure) {
    ::close(fd);
    return std::unexpected(*failure);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto e = injected("rename")) return std::unexpected(*e);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

// Unlike rename, link fails when the target exists, so it never replaces a file.
std::expected<void, std::error_code> link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto e = injected("link")) return std::unexpected(*e);
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& file) {
  if (auto e = injected("remove")) return std::unexpected(*e);
  // A file already absent counts as removed, so clean-up can be repeated.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return {};
}

// A rename is sure to survive a power loss only once the folder entry is on disk. This is best
// effort: errors are not reported, since the new content is already in place.
void flush_folder_of(const std::filesystem::path& file) {
  if (injected("flush-folder")) return;
  const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void set_fault_hook(FaultHook hook) {
  auto& slot = HookSlot::get();
  std::lock_guard lock(slot.mutex);
  slot.set.store(static_cast<bool>(hook), std::memory_order_release);
  slot.hook = std::move(hook);
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& file, std::string_view content,
                                                  std::filesystem::perms mode,
                                                  std::optional<std::filesystem::path> temp) {
  // The default name keeps the temporary file in the target's folder, because rename cannot cross
  // file systems; a caller's own path must respect that too.
  const std::filesystem::path tmp = temp.value_or(std::filesystem::path(file.native() + ".tmp"));
  auto done = write_flushed(tmp, content, mode);
  if (done) done = rename_file(tmp, file);
  if (!done) {
    (void)remove_file(tmp);
    return done;
  }
  flush_folder_of(file);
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
