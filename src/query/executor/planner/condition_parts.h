// Helpers of the passes over finished plans that move or take apart a
// filter's conditions (band_unwinds.h, constant_items.h).
//
// Pure functions over expression trees; no state, no locks.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "query/parser/ast.h"

namespace tavrisk::executor {

// Adds the names `e` reads to `out`; false when it holds a part with a
// scope of its own or an input other than the row (a subquery, a
// comprehension, an unresolved parameter, the clock, a random number), so
// that its value follows from the names it reads alone.
bool plain_reads(const query::Expression& e, std::set<std::string>& out);

// A filter's conjuncts, a WITH's condition made only of comparisons taken
// apart into one condition per comparison: each holds exactly when it is
// true, as the whole holds when all are.
std::vector<query::Expression> condition_parts(const query::Expression& predicate);

// A WITH's condition comparing a value read from the row with a scalar
// literal by <, <=, > or >= as the plain comparison: both rules read the
// operands alike and order them alike (null where they have no order), and
// the filter keeps a row only when the comparison is true, as the WITH does.
// Any other condition as it is.
query::Expression by_filter_rules(query::Expression condition);

// `e` with the names of `values` written as their values; `e` holds only
// parts whose names are the row's (plain_reads).
void substitute_values(query::Expression& e,
                       const std::map<std::string, query::Expression, std::less<>>& values);

}  // namespace tavrisk::executor
