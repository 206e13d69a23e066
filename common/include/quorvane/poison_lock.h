// The lock with poisoning: a mutex around shared data that remembers when a
// holder left it by unwinding with an exception. Later reads and updates then
// answer the caller's own "poisoned" text instead of touching data that may be
// half-changed. Owns only the lock and its poison mark; the texts belong to the
// callers (e.g. "store poisoned", "poisoned lock: another task failed inside").
//
// Thread rules: every member may be called from any thread. A Guard belongs to
// the thread that took it and must not outlive the PoisonLock.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorvane/result.h"

namespace qv {

// Thrown by the reading forms when the lock is poisoned: a read of a poisoned
// state object is fatal to the job that tried it (the job boundary reports it).
class PoisonedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <typename T>
class PoisonLock {
 public:
  // Holds the lock; marks it poisoned when destroyed during unwinding that began
  // after it was taken (an exception thrown while the data was held).
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_at_entry_(other.uncaught_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock* owner)
        : owner_(owner), lock_(owner->mutex_), uncaught_at_entry_(std::uncaught_exceptions()) {}
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_entry_;
  };

  template <typename... Args>
  explicit PoisonLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // The guard, or `poisoned_text` when an earlier holder failed (the lock is
  // then already released again).
  [[nodiscard]] Result<Guard> lock(std::string_view poisoned_text) {
    Guard guard(this);
    if (poisoned()) return fail(std::string(poisoned_text));
    return Result<Guard>(std::in_place, std::move(guard));
  }

  // The guard; throws PoisonedError(poisoned_text) when poisoned.
  [[nodiscard]] Guard lock_or_throw(std::string_view poisoned_text) {
    Guard guard(this);
    if (poisoned()) throw PoisonedError(std::string(poisoned_text));
    return guard;
  }

  // Runs fn(T&) under the lock for a change. Answers fn's value (a Result from
  // fn is passed through as it is), or `poisoned_text` without calling fn.
  // An exception from fn poisons the lock and propagates.
  template <typename F>
  auto update(std::string_view poisoned_text, F&& fn) {
    using R = std::invoke_result_t<F, T&>;
    using Out = std::conditional_t<is_result<R>::value, R, Result<R>>;
    auto guard = lock(poisoned_text);
    if (!guard) return Out(std::unexpect, std::move(guard).error());
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(fn)(**guard);
      return Out();
    } else {
      return Out(std::forward<F>(fn)(**guard));
    }
  }

  // Runs fn(const T&) under the lock for a read and answers a copy of its
  // value (never a reference into the guarded data); throws
  // PoisonedError(poisoned_text) when poisoned.
  template <typename F>
  auto read(std::string_view poisoned_text, F&& fn) -> std::decay_t<std::invoke_result_t<F, const T&>> {
    auto guard = lock_or_throw(poisoned_text);
    return std::forward<F>(fn)(static_cast<const T&>(*guard));
  }

  [[nodiscard]] bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  template <typename R>
  struct is_result : std::false_type {};
  template <typename V>
  struct is_result<Result<V>> : std::true_type {};

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace qv
