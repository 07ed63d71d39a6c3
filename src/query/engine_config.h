// The query engine's configuration from the environment. Pure functions over
// the process environment; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrisk::query {

inline constexpr std::uint64_t kDefaultQueryTimeoutSeconds = 120;

// A time-out text: at most one leading "+", then one or more ASCII digits,
// nothing else, within 64 bits. Anything else gives nothing.
std::optional<std::uint64_t> parse_timeout_seconds(std::string_view text) noexcept;

// TAVRISK_QUERY_TIMEOUT in seconds; 120 when absent or unusable; 0 means none.
std::uint64_t read_query_timeout_seconds() noexcept;

// TAVRISK_QUERY_MEMORY in bytes, the most one statement's data may take;
// when absent or unusable, half the machine's physical memory, and never
// more than half the process's address-space limit when one is set.
std::uint64_t read_query_memory_bytes() noexcept;

// TAVRISK_GRAPH_NATIVE is exactly "true".
bool read_graph_native_switch() noexcept;

}  // namespace tavrisk::query
