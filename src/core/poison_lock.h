// Locks that remember a failed holder. When a holder leaves its critical section by an
// exception, the lock is marked poisoned; it stays usable, and every later holder is told, so
// that page commands and peer handlers can answer "poisoned lock: another task failed inside"
// instead of touching data that may be half-written.
//
// Threading: any thread may lock; guards must be released on the thread that took them.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/helpers.h"
#include "core/result.h"

namespace velmaren {

namespace detail {
// Marks `flag` when the scope that built this mark is left by an exception.
class PoisonMark {
 public:
  explicit PoisonMark(std::atomic<bool>* flag) : flag_(flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonMark(PoisonMark&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonMark(const PoisonMark&) = delete;
  PoisonMark& operator=(const PoisonMark&) = delete;
  PoisonMark& operator=(PoisonMark&&) = delete;
  ~PoisonMark() {
    if (flag_ != nullptr && std::uncaught_exceptions() > exceptions_) flag_->store(true);
  }

 private:
  std::atomic<bool>* flag_;
  int exceptions_;
};
}  // namespace detail

// A value behind an exclusive lock that poisons.
template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // True when an earlier holder failed inside this lock.
    bool poisoned() const { return was_poisoned_; }
    void unlock() { lock_.unlock(); }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : lock_(owner->mutex_), mark_(&owner->poisoned_), owner_(owner),
          was_poisoned_(owner->poisoned_.load()) {}
    std::unique_lock<std::mutex> lock_;
    detail::PoisonMark mark_;
    PoisonMutex* owner_;
    bool was_poisoned_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Always acquires; the guard says whether the lock was poisoned.
  Guard lock() { return Guard(this); }

  // Acquires, or releases at once and answers the poisoned-lock text.
  Result<Guard> lock_checked() {
    Guard guard(this);
    if (guard.poisoned()) return Err(poisoned_lock_error());
    return guard;
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// A value behind a read-write lock that poisons (a failed writer poisons it; a failed reader
// does too, as nothing tells the two apart from outside).
template <class T>
class PoisonRwLock {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }
    bool poisoned() const { return was_poisoned_; }

   private:
    friend class PoisonRwLock;
    explicit ReadGuard(PoisonRwLock* owner)
        : lock_(owner->mutex_), mark_(&owner->poisoned_), owner_(owner),
          was_poisoned_(owner->poisoned_.load()) {}
    std::shared_lock<std::shared_mutex> lock_;
    detail::PoisonMark mark_;
    PoisonRwLock* owner_;
    bool was_poisoned_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    bool poisoned() const { return was_poisoned_; }

   private:
    friend class PoisonRwLock;
    explicit WriteGuard(PoisonRwLock* owner)
        : lock_(owner->mutex_), mark_(&owner->poisoned_), owner_(owner),
          was_poisoned_(owner->poisoned_.load()) {}
    std::unique_lock<std::shared_mutex> lock_;
    detail::PoisonMark mark_;
    PoisonRwLock* owner_;
    bool was_poisoned_;
  };

  PoisonRwLock() = default;
  explicit PoisonRwLock(T value) : value_(std::move(value)) {}
  PoisonRwLock(const PoisonRwLock&) = delete;
  PoisonRwLock& operator=(const PoisonRwLock&) = delete;

  ReadGuard read() { return ReadGuard(this); }
  WriteGuard write() { return WriteGuard(this); }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace velmaren
