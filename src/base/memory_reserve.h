// A reserve of memory held back for the moment the heap runs out.
//
// Containers that are not exception-safe when an allocation fails (abseil's
// hash tables record their new size before they allocate) must never see a
// small allocation fail half-way through an insert: the table would be left
// pointing at memory it does not own. So the process keeps a block in
// reserve; when operator new finds no memory, the new-handler gives the
// block back and lets the allocation try again, and marks memory as
// exhausted. The running statement sees the mark at its next deadline check
// and ends with "out of memory", its writes rolled back; the next statement
// takes a new reserve before it starts. A request the freed reserve cannot
// satisfy either fails as usual, with std::bad_alloc, in an allocation
// large enough to be guarded where it is made (see hash_growth.h).
//
// Process-wide: the handler, the block and the mark are shared by every
// thread (pool threads allocate for statements too), behind atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

namespace tavrisk::base {

inline constexpr std::size_t kMemoryReserveBytes = std::size_t{64} << 20;
// When the reserve cannot be had in one block, it is taken in blocks small
// enough for the heap to hand out of memory it already holds (below the
// size from which the allocator maps a block apart). A statement that filled
// the heap and failed leaves its memory free inside the heap, still counted
// against an address-space limit: a large block could not be mapped beside
// it, small ones are carved out of it.
inline constexpr std::size_t kMemoryReserveBlockBytes = std::size_t{64} << 10;
// The smallest reserve worth holding: enough for the small allocations of a
// statement's work up to its next deadline check.
inline constexpr std::size_t kMemoryReserveMinimumBytes = std::size_t{1} << 20;

// The reserve's blocks, a list through each block's first word.
inline std::atomic<void*> MEMORY_RESERVE{nullptr};
inline std::atomic<bool> MEMORY_EXHAUSTED{false};
inline std::atomic<std::new_handler> PREVIOUS_NEW_HANDLER{nullptr};

inline void free_memory_blocks(void* block) noexcept {
  while (block != nullptr) {
    void* next = *static_cast<void**>(block);
    std::free(block);
    block = next;
  }
}

// The new-handler: the reserve first, then whoever handled it before us.
inline void give_back_memory_reserve() {
  if (void* blocks = MEMORY_RESERVE.exchange(nullptr)) {
    free_memory_blocks(blocks);
    MEMORY_EXHAUSTED.store(true, std::memory_order_relaxed);
    return;
  }
  MEMORY_EXHAUSTED.store(true, std::memory_order_relaxed);
  if (std::new_handler previous = PREVIOUS_NEW_HANDLER.load()) {
    previous();
    return;
  }
  throw std::bad_alloc();
}

// A new reserve: one block, else as many small blocks as make it up; null
// when not even the minimum can be had.
inline void* take_memory_reserve() noexcept {
  if (void* block = std::malloc(kMemoryReserveBytes)) {
    *static_cast<void**>(block) = nullptr;
    return block;
  }
  void* blocks = nullptr;
  std::size_t held = 0;
  while (held < kMemoryReserveBytes) {
    void* block = std::malloc(kMemoryReserveBlockBytes);
    if (block == nullptr) break;
    *static_cast<void**>(block) = blocks;
    blocks = block;
    held += kMemoryReserveBlockBytes;
  }
  if (held >= kMemoryReserveMinimumBytes) return blocks;
  free_memory_blocks(blocks);
  return nullptr;
}

// Before a statement runs: the handler in place (once), and a reserve held
// again if the last one was given back, in small blocks when one block of
// the full size cannot be had. The mark is cleared either way: the statement
// before may have left the heap full with data the store keeps, and every
// statement after it (a `RETURN 1`, a DELETE that would make room) must
// still get its chance; one that finds no memory ends with an error of its
// own.
inline void arm_memory_reserve() noexcept {
  static std::once_flag installed;
  std::call_once(installed, [] { PREVIOUS_NEW_HANDLER.store(std::set_new_handler(&give_back_memory_reserve)); });
  if (MEMORY_RESERVE.load(std::memory_order_relaxed) == nullptr) {
    if (void* blocks = take_memory_reserve()) {
      void* none = nullptr;
      if (!MEMORY_RESERVE.compare_exchange_strong(none, blocks)) free_memory_blocks(blocks);
    }
  }
  MEMORY_EXHAUSTED.store(false, std::memory_order_relaxed);
}

inline bool memory_exhausted() noexcept { return MEMORY_EXHAUSTED.load(std::memory_order_relaxed); }

}  // namespace tavrisk::base
