// Measure values, rollup kinds and the two range structures behind rollups.
//
// Plain data with no locks: every structure here lives inside an OehIndex and
// is guarded by its registry entry's lock.
//
// Integer arithmetic is 128-bit and wraps; it is carried out on unsigned
// 128-bit values, where wrapping is defined, and converted back. A float is
// turned into an integer only by truncation toward zero that saturates at the
// ends of the 128-bit range, NaN giving 0.
#pragma once

#include <bit>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrisk::index::hierarchy {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// a + b and a - b with 128-bit wrapping.
inline Int128 wrapping_add(Int128 a, Int128 b) {
  return static_cast<Int128>(static_cast<UInt128>(a) + static_cast<UInt128>(b));
}
inline Int128 wrapping_sub(Int128 a, Int128 b) {
  return static_cast<Int128>(static_cast<UInt128>(a) - static_cast<UInt128>(b));
}
inline Int128 wrapping_neg(Int128 a) { return wrapping_sub(0, a); }
// Truncation toward zero, saturating at the 128-bit range; NaN gives 0.
Int128 saturating_to_int128(double v);

// A measure or rollup value. Empty is the neutral element of every combine;
// a node with no value at all is the absence of a MeasureValue.
class MeasureValue {
 public:
  enum class Kind : std::uint8_t { Int, Float, Empty };

  MeasureValue() : kind_(Kind::Empty), i_(0) {}
  static MeasureValue integer(Int128 v) {
    MeasureValue m;
    m.kind_ = Kind::Int;
    m.i_ = v;
    return m;
  }
  static MeasureValue floating(double v) {
    MeasureValue m;
    m.kind_ = Kind::Float;
    m.f_ = v;
    return m;
  }
  static MeasureValue empty() { return MeasureValue(); }

  Kind kind() const { return kind_; }
  bool is_int() const { return kind_ == Kind::Int; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_empty() const { return kind_ == Kind::Empty; }
  Int128 as_int() const { return i_; }
  double as_float() const { return f_; }
  // The value as a 64-bit float: Int converted to the nearest, Empty 0.0.
  double to_double() const {
    return kind_ == Kind::Float ? f_ : kind_ == Kind::Int ? static_cast<double>(i_) : 0.0;
  }

  // Same kind and same content (floats bit for bit, so NaN equals NaN).
  friend bool operator==(const MeasureValue& a, const MeasureValue& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Kind::Int) return a.i_ == b.i_;
    if (a.kind_ == Kind::Float) return std::bit_cast<std::uint64_t>(a.f_) == std::bit_cast<std::uint64_t>(b.f_);
    return true;
  }

 private:
  friend class MeasureSlot;
  Kind kind_;
  union {
    Int128 i_;
    double f_;
  };
};

// One node's measure value or its absence, in the 32 bytes of a value: an
// index keeps one per node, and a separate presence table would cost every
// update another cache miss.
class MeasureSlot {
 public:
  MeasureSlot() { value_.kind_ = kAbsent; }
  explicit MeasureSlot(const std::optional<MeasureValue>& v) : MeasureSlot() {
    if (v) value_ = *v;
  }
  bool present() const { return value_.kind_ != kAbsent; }
  // Requires present().
  const MeasureValue& value() const { return value_; }
  std::optional<MeasureValue> get() const { return present() ? std::optional<MeasureValue>(value_) : std::nullopt; }

 private:
  // A tag no MeasureValue carries.
  static constexpr MeasureValue::Kind kAbsent = static_cast<MeasureValue::Kind>(0xFF);
  MeasureValue value_;
};

// Debug text: Int(5), Float(2.5), Empty.
std::string measure_debug(const MeasureValue& v);
std::string measure_debug(const std::optional<MeasureValue>& v);

enum class RollupOp : std::uint8_t { Sum = 0, Count = 1, Min = 2, Max = 3 };
inline constexpr std::size_t kRollupOps = 4;

// "sum", "count", "min", "max".
std::string_view rollup_name(RollupOp op);
// The name in any ASCII letter case; none for anything else.
std::optional<RollupOp> parse_rollup(std::string_view text);
// Int 0 for Sum and Count, Empty for Min and Max.
inline MeasureValue rollup_identity(RollupOp op) {
  return op == RollupOp::Sum || op == RollupOp::Count ? MeasureValue::integer(0) : MeasureValue::empty();
}

// Empty yields the other operand; Sum and Count add (Int + Int stays Int,
// anything else is Float); Min and Max pick an operand, which keeps its kind.
// A comparison with NaN is false, so NaN on either side picks `b`.
inline MeasureValue combine(RollupOp op, const MeasureValue& a, const MeasureValue& b) {
  if (a.is_empty()) return b;
  if (b.is_empty()) return a;
  const bool both_int = a.is_int() && b.is_int();
  switch (op) {
    case RollupOp::Sum:
    case RollupOp::Count:
      if (both_int) return MeasureValue::integer(wrapping_add(a.as_int(), b.as_int()));
      return MeasureValue::floating(a.to_double() + b.to_double());
    case RollupOp::Min:
      if (both_int) return b.as_int() < a.as_int() ? b : a;
      return a.to_double() <= b.to_double() ? a : b;
    case RollupOp::Max:
      if (both_int) return a.as_int() < b.as_int() ? b : a;
      return a.to_double() >= b.to_double() ? a : b;
  }
  return a;
}

// Prefix sums over `count` values, of floats or of 128-bit integers.
class Fenwick {
 public:
  // A float tree when any value is Float, else an integer tree; Empty enters as 0.
  static Fenwick build(std::span<const MeasureValue> values);

  // Adds `delta` at the 0-based index. A float tree adds its float form; an
  // integer tree adds an Int as is, a Float truncated (saturating, NaN as 0),
  // and ignores Empty.
  void add(std::size_t index, const MeasureValue& delta);
  // Starts loading the cells add(index, ...) will touch, so that a caller
  // updating several structures waits for all their cells at once.
  void prefetch(std::size_t index) const;
  // Total over the 0-based inclusive range; Int 0 when hi < lo.
  MeasureValue range(std::size_t lo, std::size_t hi) const;

  bool is_float() const { return is_float_; }
  std::size_t count() const { return count_; }
  // (count + 1) cells of 8 bytes (float) or 16 bytes (integer).
  std::size_t size_bytes() const { return (count_ + 1) * (is_float_ ? 8 : 16); }

 private:
  bool is_float_ = false;
  std::size_t count_ = 0;
  // Cell 0 unused; cell i totals the 1-based range (i - (i & -i), i].
  std::vector<double> floats_;
  std::vector<Int128> ints_;
};

// Allocates on 64-byte boundaries, so that two 32-byte values that belong
// together (a segment tree's sibling cells) share one cache line.
template <class T>
struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{64}); }
  friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};

// Min or Max over ranges of `count` values.
class SegmentTree {
 public:
  static SegmentTree build(std::span<const MeasureValue> values, RollupOp op);
  // An index at or beyond count is ignored.
  void set(std::size_t index, const MeasureValue& value);
  // Starts loading the leaf pair and the lowest parents set(index, ...) reads.
  void prefetch(std::size_t index) const;
  // The op's identity when hi < lo or lo >= count; hi is clipped to count - 1.
  MeasureValue range(std::size_t lo, std::size_t hi) const;

  std::size_t count() const { return count_; }
  std::size_t size_bytes() const { return 2 * size_ * 32; }

 private:
  std::vector<MeasureValue, CacheLineAllocator<MeasureValue>> tree_;  // leaf i at size + i; cell 0 unused
  std::size_t size_ = 1;
  std::size_t count_ = 0;
  RollupOp op_ = RollupOp::Min;
};

}  // namespace tavrisk::index::hierarchy
