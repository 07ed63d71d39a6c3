#include "graph/model/small_blocks.h"

namespace tavrisk::graph::small_blocks {

#if defined(__SANITIZE_ADDRESS__)

void* allocate(std::size_t bytes) { return ::operator new(bytes); }
void deallocate(void* block, std::size_t bytes) noexcept { ::operator delete(block, bytes); }

#else

namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = 4;  // 16, 32, 48 and 64 bytes
// What one thread keeps of one size: enough for the blocks of a statement
// of about 100,000 pairs, little beside the values that made them.
constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

struct Cache {
  void* heads[kClasses] = {};
  std::size_t counts[kClasses] = {};
  ~Cache() {
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (void* block = heads[c]) {
        heads[c] = *static_cast<void**>(block);
        ::operator delete(block, (c + 1) * kGranule);
      }
      // A block freed by a later clean-up of this thread is kept here and
      // lost with the thread; none goes to freed memory.
      counts[c] = 0;
    }
  }
};

thread_local Cache cache;

std::size_t class_of(std::size_t bytes) { return (bytes - 1) / kGranule; }

}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes - 1 < kClasses * kGranule) {
    Cache& own = cache;
    const std::size_t c = class_of(bytes);
    if (void* block = own.heads[c]) {
      own.heads[c] = *static_cast<void**>(block);
      --own.counts[c];
      return block;
    }
    // A block of the class's full size, so that it serves any request of the class later.
    return ::operator new((c + 1) * kGranule);
  }
  return ::operator new(bytes);
}

void deallocate(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes - 1 < kClasses * kGranule) {
    Cache& own = cache;
    const std::size_t c = class_of(bytes);
    if (own.counts[c] < kKeptBytes / ((c + 1) * kGranule)) {
      *static_cast<void**>(block) = own.heads[c];
      own.heads[c] = block;
      ++own.counts[c];
      return;
    }
    ::operator delete(block, (c + 1) * kGranule);
    return;
  }
  ::operator delete(block, bytes);
}

#endif

}  // namespace tavrisk::graph::small_blocks
