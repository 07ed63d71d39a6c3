/*
 * Finds which closed integer intervals contain a probe. finish sorts them by lower end and records
 * running maxima of the upper ends; find relies on both, so finish must run after the last add.
 * Elements that need testing join every result, flagged 1.
 */
#include "query/executor/operator/band_intervals.h"

#include <algorithm>
#include <limits>

namespace tavrisk::executor {

bool BandIntervals::narrow(std::int64_t b, bool lower, bool strict, std::int64_t& lo, std::int64_t& hi) {
  // probe > b is probe >= b + 1 and probe < b is probe <= b - 1; no integer
  // lies beyond the extremes.
  if (lower) {
    // Here b + 1 would overflow.
    if (strict && b == std::numeric_limits<std::int64_t>::max()) return false;
    lo = std::max(lo, strict ? b + 1 : b);
  } else {
    if (strict && b == std::numeric_limits<std::int64_t>::min()) return false;
    hi = std::min(hi, strict ? b - 1 : b);
  }
  // From the full range, > 3 and < 5 leave 4 to 4, while > 3 and < 4 leave lo 4 above hi 3, so
  // false.
  return lo <= hi;
}

void BandIntervals::finish() {
  std::sort(intervals_.begin(), intervals_.end(), [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
  reach_.resize(intervals_.size());
  std::int64_t reach = std::numeric_limits<std::int64_t>::min();
  for (std::size_t k = 0; k < intervals_.size(); ++k) reach_[k] = reach = std::max(reach, intervals_[k].hi);
}

void BandIntervals::find(std::int64_t x, std::vector<std::uint32_t>& out, std::vector<std::uint8_t>& test,
                         std::vector<std::uint32_t>& scratch) const {
  out.clear();
  test.clear();
  std::size_t k = static_cast<std::size_t>(
      std::upper_bound(intervals_.begin(), intervals_.end(), x,
                       [](std::int64_t v, const Interval& i) { return v < i.lo; }) -
      intervals_.begin());
  // With 1 to 9, 2 to 3 and 4 to 5, reach_ is 9, 9, 9: probe 6 visits all three and keeps the
  // first, probe 10 stops at once.
  while (k > 0 && reach_[k - 1] >= x) {
    --k;
    if (intervals_[k].hi >= x) out.push_back(intervals_[k].element);
  }
  const std::size_t found = out.size();
  // The walk went by descending lo, but the merge needs ascending elements.
  if (found > 1) std::sort(out.begin(), out.end());
  if (tested_.empty()) return;
  // Both runs ascending: merge them, marking the tested ones.
  std::vector<std::uint32_t>& merged = scratch;
  merged.clear();
  std::size_t a = 0;
  std::size_t b = 0;
  while (a < found || b < tested_.size()) {
    if (b == tested_.size() || (a < found && out[a] < tested_[b])) {
      merged.push_back(out[a++]);
      test.push_back(0);
    } else {
      merged.push_back(tested_[b++]);
      test.push_back(1);
    }
  }
  out.swap(merged);
}

}  // namespace tavrisk::executor
