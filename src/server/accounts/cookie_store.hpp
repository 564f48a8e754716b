#pragma once
// The provider cookie store: one cookie text per music service (Provider),
// the user's login with it. ApiState holds one (ApiState::cookies); it is mirrored in one file per
// service in the data folder (".cookie", ".qq-cookie", ".kugou-cookie"), so a login survives
// a restart. A file holds exactly the cookie text, UTF-8, no line end; empty means no login.
//
// Every writer of a cookie file (this store, the NetEase account client) takes
// files::path_lock(file) and replaces the file with files::write_atomic (mode 0600). A login
// or logout raises files::path_generation(file), so a writer that read the file before it
// (an account client created earlier) does not write its stale session back.
// Readers of a cookie file trim white space at both ends (read_cookie_file).
//
// Lock order: a caller's own lock (a QR-login session's LoginSessionSlot::lock, held across
// its poll and the save), then the file's path lock, then the store's own lock. Callers
// hold no table-wide lock such as the login-session table's while saving, and nothing
// here holds the store's lock while touching a file.

#include <array>
#include <expected>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "accounts/provider.hpp"
#include "core/data_paths.hpp"

namespace qb::server {

class CookieStore {
 public:
  // The three cookie files; set once at start-up, before the store is shared.
  void set_files(const DataPaths& paths);
  // The provider's cookie file: qq_cookie_path, netease_cookie_path or kugou_cookie_path.
  const std::filesystem::path& file(Provider provider) const;
  // A copy of the provider's cookie text (empty when none), taken under the read lock. Callers
  // work on the copy and never hold the lock across a file or network operation.
  std::string text(Provider provider) const;
  // Memory only: the text read from the file at start-up (and fixtures in tests).
  void put(Provider provider, std::string text);

 private:
  std::array<std::filesystem::path, kProviders.size()> files_;
  mutable std::shared_mutex mutex_;
  ProviderTexts texts_;
};

// False when the text holds CR, LF or NUL. Such a text can neither go into a Cookie header nor
// be kept in the one-line cookie file; cookie import refuses it (400 INVALID_COOKIE) and
// save_provider_cookie never stores it.
bool is_storable_cookie_text(std::string_view text);

// Stores `text` as the provider's login: the file first, then memory, both under the file's
// path lock so that memory and file end up alike when two saves race. Raises the file's
// generation whenever memory changes.
//  - strict (cookie import): missing folders are created (mode 0700); a failed write is
//    returned and nothing changes.
//  - not strict (QR logins, device keys): a failed write still updates memory; the error is
//    returned for the caller to log (without the text).
// A text that fails is_storable_cookie_text is refused with std::errc::invalid_argument and
// nothing changes, in both modes.
std::expected<void, std::error_code> save_provider_cookie(CookieStore& store, Provider provider,
                                                          std::string_view text, bool strict);

// Ends the provider's login: raises the file's generation, empties the text in memory, then
// replaces the file by an empty one (or removes it). A missing data folder or file counts as
// done; no folder is created. Returns false only when a file with a login in it remains.
bool clear_provider_cookie(CookieStore& store, Provider provider);


}  // namespace qb::server
