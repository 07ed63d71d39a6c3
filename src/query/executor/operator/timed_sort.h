// Sorting under the statement's deadline.
//
// A sort of many rows runs for seconds inside one library call. The
// comparison ticks the deadline; once it has passed, the comparison throws a
// private exception that unwinds the library's sort and is caught here, at
// once, as the error value "Query timed out". The sorted range then holds
// its elements in some order (a sort only swaps them), which the caller
// drops with the rest of the failed run.
#pragma once

#include <algorithm>
#include <expected>
#include <utility>

#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace timed_sort_detail {
struct TimedOut {};
}  // namespace timed_sort_detail

// Runs `order(timed)`, where `order` calls a library algorithm (std::sort,
// std::stable_sort, std::nth_element) with the comparison it is given, and
// `timed` is `less` ticking the deadline.
template <class Less, class Order>
std::expected<void, ExecutionError> order_in_time(Less&& less, Order&& order) {
  DeadlineTicker ticker;
  auto timed = [&](const auto& a, const auto& b) {
    if (!ticker.tick()) throw timed_sort_detail::TimedOut{};
    return less(a, b);
  };
  try {
    order(timed);
  } catch (const timed_sort_detail::TimedOut&) {
    return std::unexpected(ExecutionError::runtime("Query timed out"));
  }
  return {};
}

}  // namespace tavrisk::executor
