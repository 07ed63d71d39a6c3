// ORDER BY keys rewritten for where their sort runs: below a projection
// (column names replaced by what they stand for) or above one (expressions
// that repeat an item replaced by its column).
//
// Pure rewrites: each result is a new tree; the inputs are not changed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/executor/planner/aggregate_extraction.h"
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

// How an expression is read after an aggregation (GroupedProjection).
enum class GroupedRead {
  // An item that aggregates, over the group's row: its aggregate calls stay
  // as written, for extraction to take out.
  Item,
  // An ORDER BY key over the projection's rows: its columns.
  KeyOverProjected,
  // An ORDER BY key over the group's row: each key's column and each
  // aggregate's alias.
  KeyOverAggregated,
};

// `expr` rewritten to be read after the aggregation of `grouped`: a part
// equal to a group key reads that key (for a key, a part equal to any item
// reads that item), a grouped variable and its properties read the key's
// column, and for a key an item's alias reads the item and an aggregate
// that the items compute is that aggregate. None when `expr` needs what
// those rows do not hold: a variable neither grouped nor declared inside
// `expr`, or, for a key, an aggregate the items lack, or over the
// projected rows one that is no whole item.
std::optional<query::Expression> read_after_grouping(const query::Expression& expr, const GroupedProjection& grouped,
                                                     GroupedRead read);

// (key, ascending) pairs of an ORDER BY.
using SortKeys = std::vector<std::pair<query::Expression, bool>>;

// The ORDER BY keys of an aggregating RETURN or WITH: over the projected
// rows when every key can be read there (`over_projected` set), else over
// the group's rows; a key neither can read stays as written.
SortKeys grouped_sort_keys(const query::OrderByClause& order_by, const GroupedProjection& grouped,
                           bool& over_projected);

}  // namespace tavrisk::executor
