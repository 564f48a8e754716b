#pragma once
// The QR-login session table (ApiState::login_sessions): live NetEase and QQ Music QR logins
// by session key, a random UUID of our own. Never persisted.
//
// Locking: the table's mutex guards look-up, insert, prune and remove only. A poll holds the
// session's own LoginSessionSlot::lock instead, so polls of one session run one after another
// while a slow service never blocks other logins. Lock order: a session's lock, then the
// table's mutex; nothing takes a session's lock while holding the table's.
//
// Session keys are secrets (whoever has one can finish the login): they never go into a log
// line or an error text.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "music_client/client.hpp"

namespace qb::server {

// One QR login in the session table. `lock` is held across a whole poll of this session, so
// polls of one session run one after another while other sessions are never blocked.
struct LoginSessionSlot {
  std::mutex lock;
  std::shared_ptr<music::LoginSession> session;
  std::uint64_t created_ms = 0;
};

using LoginSessionTable = std::unordered_map<std::string, std::shared_ptr<LoginSessionSlot>>;

inline constexpr std::uint64_t kLoginSessionMaxAgeMs = 600'000;
inline constexpr std::size_t kLoginSessionMaxCount = 16;

// With the table's mutex held: removes entries older than kLoginSessionMaxAgeMs (an entry
// stamped after now_ms counts as new), then the oldest ones until at most
// kLoginSessionMaxCount remain. Answers the removed sessions: dropping one closes its push
// connection, which may take a moment, so callers let them go after releasing the mutex.
std::vector<std::shared_ptr<LoginSessionSlot>> prune_login_sessions(LoginSessionTable& table, std::uint64_t now_ms);

// The table with its mutex; every access prunes or checks under it.
class LoginSessions {
 public:
  // Stores a new session under a fresh key, prunes with its creation time, and answers the key.
  std::string insert(std::shared_ptr<music::LoginSession> session);
  // Prunes with the current time and looks the key up. The slot stays valid after the table
  // lets go of it; whether it is still listed tells is_listed.
  std::shared_ptr<LoginSessionSlot> find(const std::string& key);
  // Whether `key` still names this very slot.
  bool is_listed(const std::string& key, const LoginSessionSlot& slot);
  // Removes `key` when it still names this slot (not a newer session under the same key).
  void remove(const std::string& key, const LoginSessionSlot& slot);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  LoginSessionTable table_;
};

}  // namespace qb::server
