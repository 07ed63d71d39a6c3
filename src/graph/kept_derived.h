// KeptDerived: what readers derived from the store (the graph algorithms'
// views) kept for the next reader, until the next write.
//
// Each entry is keyed by a text its maker chooses and stamped with the
// store's write version it was made at; an entry answers only a reader that
// asks at that same version, so no reader ever gets data made from another
// state of the store. At most kCapacity entries are kept; a new one replaces
// the one of the same key or else the least recently used.
//
// Ownership: the store owns one and empties it on every write. Values are
// shared: a reader that got one keeps it alive for as long as it needs it.
// Locking: a mutex of its own, so that readers holding the store's shared
// lock can fill it concurrently. Writers hold the store's exclusive lock, so
// an empty cache is emptied without taking the mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrisk::graph {

class KeptDerived {
 public:
  static constexpr std::size_t kCapacity = 4;

  KeptDerived() = default;
  KeptDerived(const KeptDerived&) = delete;
  KeptDerived& operator=(const KeptDerived&) = delete;
  // A moved store starts with nothing kept.
  KeptDerived(KeptDerived&&) noexcept {}
  KeptDerived& operator=(KeptDerived&& other) noexcept {
    if (this != &other) {
      clear();
      other.clear();
    }
    return *this;
  }

  // The value kept under `key` made at `version`, or nullptr.
  std::shared_ptr<const void> find(std::string_view key, std::uint64_t version) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
      if (e.key == key && e.version == version) {
        e.used = ++clock_;
        return e.value;
      }
    }
    return nullptr;
  }

  // Keeps `value`, made at `version`, under `key`.
  void keep(std::string key, std::uint64_t version, std::shared_ptr<const void> value) {
    std::shared_ptr<const void> dropped;
    {
      std::lock_guard lock(mutex_);
      Entry* slot = nullptr;
      for (Entry& e : entries_) {
        if (e.key == key) slot = &e;
      }
      if (slot == nullptr && entries_.size() < kCapacity) slot = &entries_.emplace_back();
      if (slot == nullptr) {
        slot = &entries_.front();
        for (Entry& e : entries_) {
          if (e.used < slot->used) slot = &e;
        }
      }
      dropped = std::exchange(slot->value, std::move(value));
      slot->key = std::move(key);
      slot->version = version;
      slot->used = ++clock_;
      filled_.store(true, std::memory_order_release);
    }
    // `dropped` may be the last reference: it is freed outside the lock.
  }

  // Drops every entry; every store write calls it.
  void clear() {
    if (!filled_.load(std::memory_order_acquire)) return;
    std::vector<Entry> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(entries_);
      filled_.store(false, std::memory_order_release);
    }
  }

  // One maker at a time, so that readers asking for the same key at once
  // make it once: the second finds what the first kept.
  std::mutex& making() { return making_; }

 private:
  struct Entry {
    std::string key;
    std::uint64_t version = 0;
    std::uint64_t used = 0;
    std::shared_ptr<const void> value;
  };

  std::mutex mutex_;
  std::mutex making_;
  std::atomic<bool> filled_{false};
  std::uint64_t clock_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace tavrisk::graph
