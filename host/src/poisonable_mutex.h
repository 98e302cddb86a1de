// A mutex around a value that remembers a holder that failed: when an exception escapes while a
// guard is alive, the lock stays poisoned for the rest of the process and every later locker is
// told so. What to do about it is the locker's choice.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace zra {

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.poisoned_ = true;
    }
    // True when an earlier holder failed; the value may be half-changed.
    bool poisoned() const { return poisoned_at_entry_; }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : owner_(owner),
          lock_(owner.mutex_),
          poisoned_at_entry_(owner.poisoned_),
          exceptions_at_entry_(std::uncaught_exceptions()) {}
    PoisonableMutex& owner_;
    std::unique_lock<std::mutex> lock_;
    bool poisoned_at_entry_;
    int exceptions_at_entry_;
  };

  explicit PoisonableMutex(T value = T{}) : value_(std::move(value)) {}

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only under mutex_
  T value_;
};

}  // namespace zra
