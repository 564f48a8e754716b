#pragma once
// File helpers for the data folder: whole-file reads, atomic replacement, and the
// process-wide lock and generation counter every writer of one file shares.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qb::files {

// The whole content of a regular file; nothing for a missing file, a folder, a pipe or a read
// that fails midway.
std::optional<std::string> read_file(const std::filesystem::path& file);

// Writes `temp` (default: file + ".tmp"), flushes it to disk, renames it over `file` and
// flushes the folder. The new file gets `mode`. On failure the temporary file is removed and
// `file` is untouched.
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& file, std::string_view content,
                                                  std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_write,
                                                  std::optional<std::filesystem::path> temp = std::nullopt);

// Writes all of `data` to the descriptor, going on after short writes and EINTR; errno is
// set as the error says.
std::expected<void, std::error_code> write_all(int fd, std::string_view data);

// Writes the whole text to `file` (created or truncated, with `mode`) and flushes it to disk.
// On failure the half-written file is left for the caller to remove.
std::expected<void, std::error_code> write_flushed(const std::filesystem::path& file, std::string_view content,
                                                   std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                                                 std::filesystem::perms::owner_write);
// rename(2), link(2) and unlink(2) as steps of a write; a missing file is no failure for remove_file.
std::expected<void, std::error_code> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, std::error_code> link_file(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, std::error_code> remove_file(const std::filesystem::path& file);
// Flushes the folder holding `file`, so a rename in it survives a power cut.
void flush_folder_of(const std::filesystem::path& file);

// Test seam for crash-safety checks: every step of the writers above asks the hook first.
// `fail` makes the step fail with EIO (the writer cleans up as usual); `stop` throws
// StepStopped, which ends the write the way a crash would, with no clean-up at all.
enum class Fault { proceed, fail, stop };
struct StepStopped {};
using FaultHook = std::function<Fault(std::string_view step)>;
// Installs a process-wide hook (empty: none). Tests only.
void set_fault_hook(FaultHook hook);

// One mutex per file path for the whole process: every writer of a shared file (the cookie
// files above all) takes it around read-modify-write.
std::mutex& path_lock(const std::filesystem::path& file);

// Raised by whoever replaces a file's session wholesale (login, logout); a writer that began
// under an older generation must not write its stale view back.
std::atomic<std::uint64_t>& path_generation(const std::filesystem::path& file);

}  // namespace qb::files
