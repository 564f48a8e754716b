/*
 * Keeps pending login sessions in a mutex-guarded table under random keys. Inserting and looking
 * up both prune first by age and then by count, so no timer is needed. Lookups hand out shared
 * ownership, so a slot dropped from the table stays usable for a caller still holding it.
 */
#include "accounts/login_sessions.hpp"

#include <mutex>

#include "core/clock.hpp"
#include "quillbeat/common/crypto.hpp"

namespace qb::server {

std::vector<std::shared_ptr<LoginSessionSlot>> prune_login_sessions(LoginSessionTable& table, std::uint64_t now_ms) {
  std::vector<std::shared_ptr<LoginSessionSlot>> removed;
  for (auto it = table.begin(); it != table.end();) {
    const std::uint64_t created = it->second->created_ms;
    // A clock set back would make the unsigned subtraction wrap to a huge age and drop a fresh
    // session; created 5000 with now 4000 gives 0 instead. An age exactly at the limit is kept.
    const std::uint64_t age = now_ms >= created ? now_ms - created : 0;
    if (age > kLoginSessionMaxAgeMs) {
      removed.push_back(std::move(it->second));
      it = table.erase(it);
    } else {
      ++it;
    }
  }
  while (table.size() > kLoginSessionMaxCount) {
    auto oldest = table.begin();
    // The strict comparison keeps the first of equally old entries in table order as the one to
    // evict.
    for (auto it = table.begin(); it != table.end(); ++it)
      if (it->second->created_ms < oldest->second->created_ms) oldest = it;
    removed.push_back(std::move(oldest->second));
    table.erase(oldest);
  }
  return removed;
}

std::string LoginSessions::insert(std::shared_ptr<music::LoginSession> session) {
  auto slot = std::make_shared<LoginSessionSlot>();
  slot->session = std::move(session);
  slot->created_ms = unix_now_ms();
  std::string key = crypto::random_uuid_v4();
  // Declared before the lock because locals are destroyed in reverse order: the mutex is released
  // first, then any last references to sessions.
  std::vector<std::shared_ptr<LoginSessionSlot>> pruned;  // released after the lock
  std::lock_guard lock(mutex_);
  const std::uint64_t created = slot->created_ms;
  table_.insert_or_assign(key, std::move(slot));
  pruned = prune_login_sessions(table_, created);
  return key;
}

std::shared_ptr<LoginSessionSlot> LoginSessions::find(const std::string& key) {
  std::vector<std::shared_ptr<LoginSessionSlot>> pruned;  // released after the lock
  std::lock_guard lock(mutex_);
  pruned = prune_login_sessions(table_, unix_now_ms());
  auto it = table_.find(key);
  return it == table_.end() ? nullptr : it->second;
}

bool LoginSessions::is_listed(const std::string& key, const LoginSessionSlot& slot) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(key);
  // Compares the slot's address as well as the key, so a different slot under that key does not
  // count.
  return it != table_.end() && it->second.get() == &slot;
}

void LoginSessions::remove(const std::string& key, const LoginSessionSlot& slot) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(key);
  if (it != table_.end() && it->second.get() == &slot) table_.erase(it);
}

std::size_t LoginSessions::size() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

}  // namespace qb::server
