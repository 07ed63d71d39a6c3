// The generator that belongs to the calling thread: a ChaCha12 keyed from
// operating-system entropy on the thread's first draw, for random users that
// take no seed (the query functions rand() and randomUUID()).
//
// Ownership: one generator per thread, created on first use and dropped when
// the thread ends; no lock. A failed keying is reported and retried on the
// next call, never cached as a generator.
#pragma once

#include <expected>

#include "random/chacha.h"

namespace tavrisk::random {

// The calling thread's generator, or the entropy failure that kept it from
// being keyed. The reference is valid on this thread until it ends.
std::expected<ChaCha12*, RandomError> thread_generator();

}  // namespace tavrisk::random
