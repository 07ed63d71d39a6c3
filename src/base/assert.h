// TAVRISK_ASSERT: checks a condition that no input can make false (a slot
// within its schema, a column of the type its plan chose, a switch over
// every enumerator). Active in sanitizer and debug builds, where a failure
// prints the condition and its place and aborts, so a planning fault is
// caught where it happens; compiled out of release builds, which keep their
// own handling of the impossible case.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tavrisk::base {

[[noreturn]] inline void assertion_failed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace tavrisk::base

#if defined(TAVRISK_ASSERTIONS)
#define TAVRISK_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::tavrisk::base::assertion_failed(#condition, __FILE__, __LINE__))
#else
#define TAVRISK_ASSERT(condition) static_cast<void>(0)
#endif
