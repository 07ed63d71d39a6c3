// Conditions that read a variable-length hop's list (or the named path
// holding it) where they stand, above the clause that walked the hop: a
// later WHERE over rows an UNWIND, an OPTIONAL MATCH or another MATCH made,
// or the WHERE of a WITH that passes the names on. Which conditions those
// are is not found here: trail_needs.h lists them from the statement as
// written. The hop answered each reached node once, by the first trail it
// found; such a condition keeps the row when SOME trail of the hop makes it
// true, and the row goes on with that trail. The planner puts the
// conditions it can beside their clause (where the hop chooses its trail
// under them); this pass tests each listed condition it finds in a plain
// filter with a TrailCheckOperator instead: the row keeps its trail when
// the condition holds for it, else the hop's other trails between the
// row's two nodes are tried (with the other hops of its clause, when it has
// several), kept apart from the clause's other relationships. The check
// goes where the condition stands. When a write stands between, a check
// right below the write nearest the hop first chooses the trail the write
// sees, by the condition as far as it can be tested there, keeping every
// row; then, where the writes between leave the hop's relationships as they
// were (trail_needs.h), the check where the condition stands chooses again
// from that trail on, among the trails the hop found (what the condition
// reads may have been written, or bound by the write); elsewhere the
// condition is tested again after the write on the trail chosen before it,
// and one that reads what the write binds cannot be met. Then every listed
// condition must be tested by some check, else the planning fails.
//
// Run once on a finished plan by the planning thread; it rewires the plan's
// operators in place.
#pragma once

#include <optional>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/planner/trail_needs.h"
#include "query/executor/record/execution_error.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// `query` is the statement as planned (its named paths' shapes); `needs`
// the conditions that must choose among trails, read from the statement as
// written. Only those conditions get checks. A need the plan then does not
// meet (no check tests its condition) fails the planning: a plain filter
// would see the first trail alone.
ExecResult<void> settle_late_trail_reads(OperatorPtr& root, const query::Query& query, const TrailNeeds& needs);

// The query with names of its own for the anonymous relationships of each
// clause whose hop's list or named path a WHERE reads (the check searches
// the hop's trails apart from them, so the rows must hold them); nothing
// when no clause needs them. The names are not the user's: stars were
// expanded before, so no projection shows them.
// The conditions are the trail needs in force (trail_needs.h), else those
// of `query` itself.
std::optional<query::Query> name_trail_relationships(const query::Query& query);

}  // namespace tavrisk::executor
