// What the hierarchy functions share with the hierarchy operators.
#pragma once

#include <optional>

#include "index/hierarchy/monoid.h"
#include "query/executor/record/value.h"

namespace tavrisk::executor {

// A rollup value as a query value: an Int that fits 64 bits as an Integer, a
// wider one as the nearest Float, a Float as it is; Empty or none as the null
// property value.
Value measure_to_value(const std::optional<index::hierarchy::MeasureValue>& value);

}  // namespace tavrisk::executor
