#include "query/executor/operator/deadline.h"

#include <limits>

#include "base/memory_reserve.h"

namespace tavrisk::executor {

namespace {
thread_local Deadline QUERY_DEADLINE;
}

Deadline deadline_after(std::uint64_t seconds) noexcept {
  if (seconds == 0) return std::nullopt;
  const Clock::time_point now = Clock::now();
  using Rep = Clock::duration::rep;
  const Rep max_ticks = std::numeric_limits<Rep>::max() - now.time_since_epoch().count();
  const Rep ticks_per_second = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
  if (seconds > static_cast<std::uint64_t>(max_ticks / ticks_per_second)) return std::nullopt;
  return now + Clock::duration(static_cast<Rep>(seconds) * ticks_per_second);
}

Deadline query_deadline() noexcept { return QUERY_DEADLINE; }

void set_query_deadline(Deadline deadline) noexcept { QUERY_DEADLINE = deadline; }

bool query_deadline_passed() noexcept { return QUERY_DEADLINE && Clock::now() > *QUERY_DEADLINE; }

std::expected<void, ExecutionError> check_query_deadline() {
  if (query_deadline_passed()) return std::unexpected(ExecutionError::runtime("Query timed out"));
  // The heap ran dry and its reserve was spent to keep it whole: end the
  // statement while there is still room to roll it back.
  if (base::memory_exhausted()) return std::unexpected(ExecutionError::runtime("out of memory"));
  return {};
}

}  // namespace tavrisk::executor
