// Comparisons of a property to a value that does not change from row to row
// (a function of literals such as `toLower('Tennis')`, arithmetic over
// number literals, what a parameter became once bound) planned as the same
// comparisons to a literal of that value: the index lookups, anchors and
// estimates that a literal gets, the wording notwithstanding. The value is
// computed as compiling the expression computes it (bound.h), so it is what
// every row would read; one whose computation fails is left as written.
#pragma once

#include <optional>

#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

// A copy of the query with those values in the WHERE predicates written as
// literals, or nullopt when there is none to write.
std::optional<query::Query> with_fixed_values(const query::Query& query, const graph::GraphStore& store);

}  // namespace tavrisk::executor
