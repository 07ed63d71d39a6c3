// Conjunct helpers shared by every planning step that places WHERE
// conditions: splitting a predicate at its top-level ANDs, joining conjuncts
// back together, and the inline equalities of pattern property maps.
//
// Pure functions over expression trees; no state, no locks.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/property.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// The operands of the top-level AND chain, left to right (copies); any other
// expression is one conjunct. An AND below another operator is not split.
std::vector<query::Expression> flatten_and_predicates(const query::Expression& predicate);

// The left-deep AND of the parts in order, the first innermost; a single
// part stands alone. `parts` must not be empty.
query::Expression conjunction(std::vector<query::Expression> parts);

// var.key = value.
query::Expression inline_equality(std::string_view var, std::string_view key, const graph::PropertyValue& value);

// One inline equality per entry of the map, in its iteration order.
std::vector<query::Expression> inline_equalities(std::string_view var, const graph::PropertyValue::Map& props);

// The variables an expression reads.
VarSet expression_variables(const query::Expression& expr);

// While one lives, the planning thread knows every name the statement binds,
// so a node or relationship name that only an EXISTS or a pattern
// comprehension introduces is local to it, not a read of the row: a
// condition holding such a pattern is placed by the names it really reads
// (with the clause whose trails it reads, say). Scopes nest (a CALL body is
// planned inside its statement's); one per thread at a time is in force.
class StatementNamesScope {
 public:
  explicit StatementNamesScope(const query::Query& query);
  ~StatementNamesScope();
  StatementNamesScope(const StatementNamesScope&) = delete;
  StatementNamesScope& operator=(const StatementNamesScope&) = delete;

  // The names, gathered at the first pattern that asks: most statements
  // hold none in their expressions.
  const VarSet& names() const;

 private:
  const query::Query& query_;
  mutable std::optional<VarSet> names_;
  const StatementNamesScope* previous_;
};

// While one lives for a statement that writes, planning does not narrow a
// plan by the data it finds (the nodes an equality fixes, resolved while
// planning): a write before a MATCH would change what that MATCH reads
// after the plan was made. Outside any scope, and inside scopes of reading
// statements only, planning may read the data. Scopes nest like the one
// above; an inner scope cannot allow what an outer one forbids.
class DataReadsScope {
 public:
  explicit DataReadsScope(bool statement_writes);
  ~DataReadsScope();
  DataReadsScope(const DataReadsScope&) = delete;
  DataReadsScope& operator=(const DataReadsScope&) = delete;

 private:
  bool previous_;
};
bool planning_reads_data();

// Whether every name of `vars` is in `of` (an empty `vars`: yes).
bool all_in(const VarSet& vars, const VarSet& of);
// Whether some name of `vars` is in `of`.
bool any_in(const VarSet& vars, const VarSet& of);
// Whether a conjunct that reads `read` can go with a clause binding `names`
// over rows that bind `bound`: it reads a name of the clause, and only
// names of the clause or of the rows.
bool fits_over(const VarSet& read, const VarSet& names, const VarSet& bound);

// The start, target and relationship variables a path writes (not its path
// variable).
VarSet path_variables(const query::PathPattern& path);

// A Filter over `input` (its parallel flag decided from the predicate).
OperatorPtr make_filter(OperatorPtr input, query::Expression predicate);

// `var` carries every label: the label test `var:A:B` as the parser writes it.
query::Expression label_test(std::string_view var, const std::vector<std::string>& labels);

// `var` matches the node pattern (var:A:B): it is a node carrying any one of
// the labels; false for null and for a value that is not a node. Written as
// the pattern predicate of that one node, which the pattern matcher answers.
query::Expression node_pattern_test(std::string_view var, const std::vector<std::string>& labels);

}  // namespace tavrisk::executor
