// Conditions that read a variable-length hop's list (or the named path
// holding it) where they stand, above the clause that walked the hop: a
// later WHERE over rows an UNWIND, an OPTIONAL MATCH or another MATCH made,
// or the WHERE of a WITH that passes the names on. The hop answered each
// reached node once, by the first trail it found; such a condition keeps the
// row when SOME trail of the hop makes it true, and the row goes on with
// that trail. The planner puts the conditions it can beside their clause
// (where the hop chooses its trail under them); this pass finds those it
// could not and tests each with a TrailCheckOperator in place of a plain
// filter: the row keeps its trail when the condition holds for it, else the
// hop's other trails between the row's two nodes are tried, kept apart from
// the clause's other relationships.
//
// Run once on a finished plan by the planning thread; it rewires the plan's
// operators in place.
#pragma once

#include <optional>

#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// `query` is the statement as planned (its named paths' shapes).
void settle_late_trail_reads(OperatorPtr& root, const query::Query& query);

// The query with names of its own for the anonymous relationships of each
// clause whose hop's list or named path a WHERE reads (the check searches
// the hop's trails apart from them, so the rows must hold them); nothing
// when no clause needs them. The names are not the user's: stars were
// expanded before, so no projection shows them.
std::optional<query::Query> name_trail_relationships(const query::Query& query);

}  // namespace tavrisk::executor
