// A read hint the compiler keeps.
//
// GCC 12's dead-code pass removed the __builtin_prefetch calls of small
// inline members (the adjacency lists' read-ahead) from the loops that call
// them, leaving those loops to wait on every miss; an asm statement is never
// removed. The address is passed as a number, not as memory the statement
// reads, so the compiler assumes nothing about it: a hint never faults, and
// any address, null included, may be given.
#pragma once

namespace tavrisk {

inline void prefetch_read(const void* address) noexcept {
#if defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace tavrisk
