// Giving freed memory back to the system.
//
// The C library keeps what a program frees for its next allocations: the
// free chunks of its heaps stay mapped and resident, and only a free stretch
// at the very top of a heap is returned by itself. After a statement that
// freed a great deal (a rolled-back write, a large deletion, a dropped
// store), that memory would stay counted against the process, in resident
// memory and against an address-space limit, though nothing uses it.
// release_free_memory() asks the allocator to return every free page it
// holds, in every arena; the heaps' tops are unmapped, free pages inside
// them are dropped from resident memory. It walks the allocator's free
// lists, so callers ask for it only after freeing much.
// Thread safety: may be called from any thread (the allocator locks).
#pragma once

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavrisk::base {

// Work (entities or changes) past which a statement's end or a store's
// release is worth giving the memory back for.
inline constexpr unsigned long kReleaseMemoryAfter = 1UL << 16;

inline void release_free_memory() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace tavrisk::base
