// A WITH that neither groups nor drops repeats hands on one row for each row
// it takes in, whatever it keeps: a name it passes on as it is and that
// nothing after it reads can go. Wordings that name every name in scope at
// each WITH keep a collected list that way long after its UNWIND; once the
// list goes, the collect and its UNWIND are spread back into rows and the
// WITH clauses merged with the rest, and the rows carry one column fewer.
#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "query/executor/planner/names_read_after.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/parser/clause_walk.h"
#include "query/parser/validation.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

bool with_aggregates(const query::WithClause& with) {
  return std::any_of(with.items.begin(), with.items.end(),
                     [](const query::ReturnItem& item) { return query::parser::contains_aggregate(item.expression); });
}

// The WITH's items that pass a name on as it is, read neither by the WITH's
// own condition and order nor by anything after it, dropped; at least one
// item stays. Whether one went.
bool drop_unread_items(const query::Query& q, query::WithClause& with) {
  // `WITH *` over unnamed nodes only has no item to keep.
  if (with.items.empty() || with.distinct || with_aggregates(with)) return false;
  NamesReadAfter names{&with, {}};
  (void)query::parser::walk_clauses(q, names);
  if (!names.after || names.opaque) return false;
  if (with.where_clause) names.expr(with.where_clause->predicate);
  names.order(with.order_by);
  if (names.opaque) return false;
  auto unread = [&](const query::ReturnItem& item) {
    const auto* v = item.expression.as<Expression::Variable>();
    return v != nullptr && (!item.alias || *item.alias == v->name) && !kept_for_trails(item) &&
           !names.read.contains(v->name);
  };
  std::vector<query::ReturnItem> kept;
  for (query::ReturnItem& item : with.items) {
    if (!unread(item)) kept.push_back(std::move(item));
  }
  // The WITH needs an item: when every one is unread, the first stays
  // (only the items kept were moved from).
  if (kept.empty()) kept.push_back(std::move(with.items.front()));
  const bool changed = kept.size() < with.items.size();
  with.items = std::move(kept);
  return changed;
}

}  // namespace

std::optional<query::Query> drop_unread_with_items(const query::Query& query) {
  if (query_writes(query) || !query.union_queries.empty()) return std::nullopt;
  query::Query out = query;
  const std::vector<query::WithClause*> withs = with_clauses(out);
  bool changed = false;
  // From the last WITH back: a name a later WITH no longer passes on is
  // unread before it too.
  for (auto it = withs.rbegin(); it != withs.rend(); ++it) changed = drop_unread_items(out, **it) || changed;
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace tavrisk::executor
