// A mutex around a value that remembers a holder failing: a guard released
// while an exception unwinds marks the mutex poisoned, and later lockers are
// told so (they report their own "... poisoned" text or choose to go on).
// A mutex given a LockName is watched by the lock order witness
// (foundation/lock_order.hpp) when a test run turns it on.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <type_traits>
#include <utility>

#include "foundation/lock_order.hpp"

namespace foundation {

enum class LockError {
  Poisoned,    // an earlier holder failed while holding the lock
  WouldBlock,  // try_lock only: another thread holds it
};

namespace detail {
template <typename... Args>
inline constexpr bool kNamedFirst = false;
template <typename First, typename... Rest>
inline constexpr bool kNamedFirst<First, Rest...> = std::is_same_v<std::remove_cvref_t<First>, LockName>;
}  // namespace detail

template <typename T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_on_entry_(other.exceptions_on_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      if (owner_ == nullptr || !lock_.owns_lock()) return;
      if (std::uncaught_exceptions() > exceptions_on_entry_) owner_->poisoned_.store(true, std::memory_order_relaxed);
      if (owner_->name_ != nullptr) lock_order::released(owner_->name_);
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }
    T& get() const noexcept { return owner_->value_; }

    // The underlying lock, for waiting on a std::condition_variable.
    std::unique_lock<std::mutex>& native() noexcept { return lock_; }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex& owner, std::unique_lock<std::mutex> lock) noexcept
        : owner_(&owner), lock_(std::move(lock)), exceptions_on_entry_(std::uncaught_exceptions()) {
      if (owner.name_ != nullptr) lock_order::acquired(owner.name_);
    }

    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_on_entry_;
  };

  template <typename... Args>
  requires(!detail::kNamedFirst<Args...>) explicit PoisonableMutex(Args&&... args)
      : value_(std::forward<Args>(args)...) {}
  template <typename... Args>
  explicit PoisonableMutex(LockName name, Args&&... args) : name_(name.text), value_(std::forward<Args>(args)...) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Blocks until the lock is free. A poisoned mutex gives LockError::Poisoned
  // and is left unlocked.
  std::expected<Guard, LockError> lock() {
    if (name_ != nullptr) lock_order::before_lock(name_);
    std::unique_lock lock(mutex_);
    if (is_poisoned()) return std::unexpected(LockError::Poisoned);
    return Guard(*this, std::move(lock));
  }

  std::expected<Guard, LockError> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(LockError::WouldBlock);
    if (is_poisoned()) return std::unexpected(LockError::Poisoned);
    return Guard(*this, std::move(lock));
  }

  // For holders that go on regardless of an earlier failure.
  Guard lock_ignoring_poison() {
    if (name_ != nullptr) lock_order::before_lock(name_);
    return Guard(*this, std::unique_lock(mutex_));
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }
  void clear_poison() noexcept { poisoned_.store(false, std::memory_order_relaxed); }

  // Test hook: leaves the mutex as a failed holder would.
  void poison_for_testing() noexcept { poisoned_.store(true, std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  const char* name_ = nullptr;  // unnamed: not witnessed
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace foundation
