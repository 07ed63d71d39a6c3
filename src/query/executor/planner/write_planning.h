// Planning of the write clauses: CREATE without reading clauses (one
// CreateNodeOperator, with a CreateNodesAndEdgesOperator over it when the
// pattern has relationships), and the write clauses stacked on the rows of
// the reading clauses in the order the statement writes them: CREATE, MERGE,
// DELETE, FOREACH, SET, REMOVE.
//
// Pure functions of the query; no state, no locks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/hash.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/record/execution_error.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

struct CreateOnlyPlan {
  OperatorPtr root;
  // The named nodes in order of first appearance.
  std::vector<std::string> columns;
};

// A CREATE that no reading clause precedes: every new node once (a node
// without a variable named "__anon_create_{n}", skipping names the pattern
// uses), then the relationships between them. Never fails.
CreateOnlyPlan plan_create_only(const query::Pattern& pattern);

// Every name the reading part of the query binds before its writes: the
// variables of its MATCH clauses (nodes, relationships, paths), the names its
// WITH stages project, its UNWIND variables and its CALL's YIELD names.
StringSet reading_bound_names(const query::Query& query);

// The pieces, also for planners that go clause by clause:
// CREATE of `pattern` for every row of `current`, which binds `bound`; a node
// whose name is bound is used as it is, any other is created once per row,
// an unnamed one under `anonymous_prefix` and a counter (from 0, or from and
// advanced in `anonymous_counter`, so several clauses of one query number
// their nodes on). No operator is added when the pattern creates nothing.
OperatorPtr plan_create_per_row(const query::Pattern& pattern, const StringSet& bound,
                                std::string_view anonymous_prefix, OperatorPtr current,
                                std::uint64_t* anonymous_counter = nullptr);
// The property and entity items of the clauses in written order (one
// SetPropertyOperator), then their labels (one LabelMutationOperator above).
OperatorPtr plan_set_clauses(std::span<const query::SetClause> clauses, OperatorPtr current);
OperatorPtr plan_delete(const query::DeleteClause& clause, OperatorPtr current);

// The write clauses of the query over `current`, the rows of its reading
// part, in the order CREATE, MERGE, DELETE, FOREACH, SET, REMOVE. A node of
// the CREATE pattern whose name the reading part binds is the bound node; any
// other becomes a new node for every row (an unnamed one
// "__anon_mcreate_{n}").
ExecResult<OperatorPtr> plan_write_operators(const query::Query& query, OperatorPtr current);

// The writes of a query without reading clauses over `rows` (one empty row,
// after the WITH stages if there are any). A CREATE that nothing precedes
// becomes the CREATE-only operators (rows is dropped, the pattern is created
// once); otherwise every write clause stacks over `rows` as after reading
// clauses. `columns` are the CREATE-only plan's named nodes, else empty.
struct WritePlan {
  OperatorPtr op;
  std::vector<std::string> columns;
};
ExecResult<WritePlan> plan_match_free_writes(const query::Query& query, OperatorPtr rows, bool after_with);

}  // namespace tavrisk::executor
