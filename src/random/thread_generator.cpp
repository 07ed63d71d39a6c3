/*
 * Keys a thread-local ChaCha12 on demand and returns a pointer into its slot, which stays empty
 * when keying fails.
 */
#include "random/thread_generator.h"

#include <optional>

namespace tavrisk::random {

std::expected<ChaCha12*, RandomError> thread_generator() {
  thread_local std::optional<ChaCha12> generator;
  if (!generator) {
    auto keyed = ChaCha12::from_entropy();
    if (!keyed) return std::unexpected(std::move(keyed.error()));
    generator.emplace(*keyed);
  }
  return &*generator;
}

}  // namespace tavrisk::random
