#pragma once
// The bytes of request bodies that all connections together may hold at once.
// A body reserves its size before it is read (a chunked one as it grows) and
// gives it back when its request is done, so many slow uploads cannot add up
// to more memory than the operator allowed. Lives on the relay's event
// thread; reservations may outlive the budget (they are held by coroutines
// that are destroyed with the event loop).

#include <cstdint>
#include <memory>
#include <utility>

namespace corvane::relay {

class BodyBudget {
  struct Pool {
    std::uint64_t limit;
    std::uint64_t used = 0;
  };

 public:
  explicit BodyBudget(std::uint64_t limit) : pool_(std::make_shared<Pool>(Pool{limit})) {}

  // Holds part of the budget until destroyed or released.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept
        : pool_(std::move(other.pool_)), bytes_(std::exchange(other.bytes_, 0)) {}
    Reservation& operator=(Reservation&& other) noexcept {
      if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    ~Reservation() { release(); }

    // Grows the reservation to `total` bytes; false (and unchanged) when the
    // budget has no room for it.
    bool grow_to(std::uint64_t total) {
      if (!pool_) return false;
      if (total <= bytes_) return true;
      const std::uint64_t more = total - bytes_;
      if (pool_->used + more > pool_->limit) return false;
      pool_->used += more;
      bytes_ = total;
      return true;
    }
    void release() {
      if (pool_) pool_->used -= bytes_;
      bytes_ = 0;
    }
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class BodyBudget;
    explicit Reservation(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<Pool> pool_;
    std::uint64_t bytes_ = 0;
  };

  Reservation reserve() { return Reservation(pool_); }
  std::uint64_t used() const { return pool_->used; }

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace corvane::relay
