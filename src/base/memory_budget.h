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
// Values an expression builds (a comprehension's list, a list literal, the
// items of nested ones) are held only while they are being built, so they
// are not counted for good: what each one holds sits in `building` while it
// grows (`BuildingBytes`) and leaves it when its builder is done. A value
// is checked against what the budget has left after the statement's data
// and every value still being built on the thread.
//
// The executors set the cell for a statement (`MemoryBudgetScope`); no
// budget is set outside a statement. Being thread-local it needs no lock.
#pragma once

#include <cstdint>
#include <limits>
#include <new>

#include "base/memory_reserve.h"

namespace tavrisk::base {

struct MemoryBudget {
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t used = 0;
  std::uint64_t building = 0;  // held by values under construction (BuildingBytes)
};

inline thread_local MemoryBudget STATEMENT_MEMORY;

namespace detail {
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}
}  // namespace detail

// Counts `bytes` more; false when the statement is now over its budget.
inline bool charge_memory(std::uint64_t bytes) noexcept {
  MemoryBudget& b = STATEMENT_MEMORY;
  b.used = detail::saturating_add(b.used, bytes);
  return b.used <= b.limit;
}

// Whether one value of `bytes` fits in what the budget has left beside the
// values being built, without counting it (a value an expression builds and
// drops).
inline bool fits_memory(std::uint64_t bytes) noexcept {
  const MemoryBudget& b = STATEMENT_MEMORY;
  const std::uint64_t taken = detail::saturating_add(b.used, b.building);
  return taken <= b.limit && bytes <= b.limit - taken;
}

// What one value under construction holds, in the thread's `building`
// count while its builder lives. Counted in batches, so a list growing an
// item at a time touches the cell once per batch; the cell can lag behind
// by less than a batch per open builder.
class BuildingBytes {
 public:
  BuildingBytes() noexcept = default;
  ~BuildingBytes() { let_go(); }
  BuildingBytes(const BuildingBytes&) = delete;
  BuildingBytes& operator=(const BuildingBytes&) = delete;

  // Counts `bytes` more; false once the statement's data and the values
  // being built pass the budget.
  bool add(std::uint64_t bytes) noexcept {
    pending_ = detail::saturating_add(pending_, bytes);
    if (pending_ < kBatch) [[likely]] return true;
    MemoryBudget& b = STATEMENT_MEMORY;
    b.building = detail::saturating_add(b.building, pending_);
    held_ = detail::saturating_add(held_, pending_);
    pending_ = 0;
    return fits_memory(0);
  }

  // The value is built and handed on (or dropped): its bytes leave the count.
  void let_go() noexcept {
    pending_ = 0;
    if (held_ == 0) [[likely]] return;
    MemoryBudget& b = STATEMENT_MEMORY;
    b.building -= held_ < b.building ? held_ : b.building;
    held_ = 0;
  }

 private:
  static constexpr std::uint64_t kBatch = std::uint64_t{64} << 10;
  std::uint64_t held_ = 0;     // in the cell
  std::uint64_t pending_ = 0;  // not yet
};

// What a table's growth throws when it would pass the budget: a
// std::bad_alloc that says which memory ran out.
class MemoryBudgetSpent : public std::bad_alloc {
 public:
  const char* what() const noexcept override {
    return "out of memory: the statement's memory budget (TAVRISK_QUERY_MEMORY) is used up";
  }
};

// The budget for a scope, and the cell's former value back on every way out.
class MemoryBudgetScope {
 public:
  explicit MemoryBudgetScope(std::uint64_t limit) noexcept : previous_(STATEMENT_MEMORY) {
    STATEMENT_MEMORY = MemoryBudget{limit, 0, 0};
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
