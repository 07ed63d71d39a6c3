// BandIntervals: the elements of a list (or the rows of an input read
// whole) as closed integer intervals, searched by a probe value: which
// elements a row pairs with under range conditions `probe OP bound` whose
// bounds are worked out once per element (unwind/band_unwind.h,
// join/band_join.h). An element whose bounds are not all integers is
// tested by the conditions themselves for every probe.
//
// Built once per run by one thread, then only read.
#pragma once

#include <cstdint>
#include <vector>

#include "query/parser/ast.h"

namespace tavrisk::executor {

// One condition `probe OP bound`, the probe on the left: `lower` for >= and
// > (the bound is below the probe), `strict` for > and <; `general` when the
// bound is read by the general rules (a WITH's condition), else by the
// filter's.
struct BandLimit {
  query::Expression bound;
  bool lower = false;
  bool strict = false;
  bool general = false;
};

class BandIntervals {
 public:
  // Narrows [lo, hi] by one condition `probe OP b` (`lower` for >= and >,
  // `strict` for > and <); false when no integer is left.
  static bool narrow(std::int64_t b, bool lower, bool strict, std::int64_t& lo, std::int64_t& hi);

  // Element `e` pairs with the probes in [lo, hi] (lo <= hi).
  void add(std::uint32_t e, std::int64_t lo, std::int64_t hi) { intervals_.push_back({lo, hi, e}); }
  // Element `e` is tested for every probe. Elements come in ascending order.
  void add_tested(std::uint32_t e) { tested_.push_back(e); }
  // Call once, after the last add.
  void finish();

  // The elements an integer probe pairs with, ascending, into `out`;
  // `test[i]` (filled only when some element is tested) says whether out[i]
  // must still be tested. `scratch` is the caller's, kept between calls.
  void find(std::int64_t x, std::vector<std::uint32_t>& out, std::vector<std::uint8_t>& test,
            std::vector<std::uint32_t>& scratch) const;

 private:
  struct Interval {
    std::int64_t lo;
    std::int64_t hi;
    std::uint32_t element;
  };
  // Sorted by lo; reach_[k] is the largest hi of entries 0..k, so a search
  // walking down from the last lo <= probe stops where no earlier interval
  // reaches the probe.
  std::vector<Interval> intervals_;
  std::vector<std::int64_t> reach_;
  std::vector<std::uint32_t> tested_;
};

}  // namespace tavrisk::executor
