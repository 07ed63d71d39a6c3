// The running statement's memory budget, one cell per thread.
//
// A statement's data grows at a few places: tables of groups, keys and
// seen rows, buffers of sorted or materialised rows, long strings and lists
// built by its expressions. Each of those counts its bytes here as it grows
// (never per allocation), and a statement whose count passes the budget
// ends with "out of memory" before the machine has to swap. What a buffer
// gives back is not counted off: the count is the most the statement could
// be holding, which errs on the side of stopping.
//
// The executors set the cell for a statement (`MemoryBudgetScope`); no
// budget is set outside a statement. Being thread-local it needs no lock.
#pragma once

#include <cstdint>
#include <limits>

#include "base/memory_reserve.h"

namespace tavrisk::base {

struct MemoryBudget {
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t used = 0;
};

inline thread_local MemoryBudget STATEMENT_MEMORY;

// Counts `bytes` more; false when the statement is now over its budget.
inline bool charge_memory(std::uint64_t bytes) noexcept {
  MemoryBudget& b = STATEMENT_MEMORY;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  b.used = bytes > kMax - b.used ? kMax : b.used + bytes;
  return b.used <= b.limit;
}

// Whether one value of `bytes` fits in what the budget has left, without
// counting it (a value an expression builds and drops).
inline bool fits_memory(std::uint64_t bytes) noexcept {
  const MemoryBudget& b = STATEMENT_MEMORY;
  return b.used <= b.limit && bytes <= b.limit - b.used;
}

// The budget for a scope, and the cell's former value back on every way out.
class MemoryBudgetScope {
 public:
  explicit MemoryBudgetScope(std::uint64_t limit) noexcept : previous_(STATEMENT_MEMORY) {
    STATEMENT_MEMORY = MemoryBudget{limit, 0};
    arm_memory_reserve();
  }
  ~MemoryBudgetScope() { STATEMENT_MEMORY = previous_; }
  MemoryBudgetScope(const MemoryBudgetScope&) = delete;
  MemoryBudgetScope& operator=(const MemoryBudgetScope&) = delete;

 private:
  MemoryBudget previous_;
};

// No limit for a scope inside a statement, the count kept: what puts back
// the store's state after a failure (a rollback) must not fail for want of
// budget.
class MemoryBudgetLifted {
 public:
  MemoryBudgetLifted() noexcept : limit_(STATEMENT_MEMORY.limit) {
    STATEMENT_MEMORY.limit = std::numeric_limits<std::uint64_t>::max();
  }
  ~MemoryBudgetLifted() { STATEMENT_MEMORY.limit = limit_; }
  MemoryBudgetLifted(const MemoryBudgetLifted&) = delete;
  MemoryBudgetLifted& operator=(const MemoryBudgetLifted&) = delete;

 private:
  std::uint64_t limit_;
};

}  // namespace tavrisk::base
