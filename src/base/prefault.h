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
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tavrisk {

// Ranges below this are left to fault in: the call would cost more than it saves.
inline constexpr std::size_t kPrefaultMinimum = 64 * 1024;

inline void prefault_for_write(void* begin, std::size_t bytes) noexcept {
  static const std::uintptr_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uintptr_t>(size) : std::uintptr_t{4096};
  }();
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t start = (first + page - 1) & ~(page - 1);
  const std::uintptr_t end = (first + bytes) & ~(page - 1);
  if (end <= start || end - start < kPrefaultMinimum) return;
  (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace tavrisk
