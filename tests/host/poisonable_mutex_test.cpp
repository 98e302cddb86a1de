/*
 * Tests PoisonableMutex<T>, which holds a value behind a lock; lock() gives a guard that
 * dereferences to the value and reports poisoned(). An exception leaving a scope while a guard is
 * held poisons the lock, on any thread, and later guards see it poisoned with the value as the
 * failed holder left it. An exception caught inside the holder does not poison it, and neither
 * does unwinding already under way when a destructor takes a guard.
 */
#include "poisonable_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace zra {
namespace {

TEST(PoisonableMutex, AHolderThatFailsPoisonsTheLockForGood) {
  PoisonableMutex<std::string> text("before");
  EXPECT_FALSE(text.lock().poisoned());

  try {
    auto guard = text.lock();
    *guard = "half-written";
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }

  // Locking twice shows that observing the poison once does not clear it.
  for (int i = 0; i < 2; ++i) {
    auto guard = text.lock();
    EXPECT_TRUE(guard.poisoned());
    EXPECT_EQ(*guard, "half-written");
  }
}

TEST(PoisonableMutex, AnExceptionCaughtInsideTheHolderDoesNotPoison) {
  PoisonableMutex<int> value(1);
  {
    auto guard = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
    *guard = 2;
  }
  auto guard = value.lock();
  EXPECT_FALSE(guard.poisoned());
  EXPECT_EQ(*guard, 2);
}

TEST(PoisonableMutex, AFailureOnAnotherThreadPoisonsIt) {
  PoisonableMutex<int> value(0);
  std::thread([&] {
    try {
      auto guard = value.lock();
      throw std::runtime_error("failed on a worker");
    } catch (const std::runtime_error&) {
    }
  }).join();
  EXPECT_TRUE(value.lock().poisoned());
}

TEST(PoisonableMutex, UnwindingThatStartedBeforeTheLockDoesNotPoison) {
  // A guard taken inside a destructor during unwinding must not blame itself for that unwinding.
  PoisonableMutex<int> value(0);
  struct LocksOnDestruction {
    PoisonableMutex<int>& value;
    ~LocksOnDestruction() { *value.lock() = 7; }
  };
  try {
    LocksOnDestruction locker{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  auto guard = value.lock();
  EXPECT_FALSE(guard.poisoned());
  EXPECT_EQ(*guard, 7);
}

}  // namespace
}  // namespace zra
