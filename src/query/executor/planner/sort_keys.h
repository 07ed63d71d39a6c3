// ORDER BY keys rewritten for where their sort runs: below a projection
// (column names replaced by what they stand for) or above one (expressions
// that repeat an item replaced by its column).
//
// Pure rewrites: each result is a new tree; the inputs are not changed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "query/parser/ast.h"

namespace tavrisk::executor {

// (item expression as written, column name), one per RETURN or WITH item.
using ProjectionList = std::vector<std::pair<query::Expression, std::string>>;

// A Variable naming a column becomes a copy of that column's expression; a
// Property of a column whose expression is a plain Variable reads that
// variable instead; every sub-expression is rewritten so, except where a
// comprehension, reduce or pattern declares the name itself (EXISTS
// subqueries are left as written).
query::Expression substitute_aliases(const query::Expression& expr, const ProjectionList& projections);

// A RETURN key: after an aggregation, a key equal to an item's expression
// becomes that item's column (other keys stay as written); otherwise the key
// with its aliases substituted.
query::Expression resolve_sort_key(const query::Expression& key, const ProjectionList& projections,
                                   bool after_aggregation);

// A WITH key onto the projected columns: a key equal to an item's expression
// becomes its column; Binary and Unary keys are rewritten inside.
query::Expression rewrite_sort_key(const query::Expression& key, const ProjectionList& projections);

}  // namespace tavrisk::executor
