// The running read query's deadline, one cell per thread (QUERY_DEADLINE).
//
// The read-only executor fills the cell while it pulls a plan and empties it on
// every way out; long-running operators read it. Nothing else writes it. Being
// thread-local, it needs no lock and concurrent queries never see each other's.
#pragma once

#include <chrono>
#include <expected>
#include <optional>

#include "query/executor/operator/execution_error.h"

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

// Sets the cell for a scope and empties it on every way out.
class QueryDeadlineScope {
 public:
  explicit QueryDeadlineScope(Deadline deadline) noexcept { set_query_deadline(deadline); }
  ~QueryDeadlineScope() { set_query_deadline(std::nullopt); }
  QueryDeadlineScope(const QueryDeadlineScope&) = delete;
  QueryDeadlineScope& operator=(const QueryDeadlineScope&) = delete;
};

}  // namespace tavrisk::executor
