// The running statement's deadline, one cell per thread (QUERY_DEADLINE),
// and the one way loops consult it (`DeadlineTicker`).
//
// Both executors fill the cell for the whole of a statement (planning
// included) and empty it on every way out; long-running loops read it. A
// loop fanned out to the worker pool carries the cell over to its workers
// (`QueryDeadlineScope` around the worker's share). Being thread-local, it
// needs no lock and concurrent queries never see each other's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "query/executor/record/execution_error.h"

namespace tavrisk::executor {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Now plus the time-out, or no deadline for 0 or for a time-out too large to
// represent (which could never pass anyway).
Deadline deadline_after(std::uint64_t seconds) noexcept;

// The deadline of the statement running on this thread, if any.
Deadline query_deadline() noexcept;
void set_query_deadline(Deadline deadline) noexcept;

// Whether a deadline is set and the monotonic clock has passed it.
bool query_deadline_passed() noexcept;

// RuntimeError "Query timed out" when the deadline has passed.
std::expected<void, ExecutionError> check_query_deadline();

// Sets the cell for a scope and puts back what it held before on every way
// out, so a scope inside another (a plan run inside a query) leaves the
// outer one's deadline in force.
class QueryDeadlineScope {
 public:
  explicit QueryDeadlineScope(Deadline deadline) noexcept : previous_(query_deadline()) {
    set_query_deadline(deadline);
  }
  ~QueryDeadlineScope() { set_query_deadline(previous_); }
  QueryDeadlineScope(const QueryDeadlineScope&) = delete;
  QueryDeadlineScope& operator=(const QueryDeadlineScope&) = delete;

 private:
  Deadline previous_;
};

// The count of units ticked on this thread and not yet followed by a
// reading of the clock. Shared by every loop on the thread, so a search run
// afresh for each row (a shortest path, a pattern predicate) adds up over
// the rows even when each one is short.
inline thread_local std::uint64_t DEADLINE_TICKS = 0;

// How every loop that can run long without handing a row up honours the
// deadline: it ticks once per unit of work (a row consumed, a relationship
// looked at, a batch counted by its rows) and the clock is read only once
// per kStride units, so the check costs a counter increment per unit. A
// stride of work takes well under a millisecond in every loop that ticks,
// which keeps a query's overrun of its deadline small.
//
// A ticker counts on from where the thread's cell stood when it was made
// and, when it goes, adds the units it ticked since then (or since its last
// reading of the clock) to the cell: a loop made for one short call still
// reaches the stride over many calls, and so do searches nested in one
// another (a pattern comprehension inside another one's projection), whose
// inner tickers come and go while the outer one lives. A reading of the
// clock empties the cell too. Owned by one operator or search, on the
// query's thread; no lock.
class DeadlineTicker {
 public:
  static constexpr std::uint32_t kStride = 4096;

  DeadlineTicker() noexcept : count_(DEADLINE_TICKS), start_(count_) {}
  ~DeadlineTicker() { DEADLINE_TICKS += count_ - start_; }
  // A copy hands on only the units it ticks itself.
  DeadlineTicker(const DeadlineTicker& other) noexcept : count_(other.count_), start_(other.count_) {}
  DeadlineTicker& operator=(const DeadlineTicker& other) noexcept {
    count_ = other.count_;
    start_ = other.count_;
    return *this;
  }

  // RuntimeError "Query timed out" once the deadline has passed; the clock
  // is read when the units ticked since the last reading reach kStride.
  std::expected<void, ExecutionError> tick(std::uint64_t units = 1) {
    count_ += units;
    if (count_ < kStride) [[likely]] return {};
    return read_clock();
  }

 private:
  [[gnu::noinline]] std::expected<void, ExecutionError> read_clock() {
    count_ = 0;
    start_ = 0;
    DEADLINE_TICKS = 0;
    return check_query_deadline();
  }

  std::uint64_t count_;
  std::uint64_t start_;  // count_ as last handed to (or read from) the cell
};

// How many bytes of a value copied or walked count as one unit of work.
inline constexpr std::uint64_t kBytesPerTick = 64;

// The ticking of expression loops (comprehensions, quantifiers, reduce,
// range, list and string building), which own no state: an expression is
// evaluated afresh for every row, so they count in the thread's cell.
inline std::expected<void, ExecutionError> tick_expression(std::uint64_t units = 1) {
  DEADLINE_TICKS += units;
  if (DEADLINE_TICKS < DeadlineTicker::kStride) [[likely]] return {};
  DEADLINE_TICKS = 0;
  return check_query_deadline();
}

}  // namespace tavrisk::executor
