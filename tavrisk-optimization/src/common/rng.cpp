/*
 * Resolves an optional seed to a stream: a present one is dereferenced to reach the inline
 * overloads, which cannot fail; an absent one asks for entropy, whose failure becomes a
 * SolverError.
 */
#include "tavrisk-optimization/src/common/rng.h"

namespace tavrisk::optimization {

std::expected<Stream, SolverError> solver_rng(std::optional<std::uint64_t> seed) {
  if (seed) return solver_rng(*seed);
  auto stream = Stream::from_entropy();
  if (!stream) return std::unexpected(SolverError::entropy_unavailable(stream.error().to_string()));
  return std::move(*stream);
}

std::expected<Stream, SolverError> child_rng(std::optional<std::uint64_t> seed, std::uint64_t a, std::uint64_t b) {
  if (seed) return child_rng(*seed, a, b);
  return solver_rng(std::nullopt);
}

}  // namespace tavrisk::optimization
