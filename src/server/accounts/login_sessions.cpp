#include "accounts/login_sessions.hpp"

#include <chrono>
#include <mutex>

#include "kugou/device.hpp"

namespace qb::server {

std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::vector<std::shared_ptr<LoginSessionSlot>> prune_login_sessions(LoginSessionTable& table, std::uint64_t now_ms) {
  std::vector<std::shared_ptr<LoginSessionSlot>> removed;
  for (auto it = table.begin(); it != table.end();) {
    const std::uint64_t created = it->second->created_ms;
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
    for (auto it = table.begin(); it != table.end(); ++it)
      if (it->second->created_ms < oldest->second->created_ms) oldest = it;
    removed.push_back(std::move(oldest->second));
    table.erase(oldest);
  }
  return removed;
}

std::string insert_login_session(ApiState& state, std::shared_ptr<music::LoginSession> session) {
  auto slot = std::make_shared<LoginSessionSlot>();
  slot->session = std::move(session);
  slot->created_ms = unix_now_ms();
  std::string key = random_uuid_v4();
  std::vector<std::shared_ptr<LoginSessionSlot>> pruned;  // released after the lock
  std::lock_guard lock(state.login_sessions_mutex);
  const std::uint64_t created = slot->created_ms;
  state.login_sessions.insert_or_assign(key, std::move(slot));
  pruned = prune_login_sessions(state.login_sessions, created);
  return key;
}

std::shared_ptr<LoginSessionSlot> find_login_session(ApiState& state, const std::string& key) {
  std::vector<std::shared_ptr<LoginSessionSlot>> pruned;  // released after the lock
  std::lock_guard lock(state.login_sessions_mutex);
  pruned = prune_login_sessions(state.login_sessions, unix_now_ms());
  auto it = state.login_sessions.find(key);
  return it == state.login_sessions.end() ? nullptr : it->second;
}

bool is_listed(ApiState& state, const std::string& key, const LoginSessionSlot& slot) {
  std::lock_guard lock(state.login_sessions_mutex);
  auto it = state.login_sessions.find(key);
  return it != state.login_sessions.end() && it->second.get() == &slot;
}

void remove_login_session(ApiState& state, const std::string& key, const LoginSessionSlot& slot) {
  std::lock_guard lock(state.login_sessions_mutex);
  auto it = state.login_sessions.find(key);
  if (it != state.login_sessions.end() && it->second.get() == &slot) state.login_sessions.erase(it);
}

}  // namespace qb::server
