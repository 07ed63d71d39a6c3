// The statement's memory budget (base/memory_budget.h) as the executor's
// error values: "out of memory" once the data a statement holds or builds
// would pass it.
#pragma once

#include <cstdint>
#include <expected>

#include "base/memory_budget.h"
#include "query/executor/record/execution_error.h"

namespace tavrisk::executor {

inline ExecutionError out_of_memory() { return ExecutionError::runtime("out of memory"); }

// Counts `bytes` more of what the statement holds (rows kept by a sort, a
// barrier, a join, the result).
inline std::expected<void, ExecutionError> charge_memory(std::uint64_t bytes) {
  if (base::charge_memory(bytes)) [[likely]] return {};
  return std::unexpected(out_of_memory());
}

// A value of `bytes` that an expression is about to build.
inline std::expected<void, ExecutionError> check_value_memory(std::uint64_t bytes) {
  if (base::fits_memory(bytes)) [[likely]] return {};
  return std::unexpected(out_of_memory());
}

}  // namespace tavrisk::executor
