// How an element's range bounds are filed in BandIntervals, shared by the
// operators that search them (unwind/band_unwind.h, join/band_join.h):
// stateless, so no lock.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "query/executor/eval/evaluator.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/band_intervals.h"

namespace tavrisk::executor {

// Files element `e` by the bounds `compiled[k]` of `limits[k]` read from
// `row`: one interval when every bound is an integer, tested for every probe
// when one is not, nothing when no integer is left between them.
inline void file_band_element(BandIntervals& intervals, std::uint32_t e, const std::vector<BandLimit>& limits,
                              const std::vector<BoundExpr>& compiled, const RowRef& row,
                              const graph::GraphStore& store) {
  std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  bool empty = false;
  for (std::size_t k = 0; k < limits.size(); ++k) {
    auto v = limits[k].general ? eval_bound(compiled[k], row, store)
                               : filter_eval::evaluate_expression(compiled[k], row, store);
    const graph::PropertyValue* p = v ? v->as_property() : nullptr;
    if (p == nullptr || !p->is(graph::PropertyKind::Integer)) {
      intervals.add_tested(e);
      return;
    }
    empty = empty || !BandIntervals::narrow(p->as_integer(), limits[k].lower, limits[k].strict, lo, hi);
  }
  if (!empty) intervals.add(e, lo, hi);
}

}  // namespace tavrisk::executor
