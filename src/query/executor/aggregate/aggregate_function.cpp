/*
 * Turns function names into aggregate kinds and back, both ways through one table.
 */
#include "query/executor/aggregate/aggregate_function.h"

#include <array>
#include <cctype>
#include <utility>

namespace tavrisk::executor {

namespace {

// The entries stand in the order of the AggregateType enumerators, because aggregate_type_name
// indexes the table by the enumerator's value; a new kind needs the same position in both.
constexpr std::array<std::pair<std::string_view, AggregateType>, 10> kNames = {{
    {"count", AggregateType::Count},
    {"sum", AggregateType::Sum},
    {"avg", AggregateType::Avg},
    {"min", AggregateType::Min},
    {"max", AggregateType::Max},
    {"collect", AggregateType::Collect},
    {"percentilecont", AggregateType::PercentileCont},
    {"percentiledisc", AggregateType::PercentileDisc},
    {"stdev", AggregateType::StDev},
    {"stdevp", AggregateType::StDevP},
}};

}  // namespace

std::optional<AggregateType> aggregate_type_of(std::string_view name) {
  // The longest names, percentilecont and percentiledisc, have 14 letters, so a longer name is
  // turned away before it is copied.
  if (name.size() > 14) return std::nullopt;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [n, type] : kNames) {
    if (lower == n) return type;
  }
  return std::nullopt;
}

std::string_view aggregate_type_name(AggregateType type) { return kNames[static_cast<std::size_t>(type)].first; }

}  // namespace tavrisk::executor
