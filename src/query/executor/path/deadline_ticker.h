// A cheap way for long graph searches to honour the running query's
// deadline: the clock is read only every `kStride` steps, so a search can
// tick once per relationship it looks at.
//
// Owned by one search on the query's thread; no lock (the deadline cell is
// per thread).
#pragma once

#include <cstdint>
#include <expected>

#include "query/executor/operator/deadline.h"
#include "query/executor/operator/execution_error.h"

namespace tavrisk::executor {

class DeadlineTicker {
 public:
  static constexpr std::uint32_t kStride = 4096;

  // RuntimeError "Query timed out" once the deadline has passed; checked on
  // every kStride-th call.
  std::expected<void, ExecutionError> tick() {
    if (++count_ < kStride) return {};
    count_ = 0;
    return check_query_deadline();
  }

 private:
  std::uint32_t count_ = 0;
};

}  // namespace tavrisk::executor
