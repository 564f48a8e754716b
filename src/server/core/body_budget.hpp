#pragma once
// A process-wide budget for the memory large request bodies take while they are read and
// parsed: concurrent large bodies wait their turn instead of multiplying memory.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace qb::server {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Holds its bytes until it goes.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation() {
      if (budget_) budget_->release(bytes_);
    }

   private:
    friend class BodyBudget;
    Reservation(BodyBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_;
    std::size_t bytes_;
  };

  // Reserves `bytes` (at most the whole budget, so one body of any allowed size can proceed
  // alone), waiting up to `wait` for others to release theirs. Nothing when the wait ran out.
  std::optional<Reservation> acquire(std::size_t bytes, std::chrono::milliseconds wait);

  std::size_t capacity() const;
  // A new capacity, and the peak forgotten (tests, with nothing reserved).
  void reset(std::size_t capacity);
  std::size_t in_use() const;
  // The most ever reserved at once.
  std::size_t peak() const;

 private:
  void release(std::size_t bytes);

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
};

// The budget every request body reserves from before it is read (128 MiB in all): its size
// times what the route makes of it, held until the handler is done with the body.
// What a body of n bytes may cost while its route handles it, as a multiple of n:
inline constexpr std::size_t kUnreadBodyCost = 1;     // a route that never reads its body
// Bytes kept as they are (an asset), or read by a reader that copies out only what it keeps
// (settings: the body and the kept members; the body is freed before the document is written).
inline constexpr std::size_t kStoredBodyCost = 2;
// Parsed into a document tree: measured at up to 26 times the text for arrays of empty
// objects, plus the text itself.
inline constexpr std::size_t kJsonTreeBodyCost = 28;
// Memory held after a body at least this large goes back to the system when it is done.
inline constexpr std::size_t kLargeBody = 1u << 20;
BodyBudget& request_body_budget();

}  // namespace qb::server
