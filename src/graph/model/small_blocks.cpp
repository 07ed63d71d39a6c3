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

// Plain data, never destroyed: blocks freed after the thread's clean-up
// (by another thread-local object, or a static one at exit) still find it,
// and go straight back to the global allocator.
struct Cache {
  void* heads[kClasses] = {};
  std::size_t counts[kClasses] = {};
  bool registered = false;  // the clean-up below is set up for this thread
  bool drained = false;     // it has run: keep nothing more
};

thread_local Cache cache;

// Frees the thread's kept blocks when the thread ends.
struct Drain {
  ~Drain() {
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (void* block = cache.heads[c]) {
        cache.heads[c] = *static_cast<void**>(block);
        ::operator delete(block, (c + 1) * kGranule);
      }
      cache.counts[c] = 0;
    }
    cache.drained = true;
  }
};

// Whether this thread may keep blocks: sets up its clean-up the first time.
bool may_keep(Cache& own) {
  if (own.registered) return !own.drained;
  static thread_local Drain drain;
  (void)drain;
  own.registered = true;
  return true;
}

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
    if (own.counts[c] < kKeptBytes / ((c + 1) * kGranule) && may_keep(own)) {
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
