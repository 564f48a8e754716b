/*
 * Counts reserved bytes under one mutex: acquire() waits on the condition variable until its share
 * fits, and the Reservation it returns gives the share back through release(), which wakes the
 * waiters.
 */
#include "core/body_budget.hpp"

#include <algorithm>

namespace qb::server {

std::optional<BodyBudget::Reservation> BodyBudget::acquire(std::size_t bytes, std::chrono::milliseconds wait) {
  bytes = std::min(bytes, capacity_);
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, wait, [&] { return capacity_ - in_use_ >= bytes; })) return std::nullopt;
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
  return Reservation(this, bytes);
}

void BodyBudget::release(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
  }
  // Waiters may want different amounts, so all are woken: a single one might still not fit while
  // another would.
  freed_.notify_all();
}

std::size_t BodyBudget::capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

void BodyBudget::reset(std::size_t capacity) {
  std::lock_guard lock(mutex_);
  capacity_ = capacity;
  peak_ = in_use_;
}

BodyBudget& request_body_budget() {
  static BodyBudget budget(128u << 20);
  return budget;
}

std::size_t BodyBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t BodyBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

}  // namespace qb::server
