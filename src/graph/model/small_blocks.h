// Small blocks for the values' lists: a per-thread cache of freed blocks of
// 16, 32, 48 and 64 bytes in front of the global operator new.
//
// Why: a statement bound to 10,000 pairs makes 20,000 such blocks and frees
// them at its end. Handed back to the C library one by one they pile up in
// its fast bins, and the next large allocation (a result array, Python's own
// list slice) merges and re-sorts every one of them: the allocator then
// costs more than the statement's work. Kept here, the next statement takes
// them back in a few instructions each.
//
// Ownership: every block comes from ::operator new and may be freed on any
// thread (it joins that thread's cache, or goes back to the global
// allocator when the cache is full). A thread's cache holds at most a few
// megabytes per size and is emptied when the thread ends. Locking: none;
// each cache belongs to its thread.
// Under AddressSanitizer blocks go straight to the global allocator, so its
// checks of freed memory still hold.
#pragma once

#include <cstddef>
#include <new>

namespace tavrisk::graph::small_blocks {

// A block of `bytes` (any size; those up to 64 come from the cache).
void* allocate(std::size_t bytes);
// Frees a block allocate gave for the same number of bytes.
void deallocate(void* block, std::size_t bytes) noexcept;

// The allocator of a value list's items: small lists from the cache.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(small_blocks::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { small_blocks::deallocate(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const Allocator&, const Allocator<U>&) noexcept {
    return true;
  }
};

}  // namespace tavrisk::graph::small_blocks
