// FairSharedMutex: a read-write lock that admits requests in the order they
// arrive. Consecutive readers share it; a writer waits for the readers ahead
// of it and is never overtaken by readers that ask after it, so a steady
// stream of readers cannot starve writers (as the platform's reader-preferring
// rwlock lets it) and writers cannot starve readers.
//
// Meets the SharedMutex requirements: use it with std::unique_lock and
// std::shared_lock. Its own state is guarded by `m_`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavrisk::sdk {

class FairSharedMutex {
 public:
  FairSharedMutex() = default;
  FairSharedMutex(const FairSharedMutex&) = delete;
  FairSharedMutex& operator=(const FairSharedMutex&) = delete;

  void lock() {
    std::unique_lock guard(m_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(guard, [&] { return serving_ == ticket && readers_ == 0 && !writer_; });
    writer_ = true;
    ++serving_;
  }

  bool try_lock() {
    std::lock_guard guard(m_);
    if (serving_ != next_ticket_ || readers_ != 0 || writer_) return false;
    ++next_ticket_;
    ++serving_;
    writer_ = true;
    return true;
  }

  void unlock() {
    {
      std::lock_guard guard(m_);
      writer_ = false;
    }
    cv_.notify_all();
  }

  void lock_shared() {
    std::unique_lock guard(m_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(guard, [&] { return serving_ == ticket && !writer_; });
    ++readers_;
    ++serving_;
    // The next request in line may be another reader that can enter now.
    guard.unlock();
    cv_.notify_all();
  }

  bool try_lock_shared() {
    std::lock_guard guard(m_);
    if (serving_ != next_ticket_ || writer_) return false;
    ++next_ticket_;
    ++serving_;
    ++readers_;
    return true;
  }

  void unlock_shared() {
    bool last;
    {
      std::lock_guard guard(m_);
      last = --readers_ == 0;
    }
    if (last) cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;  // the ticket the next request draws
  std::uint64_t serving_ = 0;      // the ticket whose turn it is to enter
  std::uint64_t readers_ = 0;      // readers holding the lock
  bool writer_ = false;            // a writer holds the lock
};

}  // namespace tavrisk::sdk
