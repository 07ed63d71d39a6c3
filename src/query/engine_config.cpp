#include "query/engine_config.h"

#include <cstdlib>

namespace tavrisk::query {

std::optional<std::uint64_t> parse_timeout_seconds(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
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

bool read_graph_native_switch() noexcept {
  const char* raw = std::getenv("TAVRISK_GRAPH_NATIVE");
  return raw && std::string_view(raw) == "true";
}

}  // namespace tavrisk::query
