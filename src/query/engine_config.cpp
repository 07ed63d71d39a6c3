/*
 * Reads the engine's limits and one switch from environment variables, with a fallback for each
 * that is absent or unusable. The time-out and the memory budget share one digit parser.
 */
#include "query/engine_config.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tavrisk::query {

std::optional<std::uint64_t> parse_timeout_seconds(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Both steps are checked: 18446744073709551615 still fits, while a final 6 instead of 5
    // overflows in the addition and gives nothing.
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::uint64_t read_query_timeout_seconds() noexcept {
  const char* raw = std::getenv("TAVRISK_QUERY_TIMEOUT");
  if (!raw) return kDefaultQueryTimeoutSeconds;
  return parse_timeout_seconds(raw).value_or(kDefaultQueryTimeoutSeconds);
}

std::uint64_t read_query_memory_bytes() noexcept {
  if (const char* raw = std::getenv("TAVRISK_QUERY_MEMORY")) {
    // Unlike the time-out, zero is not accepted here and leads to the computed budget.
    if (auto bytes = parse_timeout_seconds(raw); bytes && *bytes > 0) return *bytes;
  }
  std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 on failure, and the budget then stays at its maximum. 4194304 pages of 4096
  // bytes are 16 GiB, which gives 8 GiB.
  if (pages > 0 && page_size > 0) budget = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
  struct rlimit cap {};
  if (::getrlimit(RLIMIT_AS, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY) {
    // A limit of 4 GiB brings that budget down to 2 GiB.
    budget = std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(cap.rlim_cur) / 2);
  }
  return budget;
}

bool read_graph_native_switch() noexcept {
  const char* raw = std::getenv("TAVRISK_GRAPH_NATIVE");
  return raw && std::string_view(raw) == "true";
}

}  // namespace tavrisk::query
