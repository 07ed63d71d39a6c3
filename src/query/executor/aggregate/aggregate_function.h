// AggregateFunction: one aggregate of a RETURN or WITH (count, sum, avg,
// min, max, collect, the percentiles, the deviations) as the planner pulls
// it out of an item: its kind, its argument, the name its result is bound
// under and whether DISTINCT was written.
//
// Plain values built while planning; immutable in a plan.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "query/parser/ast.h"

namespace tavrisk::executor {

enum class AggregateType : std::uint8_t {
  Count,
  Sum,
  Avg,
  Min,
  Max,
  Collect,
  PercentileCont,
  PercentileDisc,
  StDev,
  StDevP,
};

// The aggregate a function name calls, in any letter case; none for any
// other name.
std::optional<AggregateType> aggregate_type_of(std::string_view name);
// The name EXPLAIN shows: the type's name in lower case ("percentilecont").
std::string_view aggregate_type_name(AggregateType type);

struct AggregateFunction {
  AggregateType type = AggregateType::Count;
  // Evaluated for every input row; count(*) counts the literal 1.
  query::Expression argument;
  std::string alias;
  bool distinct = false;
  // The percentiles' fraction (their second argument); 0.5 when absent.
  std::optional<query::Expression> fraction;
};

}  // namespace tavrisk::executor
