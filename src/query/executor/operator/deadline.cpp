#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {
thread_local Deadline QUERY_DEADLINE;
}

Deadline query_deadline() noexcept { return QUERY_DEADLINE; }

void set_query_deadline(Deadline deadline) noexcept { QUERY_DEADLINE = deadline; }

bool query_deadline_passed() noexcept { return QUERY_DEADLINE && Clock::now() > *QUERY_DEADLINE; }

std::expected<void, ExecutionError> check_query_deadline() {
  if (query_deadline_passed()) return std::unexpected(ExecutionError::runtime("Query timed out"));
  return {};
}

}  // namespace tavrisk::executor
