#include "base/memory_reserve.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tavrisk::base {
namespace {

// The address space the process has mapped, in bytes.
std::size_t mapped_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  const int read = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return read == 1 ? pages * 4096 : 0;
}

// Fills the heap with small blocks until it can give no more, then frees all
// but every twentieth and the last, as a failed statement's data goes while
// the store's stays between it: most of the memory is free again, in runs
// of some 76 KB, and stays mapped.
void fill_and_free_heap() {
  std::vector<void*> blocks;
  blocks.reserve(1 << 20);
  while (blocks.size() < blocks.capacity()) {
    void* b = std::malloc(4000);
    if (b == nullptr) break;
    blocks.push_back(b);
  }
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    if (i % 20 != 19) std::free(blocks[i]);
  }
}

// Runs in a child process, whose exit code says what it found: 0 when the
// reserve was made again.
[[noreturn]] void refill_after_the_heap_ran_dry() {
  arm_memory_reserve();
  const rlim_t cap = mapped_bytes() + (std::size_t{256} << 20);
  const rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
  fill_and_free_heap();
  give_back_memory_reserve();  // as a failed allocation would
  if (!memory_exhausted()) std::exit(4);
  fill_and_free_heap();  // what the reserve gave back is taken too
  if (std::malloc(kMemoryReserveBytes) != nullptr) std::exit(5);  // no room for one block
  arm_memory_reserve();
  if (MEMORY_RESERVE.load() == nullptr) std::exit(2);
  std::exit(memory_exhausted() ? 1 : 0);
}

// A statement that failed after filling the heap leaves its memory free in
// the heap, in pieces, and mapped: under an address-space limit there is no
// room for a new reserve in one block, neither mapped apart nor in the
// heap. The reserve is then made of small blocks out of the heap (else the
// next failed allocation would find none to give back), and memory is not
// left marked as exhausted for good (every later statement
// would stop with "out of memory").
TEST(MemoryReserve, ARefilledReserveComesOutOfTheHeapAfterItRanDry) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator maps memory of its own";
#else
  EXPECT_EXIT(refill_after_the_heap_ran_dry(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace tavrisk::base
