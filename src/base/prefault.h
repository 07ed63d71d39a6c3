// Prefaulting: backing a range of fresh memory with pages in one call.
//
// A bulk load writes hundreds of megabytes of fresh memory, and each page's
// first write traps into the kernel on its own; asking for a whole range at
// once costs about a third less per page. Only whole pages inside the range
// are asked for, and only for ranges worth a call. The request is a hint: a
// kernel without it, or one short of memory, leaves the pages to fault in
// as before.
// Thread safety: none needed (the caller owns the range).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tavrisk {

inline constexpr std::size_t kPrefaultPage = 4096;
// Ranges below this are left to fault in: the call would cost more than it saves.
inline constexpr std::size_t kPrefaultMinimum = 16 * kPrefaultPage;

inline void prefault_for_write(void* begin, std::size_t bytes) noexcept {
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t start = (first + kPrefaultPage - 1) & ~std::uintptr_t{kPrefaultPage - 1};
  const std::uintptr_t end = (first + bytes) & ~std::uintptr_t{kPrefaultPage - 1};
  if (end <= start || end - start < kPrefaultMinimum) return;
  (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace tavrisk
