// Random streams of a solve and the draws made from them.
//
// A Stream is the shared ChaCha12 generator (random/chacha.h): 12 rounds,
// 256-bit key, block counter and stream number from 0, 32-bit words through a
// 64-word buffer that starts empty; a 32-bit draw takes one word, a 64-bit
// draw two. Streams are plain values owned by one thread.
//
//   solver_rng(seed)        the stream of one solve. With a seed the key is the
//                           SplitMix64 expansion of the seed (equal seeds, equal
//                           streams); without one it is 32 bytes of getrandom,
//                           and that can fail (a SolverError, never an abort).
//   child_rng(seed, a, b)   solver_rng(seed ^ a*0x9E3779B97F4A7C15
//                           ^ b*0xBF58476D1CE4E5B9), products modulo 2^64, so
//                           child_rng(s, 0, 0) is solver_rng(s). The parallel
//                           candidate update passes a = iteration, b = index.
//                           Without a seed every call takes fresh entropy.
//   operator_rng(solver)    the stream of one operator call (a Lévy step, a
//                           tournament, a crossover, a mutation, a teacher
//                           choice): keyed by one 64-bit draw taken from the
//                           solver stream on the caller's thread, in call
//                           order. Every call therefore gets its own stream,
//                           with or without a seed, and no call asks the
//                           operating system for entropy.
//   fan_out_key(solver)     one 64-bit draw from the solver stream, taken once
//                           per iteration before a parallel fan-out whose task i
//                           then uses child_rng(key, t, i) (Firefly).
//
// The draws (random/draws.h) and what they consume:
//   unit_draw(s)                one 64-bit draw, 53 bits, in [0, 1).
//   range_draw(s, lo, hi)       [lo, hi); one 64-bit draw per attempt, an attempt
//                               that rounds up to hi is retried.
//   index_draw(s, n)            0 .. n-1; one 64-bit draw per attempt (rejection).
//   word_range_draw(s, lo, hi)  lo .. hi (32-bit); one 32-bit draw per attempt.
//   standard_normal(s)          ziggurat: one 64-bit draw per attempt, plus one
//                               unit draw for a wedge test and pairs of 64-bit
//                               draws in the tail (|z| > 3.654).
// Arguments without a result (lo >= hi, an infinite width, n = 0, hi < lo)
// consume one draw and return the low end; check_config refuses requests that
// would reach them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "random/chacha.h"
#include "random/draws.h"
#include "tavrisk-optimization/src/common/result.h"

namespace tavrisk::optimization {

using Stream = random::ChaCha12;

using random::index_draw;
using random::open_unit_draw;
using random::range_draw;
using random::standard_normal;
using random::unit_draw;
using random::word_range_draw;

inline constexpr std::uint64_t kChildIterationFactor = 0x9E3779B97F4A7C15ULL;
inline constexpr std::uint64_t kChildIndexFactor = 0xBF58476D1CE4E5B9ULL;

inline std::uint64_t child_seed(std::uint64_t seed, std::uint64_t a, std::uint64_t b) {
  return seed ^ (a * kChildIterationFactor) ^ (b * kChildIndexFactor);
}

inline Stream solver_rng(std::uint64_t seed) { return Stream::from_seed(seed); }
std::expected<Stream, SolverError> solver_rng(std::optional<std::uint64_t> seed);

inline Stream child_rng(std::uint64_t seed, std::uint64_t a, std::uint64_t b) {
  return solver_rng(child_seed(seed, a, b));
}
std::expected<Stream, SolverError> child_rng(std::optional<std::uint64_t> seed, std::uint64_t a, std::uint64_t b);

inline Stream operator_rng(Stream& solver) { return solver_rng(solver.next_u64()); }
inline std::uint64_t fan_out_key(Stream& solver) { return solver.next_u64(); }

}  // namespace tavrisk::optimization
