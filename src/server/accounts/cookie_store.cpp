#include "accounts/cookie_store.hpp"

#include <sys/stat.h>

#include <iostream>
#include <mutex>
#include <shared_mutex>

#include "quillbeat/common/files.hpp"
#include "quillbeat/common/text.hpp"

namespace qb::server {
namespace {

// Creates `dir` and its missing ancestors, private to the user like the data folder.
// Failures are left to the write that follows.
void create_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::exists(dir, ec)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) create_private_dirs(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

// Whether a session could still be read from the file: a regular file whose trimmed text is
// not empty, or one we cannot read (and so cannot vouch for).
bool file_holds_login(const std::filesystem::path& file) {
  std::error_code ec;
  auto st = std::filesystem::status(file, ec);
  if (st.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return true;
  if (st.type() != std::filesystem::file_type::regular) return false;
  auto content = files::read_file(file);
  return !content || !text::is_blank(*content);
}

}  // namespace

void CookieStore::set_files(const DataPaths& paths) {
  files_[static_cast<std::size_t>(Provider::netease)] = paths.netease_cookie_path;
  files_[static_cast<std::size_t>(Provider::qq)] = paths.qq_cookie_path;
  files_[static_cast<std::size_t>(Provider::kugou)] = paths.kugou_cookie_path;
}

const std::filesystem::path& CookieStore::file(Provider provider) const {
  return files_[static_cast<std::size_t>(provider)];
}

std::string CookieStore::text(Provider provider) const {
  std::shared_lock lock(mutex_);
  return texts_[provider];
}

void CookieStore::put(Provider provider, std::string text) {
  std::unique_lock lock(mutex_);
  texts_[provider] = std::move(text);
}

bool is_storable_cookie_text(std::string_view text) { return text::is_safe_header_value(text); }

std::expected<void, std::error_code> save_provider_cookie(CookieStore& store, Provider provider,
                                                          std::string_view text, bool strict) {
  if (!is_storable_cookie_text(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const auto& path = store.file(provider);
  // The path lock spans file and memory, so the last save wins in both. Lock order: the
  // file's lock, then the cookie map.
  std::lock_guard file_lock(files::path_lock(path));
  if (strict) create_private_dirs(path.parent_path());
  auto written = files::write_atomic(path, text);
  if (!written) {
    if (strict) return written;
    std::cerr << "Quillbeat: could not write the " << provider_name(provider)
              << " cookie file: " << written.error().message() << std::endl;
  }
  files::path_generation(path).fetch_add(1);
  store.put(provider, std::string(text));
  return written;
}

bool clear_provider_cookie(CookieStore& store, Provider provider) {
  const auto& path = store.file(provider);
  std::lock_guard file_lock(files::path_lock(path));
  files::path_generation(path).fetch_add(1);
  store.put(provider, {});
  // An empty file, replaced like every other write. Without a data folder this fails and
  // nothing is created; the removal below then finds nothing, which is success too.
  if (!files::write_atomic(path, "")) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return !file_holds_login(path);
}

}  // namespace qb::server
