// The running read query's deadline, one cell per thread (QUERY_DEADLINE),
// and the one way loops consult it (`DeadlineTicker`).
//
// The read-only executor fills the cell for the whole of a read query
// (planning included) and empties it on every way out; long-running loops
// read it. Nothing else writes it. Being thread-local, it needs no lock and
// concurrent queries never see each other's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "query/executor/record/execution_error.h"

namespace tavrisk::executor {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// The deadline of the read query running on this thread, if any.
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

// How every loop that can run long without handing a row up honours the
// deadline: it ticks once per unit of work (a row consumed, a relationship
// looked at, a batch counted by its rows) and the clock is read only once
// per kStride units, so the check costs a counter increment per unit. A
// stride of work takes well under a millisecond in every loop that ticks,
// which keeps a query's overrun of its deadline small.
//
// Owned by one operator or search, on the query's thread; no lock.
class DeadlineTicker {
 public:
  static constexpr std::uint32_t kStride = 4096;

  // RuntimeError "Query timed out" once the deadline has passed; the clock
  // is read when the units ticked since the last reading reach kStride.
  std::expected<void, ExecutionError> tick(std::uint64_t units = 1) {
    count_ += units;
    if (count_ < kStride) [[likely]] return {};
    count_ = 0;
    return check_query_deadline();
  }

 private:
  std::uint64_t count_ = 0;
};

}  // namespace tavrisk::executor
