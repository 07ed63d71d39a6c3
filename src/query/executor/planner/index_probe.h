// A MATCH clause planned over the rows built so far, its paths walked per
// row from the nodes the rows bind or look up. A lookup is a per-row index
// probe (an index nested-loop join): a node n of label L whose WHERE says
// `n.p = e`, with an index on (L, p) and e reading only names the rows
// already bind, is looked up in the index once per row (IndexLookup) and the
// clause's path continues from n as from a bound start. Failing such an
// equality, a list the rows bind names the nodes to start from: `n.p IN e`
// is looked up in the index item by item, `n IN e` and `id(n) IN e` take
// the list's nodes or identifiers (NodeListLookup). No scan of L and no
// Cartesian product is left for that clause. Both keep one relationship
// matched at most once across the clause's paths.
//
// Functions of one planning call; they read the store's index registry only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "graph/store.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// Whether `clause` can be planned over rows that bind `bound` by
// probe_match: not OPTIONAL, every path plain and of fixed length (or the
// one path, whose variable-length hops no other relationship of it can
// share), every path reached from a bound name or a probe (an inline
// property of a node of one label is looked up too), and at least one
// probe by a condition.
bool can_probe_match(const query::MatchClause& clause, const std::vector<query::Expression>& conjuncts,
                     const VarSet& bound, const graph::GraphStore& store);

// The nodes can_probe_match's plan finds per row of `bound` (1 for
// equalities; a range's or a list's share of its label), or nothing when it
// says no.
std::optional<double> probe_fanout(const query::MatchClause& clause, const std::vector<query::Expression>& conjuncts,
                                   const VarSet& bound, const graph::GraphStore& store);

// Whether can_probe_match's plan finds every node it looks up from a list
// (no equality or range looks any up): a plan of its own, joined with the
// rows, may cost less.
bool probes_lists_only(const query::MatchClause& clause, const std::vector<query::Expression>& conjuncts,
                       const VarSet& bound, const graph::GraphStore& store);

// Plans `clause` on top of `current` (rows binding `bound`) as probes and
// chains from bound starts, applying `conjuncts` (each reads only names of
// the clause and of `bound`; those not applied inside the chains go into a
// Filter on top). False, with nothing taken or changed, when
// can_probe_match says no; else `current` is the new plan and `bound` has
// the clause's names added.
bool probe_match(const query::MatchClause& clause, std::vector<query::Expression> conjuncts, OperatorPtr& current,
                 VarSet& bound, std::uint64_t& path_counter, const graph::GraphStore& store);

// A MATCH clause whose paths all start at names `bound` holds
// (QueryPlanner::can_pushdown_match), walked from them over `current` in
// written order, applying `conjuncts` as probe_match does. `bound` gains
// the clause's names.
OperatorPtr push_down_match(const query::MatchClause& clause, std::vector<query::Expression> conjuncts,
                            OperatorPtr current, VarSet& bound, std::uint64_t& path_counter);

}  // namespace tavrisk::executor
