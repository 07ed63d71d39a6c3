// Samples drawn from a generator (any type with next_u32 and next_u64, in
// practice ChaCha12). Each function states how many words it consumes, since
// seeded callers (the solvers) depend on that to repeat a run exactly.
//
//   unit_draw         one 64-bit draw: (u >> 11) * 2^-53, in [0, 1).
//   range_draw        [lo, hi): one 64-bit draw per attempt, an attempt that
//                     rounds up to hi is retried.
//   index_draw        0 .. n-1: one 64-bit draw per attempt (multiply-shift
//                     with rejection of the biased low products).
//   word_range_draw   low .. high (32-bit): one 32-bit draw per attempt, the
//                     same method on 32 bits.
//   standard_normal   ziggurat of 256 layers: one 64-bit draw per attempt
//                     (8 bits choose the layer, the top 52 the position);
//                     a draw outside a layer's rectangle adds one unit draw
//                     for the wedge test, and the base layer's tail draws
//                     pairs of 64-bit values until a pair is accepted.
//
// No function loops forever or reads out of bounds on bad arguments: an empty
// or infinite range, n = 0 or high < low consume one draw and return the low
// end. Callers that can reach such arguments from user input refuse them
// before drawing.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <concepts>
#include <cstdint>

namespace tavrisk::random {

template <class G>
concept WordGenerator = requires(G& g) {
  { g.next_u32() } -> std::same_as<std::uint32_t>;
  { g.next_u64() } -> std::same_as<std::uint64_t>;
};

template <WordGenerator G>
inline double unit_draw(G& g) {
  return static_cast<double>(g.next_u64() >> 11) * 0x1.0p-53;
}

// A value in the open interval (0, 1): one 64-bit draw.
template <WordGenerator G>
inline double open_unit_draw(G& g) {
  return (static_cast<double>(g.next_u64() >> 11) + 0.5) * 0x1.0p-53;
}

template <WordGenerator G>
inline double range_draw(G& g, double lo, double hi) {
  const double width = hi - lo;
  if (!(lo < hi) || !std::isfinite(width)) {
    g.next_u64();
    return lo;
  }
  for (;;) {
    const double v = width * unit_draw(g) + lo;
    if (v < hi) return v;
  }
}

template <WordGenerator G>
inline std::uint64_t index_draw(G& g, std::uint64_t n) {
  if (n == 0) {
    g.next_u64();
    return 0;
  }
  // Lemire's method: the high half of u * n is uniform once the products whose
  // low half falls below 2^64 mod n are rejected.
  const std::uint64_t threshold = (0 - n) % n;
  for (;;) {
    const unsigned __int128 m = static_cast<unsigned __int128>(g.next_u64()) * n;
    if (static_cast<std::uint64_t>(m) >= threshold) return static_cast<std::uint64_t>(m >> 64);
  }
}

template <WordGenerator G>
inline std::int32_t word_range_draw(G& g, std::int32_t low, std::int32_t high) {
  if (high < low) {
    g.next_u32();
    return low;
  }
  const std::uint32_t span = static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low) + 1;
  if (span == 0) return static_cast<std::int32_t>(g.next_u32());  // the whole 32-bit range
  const std::uint32_t threshold = (0 - span) % span;
  for (;;) {
    const std::uint64_t m = static_cast<std::uint64_t>(g.next_u32()) * span;
    if (static_cast<std::uint32_t>(m) >= threshold) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(low) + static_cast<std::uint32_t>(m >> 32));
    }
  }
}

namespace detail {

// Layer boundaries x[0..256] (x[0] the base layer's virtual width, x[1] = R,
// x[256] = 0) and the density exp(-x^2/2) at each.
struct ZigguratTables {
  double x[257];
  double f[257];
};
const ZigguratTables& ziggurat_tables();
inline constexpr double kZigguratR = 3.6541528853610088;

}  // namespace detail

template <WordGenerator G>
double standard_normal(G& g) {
  const auto& t = detail::ziggurat_tables();
  for (;;) {
    const std::uint64_t bits = g.next_u64();
    const std::size_t i = bits & 0xff;
    // A double in [1, 2) from the top 52 bits, moved to [-1, 1).
    const double u = std::bit_cast<double>((bits >> 12) | 0x3FF0000000000000ULL) * 2.0 - 3.0;
    const double x = u * t.x[i];
    if (std::fabs(x) < t.x[i + 1]) return x;
    if (i == 0) {
      // The tail beyond R (Marsaglia's method).
      double tx = 0.0;
      double ty = 0.0;
      do {
        tx = std::log(open_unit_draw(g)) / detail::kZigguratR;
        ty = std::log(open_unit_draw(g));
      } while (-2.0 * ty < tx * tx);
      return u < 0.0 ? tx - detail::kZigguratR : detail::kZigguratR - tx;
    }
    if (t.f[i + 1] + (t.f[i] - t.f[i + 1]) * unit_draw(g) < std::exp(-0.5 * x * x)) return x;
  }
}

}  // namespace tavrisk::random
