/*
 * Turns measure values and rollup ops into text and back, and holds the two array-backed range
 * structures behind rollups. The Fenwick tree answers totals by subtracting two prefix sums, so it
 * fits only an operation that can be undone; the segment tree combines whole cells and needs no
 * inverse. Both are built in linear time from a span of values, then kept current by point
 * updates, and take 0-based inclusive ranges.
 */
#include "index/hierarchy/monoid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "graph/model/property.h"

namespace tavrisk::index::hierarchy {

namespace {

constexpr Int128 kInt128Max = static_cast<Int128>(~UInt128{0} >> 1);
// Written as -max - 1 because 2^127 itself does not fit in an Int128.
constexpr Int128 kInt128Min = -kInt128Max - 1;

std::string int128_text(Int128 v) {
  if (v == 0) return "0";
  // The magnitude is taken in unsigned arithmetic, since negating the minimum, -2^127, would
  // overflow as a signed value.
  UInt128 u = v < 0 ? UInt128{0} - static_cast<UInt128>(v) : static_cast<UInt128>(v);
  std::string digits;
  while (u != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (v < 0) digits.push_back('-');
  // Digits were collected lowest first with the sign last, so -120 is gathered as "021-" and read
  // backwards.
  return {digits.rbegin(), digits.rend()};
}

}  // namespace

Int128 saturating_to_int128(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // 2^127 is exact in a double; every double below it and at or above -2^127
  // truncates to a representable integer.
  constexpr double kLimit = 170141183460469231731687303715884105728.0;
  if (v >= kLimit) return kInt128Max;
  // Exactly -2^127 passes this test and converts to the minimum without loss.
  if (v < -kLimit) return kInt128Min;
  return static_cast<Int128>(v);
}

std::string measure_debug(const MeasureValue& v) {
  switch (v.kind()) {
    case MeasureValue::Kind::Int:
      return "Int(" + int128_text(v.as_int()) + ")";
    case MeasureValue::Kind::Float: {
      std::string out = "Float(";
      graph::append_float(out, v.as_float());
      return out + ")";
    }
    case MeasureValue::Kind::Empty:
      return "Empty";
  }
  return "Empty";
}

std::string measure_debug(const std::optional<MeasureValue>& v) { return v ? measure_debug(*v) : "none"; }

std::string_view rollup_name(RollupOp op) {
  switch (op) {
    case RollupOp::Sum:
      return "sum";
    case RollupOp::Count:
      return "count";
    case RollupOp::Min:
      return "min";
    case RollupOp::Max:
      return "max";
  }
  return "sum";
}

std::optional<RollupOp> parse_rollup(std::string_view text) {
  // "count" is the longest name; this bound also keeps the loop inside the five-byte buffer.
  if (text.size() > 5) return std::nullopt;
  char lower[5];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The buffer has no terminator, so the view carries the length.
  const std::string_view name(lower, text.size());
  if (name == "sum") return RollupOp::Sum;
  if (name == "count") return RollupOp::Count;
  if (name == "min") return RollupOp::Min;
  if (name == "max") return RollupOp::Max;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Fenwick

Fenwick Fenwick::build(std::span<const MeasureValue> values) {
  Fenwick f;
  f.count_ = values.size();
  for (const MeasureValue& v : values) {
    if (v.is_float()) {
      f.is_float_ = true;
      break;
    }
  }
  // Linear build: each cell hands its total to the next cell covering it.
  const std::size_t n = f.count_;
  if (f.is_float_) {
    f.floats_.assign(n + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) {
      f.floats_[i] += values[i - 1].to_double();
      // i & (~i + 1) is the lowest set bit: cell 6 has bit 2 and feeds cell 8. Cells below i have
      // already fed it, so its total is final here.
      const std::size_t up = i + (i & (~i + 1));
      if (up <= n) f.floats_[up] += f.floats_[i];
    }
  } else {
    f.ints_.assign(n + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
      if (values[i - 1].is_int()) f.ints_[i] = wrapping_add(f.ints_[i], values[i - 1].as_int());
      const std::size_t up = i + (i & (~i + 1));
      if (up <= n) f.ints_[up] = wrapping_add(f.ints_[up], f.ints_[i]);
    }
  }
  return f;
}

void Fenwick::add(std::size_t index, const MeasureValue& delta) {
  if (is_float_) {
    const double d = delta.to_double();
    // Visits each cell whose range covers the index: index 4 with eight values touches cells 5, 6
    // and 8.
    for (std::size_t i = index + 1; i <= count_; i += i & (~i + 1)) floats_[i] += d;
    return;
  }
  if (delta.is_empty()) return;
  const Int128 d = delta.is_int() ? delta.as_int() : saturating_to_int128(delta.as_float());
  for (std::size_t i = index + 1; i <= count_; i += i & (~i + 1)) ints_[i] = wrapping_add(ints_[i], d);
}

void Fenwick::prefetch(std::size_t index) const {
  for (std::size_t i = index + 1; i <= count_; i += i & (~i + 1)) {
    if (is_float_) {
      __builtin_prefetch(&floats_[i]);
    } else {
      __builtin_prefetch(&ints_[i]);
    }
  }
}

MeasureValue Fenwick::range(std::size_t lo, std::size_t hi) const {
  if (hi < lo) return MeasureValue::integer(0);
  // The inclusive range becomes two prefix lengths: range(2, 4) is prefix(5) - prefix(2). Clipping
  // makes a range wholly past the end total zero.
  const std::size_t top = std::min(count_, hi + 1);
  const std::size_t bottom = std::min(count_, lo);
  if (is_float_) {
    auto prefix = [&](std::size_t k) {
      double s = 0.0;
      // Clearing the lowest set bit steps to the preceding block: a prefix of 6 adds cells 6 and
      // 4.
      for (; k != 0; k &= k - 1) s += floats_[k];
      return s;
    };
    return MeasureValue::floating(prefix(top) - prefix(bottom));
  }
  auto prefix = [&](std::size_t k) {
    Int128 s = 0;
    for (; k != 0; k &= k - 1) s = wrapping_add(s, ints_[k]);
    return s;
  };
  // Wrapped prefixes still subtract to the right total whenever that total fits in 128 bits.
  return MeasureValue::integer(wrapping_sub(prefix(top), prefix(bottom)));
}

// ---------------------------------------------------------------------------
// SegmentTree

SegmentTree SegmentTree::build(std::span<const MeasureValue> values, RollupOp op) {
  SegmentTree t;
  t.op_ = op;
  t.count_ = values.size();
  // The leaf row is a power of two: five values get eight leaves at cells 8 to 15, and the last
  // three keep the identity.
  t.size_ = t.count_ < 2 ? 1 : std::bit_ceil(t.count_);
  t.tree_.assign(2 * t.size_, rollup_identity(op));
  std::copy(values.begin(), values.end(), t.tree_.begin() + static_cast<std::ptrdiff_t>(t.size_));
  // Runs downward so both children are ready before their parent; with a single leaf the loop does
  // not run.
  for (std::size_t j = t.size_ - 1; j >= 1; --j) t.tree_[j] = combine(op, t.tree_[2 * j], t.tree_[2 * j + 1]);
  return t;
}

void SegmentTree::set(std::size_t index, const MeasureValue& value) {
  if (index >= count_) return;
  std::size_t c = size_ + index;
  tree_[c] = value;
  // A parent that comes out as it was leaves everything above it as it was.
  for (; c >= 2; c /= 2) {
    // Clearing and setting the low bit gives the left and right sibling whichever one c is: 11
    // yields 10 and 11.
    const MeasureValue up = combine(op_, tree_[c & ~std::size_t{1}], tree_[c | 1]);
    if (up == tree_[c / 2]) break;
    tree_[c / 2] = up;
  }
}

void SegmentTree::prefetch(std::size_t index) const {
  if (index >= count_) return;
  // The levels near the root are shared by every update and stay cached.
  std::size_t c = size_ + index;
  for (int level = 0; level < 4 && c >= 2; ++level, c /= 2) __builtin_prefetch(&tree_[c & ~std::size_t{1}]);
}

MeasureValue SegmentTree::range(std::size_t lo, std::size_t hi) const {
  MeasureValue result = rollup_identity(op_);
  if (hi < lo || lo >= count_) return result;
  hi = std::min(hi, count_ - 1);
  // Works on the half-open cell range [l, r), moving up a level each round. An odd l or r marks a
  // cell whose parent reaches outside the range, so it is taken alone. With eight leaves, range(1,
  // 4) starts at 9 and 13, takes cells 9 and 12, then cell 5, which covers indexes 2 and 3.
  for (std::size_t l = size_ + lo, r = size_ + hi + 1; l < r; l /= 2, r /= 2) {
    if (l & 1) result = combine(op_, result, tree_[l++]);
    if (r & 1) result = combine(op_, result, tree_[--r]);
  }
  return result;
}

}  // namespace tavrisk::index::hierarchy
