// A run of mandatory MATCH clauses (consecutive, not OPTIONAL) planned
// together over the rows built so far. Each clause is split into its paths
// where one path can be walked from a node another path or the rows bind;
// the paths (or whole clauses) are then taken one at a time, the cheapest
// next by the store's statistics: started alone from their best anchor and
// joined on the names they share with the rows (a hash join, or a product
// when they share none), or walked per row from a node the rows already
// bind. Inner joins commute, so the order of the run's clauses does not
// change its rows, only their order; relationship uniqueness holds among
// the paths of each clause as when the clause is planned whole.
//
// Functions of one planning call; they read the store's statistics, catalog
// and index registry only.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// The rows a source makes whose count is not estimated (a CALL, an UNWIND
// of a list not known while planning).
inline constexpr double kUnknownRows = 10.0;

// The rows planned so far, as the run planner sees them.
struct RowsSoFar {
  OperatorPtr current;  // null: no rows yet (the run starts them)
  VarSet bound;         // the names `current` binds
  double rows = 1.0;    // estimated count of `current`'s rows
  // Every node name a mandatory pattern bound (a node in every row), with
  // the labels written where it was matched (it carries one of them; none
  // written: not known): its expansions are estimated from them where a
  // later pattern names it without labels, and a later pattern's test of
  // them is left out.
  std::map<std::string, std::vector<std::string>, std::less<>> labels;
  // Conjuncts every row of `current` satisfies (over bound names only). A
  // clause planned alone and joined on those names may apply them too: a
  // row of its own that fails one finds no partner, and its anchor and
  // index choice can use them.
  std::vector<query::Expression> holds;
  // Lists a WITH collected (or passed on as collected), with the items
  // estimated over all rows (the rows the WITH took in): what a lookup of
  // their items, or a join by membership in them, goes through.
  std::map<std::string, double, std::less<>> collected_items;
};

// Plans `clauses` (mandatory, in written order) over `rows`, applying
// `conjuncts` (each reads only names of `rows.bound` and of the clauses,
// and reads at least one of the clauses' names or none at all): inside the
// plans where their names are bound, the rest in a Filter on top. On
// return `rows` holds the new plan, its names, its estimate and what it
// holds. The error of planning a clause alone, unchanged.
ExecResult<void> plan_match_run(const QueryPlanner& planner, std::span<const query::MatchClause> clauses,
                                std::vector<query::Expression> conjuncts, RowsSoFar& rows,
                                std::uint64_t& path_counter, const GraphStore& store);

// plan_match_run of `clauses` with their conjuncts: `own[k]` for clause k
// (taken), and those of `above` that read a name of the clauses and only
// names of them or of the rows (taken from it). `clause_vars[k]`: the
// names of clause k.
ExecResult<void> plan_clause_run(const QueryPlanner& planner, std::span<const query::MatchClause> clauses,
                                 std::span<const VarSet> clause_vars, std::span<std::vector<query::Expression>> own,
                                 std::vector<query::Expression>& above, RowsSoFar& rows, std::uint64_t& path_counter,
                                 const GraphStore& store);

// What `holds` and `labels` keep through a WITH that passes `items` on: a
// name passed on unchanged (or renamed) keeps its labels; a conjunct over
// names all passed on unchanged still holds.
void carry_through_with(const std::vector<query::ReturnItem>& items, RowsSoFar& rows);

// The estimated rows of a WITH barrier over `input` rows.
double rows_after_with(const query::WithClause& with, double input);

// The estimated rows an UNWIND of `list` makes from each input row.
double rows_per_unwind(const query::Expression& list);

}  // namespace tavrisk::executor
