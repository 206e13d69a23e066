/*
 * Drives a lock that turns poisoned when a body run under it throws, and checks how it answers
 * from then on: update and lock return the caller's text as an error, while read throws it. The
 * poison helper brings the lock into that state. Reads and updates are given different texts, so a
 * test can tell which one came back.
 */
#include "quorvane/poison_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kReadText = "store poisoned";
constexpr std::string_view kUpdateText = "poisoned lock: another task failed inside";

// The exception comes out of update again, so it is caught here and the calling test goes on with
// the poisoned lock.
void poison(qv::PoisonLock<std::vector<int>>& lock) {
  try {
    (void)lock.update(kUpdateText, [](std::vector<int>& v) {
      v.push_back(99);  // half-done change
      throw std::runtime_error("holder failed");
    });
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonLock, SoundLockReadsAndUpdates) {
  qv::PoisonLock<std::vector<int>> lock;
  qv::Result<void> changed = lock.update(kUpdateText, [](std::vector<int>& v) { v.push_back(1); });
  ASSERT_TRUE(changed.has_value());
  // A failure returned by the body is an ordinary result and does not poison; the read below still
  // finds the one element.
  qv::Result<int> passed = lock.update(kUpdateText, [](std::vector<int>&) -> qv::Result<int> {
    return qv::fail("body's own error");
  });
  EXPECT_EQ(passed.error(), "body's own error");
  EXPECT_EQ(lock.read(kReadText, [](const std::vector<int>& v) { return v.size(); }), 1u);
  EXPECT_FALSE(lock.poisoned());
}

TEST(PoisonLock, HolderThatThrowsPoisonsReadsAndUpdates) {
  qv::PoisonLock<std::vector<int>> lock;
  poison(lock);
  EXPECT_TRUE(lock.poisoned());

  // Stays false only if update refuses before it calls the body.
  bool ran = false;
  qv::Result<void> update = lock.update(kUpdateText, [&](std::vector<int>&) { ran = true; });
  EXPECT_EQ(update.error(), kUpdateText);
  EXPECT_FALSE(ran);

  auto guard = lock.lock(kUpdateText);
  EXPECT_EQ(guard.error(), kUpdateText);

  try {
    (void)lock.read(kReadText, [](const std::vector<int>& v) { return v.size(); });
    FAIL() << "read of a poisoned lock must throw";
  } catch (const qv::PoisonedError& e) {
    EXPECT_STREQ(e.what(), "store poisoned");
  }
}

// A guard taken while another exception is already in flight (inside a
// destructor during unwinding) must not poison the lock on its own release.
TEST(PoisonLock, GuardTakenDuringUnwindingDoesNotPoison) {
  qv::PoisonLock<int> lock(0);
  struct Releaser {
    qv::PoisonLock<int>* lock;
    ~Releaser() { (void)lock->update(kUpdateText, [](int& v) { ++v; }); }
  };
  try {
    Releaser r{&lock};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.poisoned());
  // The 1 shows that the update in the destructor did run.
  EXPECT_EQ(lock.read(kReadText, [](const int& v) { return v; }), 1);
}

TEST(PoisonLock, PoisonOnOneThreadIsSeenOnAnother) {
  qv::PoisonLock<std::vector<int>> lock;
  // Joined before the update, so the poison is set by then.
  std::thread([&] { poison(lock); }).join();
  EXPECT_EQ(lock.update(kUpdateText, [](std::vector<int>&) {}).error(), kUpdateText);
}

}  // namespace
