#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "tavrisk-sdk/src/fair_shared_mutex.h"

namespace tavrisk::sdk {
namespace {

// Waits until another thread has drawn a ticket, which closes the try paths.
void wait_until_queued(FairSharedMutex& m) {
  while (m.try_lock_shared()) {
    m.unlock_shared();
    std::this_thread::yield();
  }
}

TEST(FairSharedMutexTest, ReadersShareAndWritersExclude) {
  FairSharedMutex m;
  ASSERT_TRUE(m.try_lock_shared());
  ASSERT_TRUE(m.try_lock_shared());
  EXPECT_FALSE(m.try_lock());
  m.unlock_shared();
  m.unlock_shared();
  ASSERT_TRUE(m.try_lock());
  EXPECT_FALSE(m.try_lock_shared());
  EXPECT_FALSE(m.try_lock());
  m.unlock();
  EXPECT_TRUE(m.try_lock_shared());
  m.unlock_shared();
}

TEST(FairSharedMutexTest, AWaitingWriterIsNotOvertakenByLaterReaders) {
  FairSharedMutex m;
  std::atomic<int> step{0};
  int writer_step = -1;
  int reader_step = -1;

  m.lock_shared();
  std::thread writer([&] {
    std::unique_lock lock(m);
    writer_step = step.fetch_add(1);
  });
  wait_until_queued(m);
  std::thread reader([&] {
    std::shared_lock lock(m);
    reader_step = step.fetch_add(1);
  });
  // Give the late reader every chance to slip past the writer.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(step.load(), 0);
  m.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_EQ(writer_step, 0);
  EXPECT_EQ(reader_step, 1);
}

TEST(FairSharedMutexTest, ConcurrentReadersAndWritersKeepTheInvariant) {
  FairSharedMutex m;
  long long a = 0;
  long long b = 0;  // always equal to a outside the writer's critical section
  std::atomic<bool> broken{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 4 == 0) {
          std::unique_lock lock(m);
          ++a;
          ++b;
        } else {
          std::shared_lock lock(m);
          if (a != b) broken = true;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(broken.load());
  EXPECT_EQ(a, 6 * 500);
}

}  // namespace
}  // namespace tavrisk::sdk
