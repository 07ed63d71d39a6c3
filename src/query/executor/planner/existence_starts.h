// Existence tests as starts of a path: a WHERE conjunct that asks whether a
// pattern from one node of the path reaches a node that a lookup by id or
// an index finds (a pattern predicate, EXISTS { MATCH ... }, exists() of a
// pattern, or size() of a pattern comprehension above zero) holds only for
// the nodes that a walk from the found nodes reaches. When those are few,
// the path starts from them (a semi-join from the selective side) instead
// of testing the pattern on every row; the conjunct is still tested on each
// of them, so the walk need only reach every node the test can hold for.
//
// Planning reads the store's statistics and indexes for estimates only; the
// walk runs when the plan runs. No state, no locks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// A path node that an existence test of the path's conjuncts can start.
struct ExistenceStart {
  std::size_t node = 0;      // position in the path's node list
  std::size_t conjunct = 0;  // the test's position in the path's conjunct list
  std::size_t from = 0;      // the test's node the walk starts at (looked up)
  std::size_t to = 0;        // the test's node that the path's node is
  double rows = kNoEstimate;  // nodes the walk is expected to reach
  double cost = kNoEstimate;  // the walk, the tests on what it reaches and the path from there
};

// The cheapest existence start of the path, when one costs less than
// `best` (the cost of its best anchor). `estimates` are the path's own;
// names in `bound` are not started from.
std::optional<ExistenceStart> cheaper_existence_start(const query::PathPattern& path,
                                                      const std::vector<PathNodeRef>& nodes,
                                                      const std::vector<query::Expression>& conjuncts,
                                                      const PathEstimates& estimates, double best,
                                                      const VarSet& bound, const graph::GraphStore& store);

// The nodes the start's walk reaches, bound as the path node's variable:
// the lookup, the hops of the test's pattern toward that node, each node
// once. `conjuncts` is the list the start was chosen from.
OperatorPtr existence_walk(const ExistenceStart& start, const std::vector<PathNodeRef>& nodes,
                           const std::vector<query::Expression>& conjuncts, const graph::GraphStore& store);

}  // namespace tavrisk::executor
