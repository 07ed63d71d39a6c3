// Intersection of two sorted, duplicate-free runs of node indices: the inner
// loop of triangle counting and of the clustering coefficients.
//
// Runs of similar length are merged (one pass over both, no branch to
// mispredict on the common step); when one run is many times longer than the
// other, each member of the short run is found in the long one by galloping
// (double the step until it passes, then halve back), so the cost follows
// the short run times the logarithm of the long one. The query engine's trie
// join moves its cursors the same way over the store's adjacency; this copy
// works on the plain index runs of a view, which the library owns.
#pragma once

#include <cstddef>
#include <span>

namespace tavrisk::algorithms {

namespace detail {

// Runs this many times longer than the other are galloped through.
inline constexpr std::size_t kGallopRatio = 32;

// The first position at or after `from` in [from, end) whose value is not
// below `key`, or `end`.
template <class T>
const T* gallop_to(const T* from, const T* end, T key) {
  // Offsets from `from`, so that no pointer is formed past the end.
  const std::size_t size = static_cast<std::size_t>(end - from);
  std::size_t lo = 0;  // everything before lo is below key
  std::size_t step = 1;
  while (lo + step < size && from[lo + step] < key) {
    lo += step;
    step <<= 1;
  }
  if (lo < size && !(from[lo] < key)) return from + lo;
  std::size_t hi = lo + step < size ? lo + step : size;  // from[hi] >= key, or the end
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (from[mid] < key) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return from + hi;
}

}  // namespace detail

// Calls on_common(i) for every position i of `a` whose value is also in
// `b`, in ascending order.
template <class T, class OnCommon>
void for_each_common(std::span<const T> a, std::span<const T> b, OnCommon&& on_common) {
  if (a.empty() || b.empty()) return;
  const T* const first = a.data();
  const T* p = first;
  const T* const pe = p + a.size();
  const T* q = b.data();
  const T* const qe = q + b.size();
  if (b.size() / a.size() >= detail::kGallopRatio) {
    for (; p != pe; ++p) {
      q = detail::gallop_to(q, qe, *p);
      if (q == qe) return;
      if (*q == *p) on_common(static_cast<std::size_t>(p - first));
    }
    return;
  }
  if (a.size() / b.size() >= detail::kGallopRatio) {
    for (; q != qe; ++q) {
      p = detail::gallop_to(p, pe, *q);
      if (p == pe) return;
      if (*p == *q) on_common(static_cast<std::size_t>(p - first));
    }
    return;
  }
  while (p != pe && q != qe) {
    const T x = *p;
    const T y = *q;
    if (x == y) on_common(static_cast<std::size_t>(p - first));
    p += x <= y;
    q += y <= x;
  }
}

// |a ∩ b|.
template <class T>
std::size_t intersection_size(std::span<const T> a, std::span<const T> b) {
  std::size_t count = 0;
  for_each_common(a, b, [&count](std::size_t) { ++count; });
  return count;
}

}  // namespace tavrisk::algorithms
