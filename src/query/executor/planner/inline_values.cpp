// An inline property map whose values are expressions over names bound
// before its clause: `(p {id: x})` means `WHERE p.id = x` in the MATCH's
// WHERE (an inline map compares as that WHERE does), so it is planned as
// that condition, written right after its clause: an index answers it per
// row where one exists.
#include <algorithm>
#include <string>
#include <utility>

#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

struct Moving {
  // Anonymous nodes and relationships get a name of their own for their
  // conditions (a statement without RETURN lists its names as columns, so
  // only with a RETURN).
  bool may_name = false;
  std::uint64_t named = 0;
};

// The entity's inline values as conditions on it (keys in byte order), its
// map of values emptied; false when a value reads a name of the clause
// (`own`), or the entity has no name and may not get one.
bool move_values(std::optional<std::string>& variable, std::optional<query::ExpressionMap>& exprs, const VarSet& own,
                 Moving& moving, std::vector<Expression>& out) {
  if (!exprs || exprs->empty()) return true;
  std::vector<std::string> keys;
  for (const auto& entry : *exprs) {
    if (any_in(expression_variables(entry.second), own)) return false;
    keys.push_back(entry.first);
  }
  if (!variable) {
    if (!moving.may_name) return false;
    variable = "_anon_value_" + std::to_string(moving.named++);
  }
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    out.push_back(Expression::binary(Expression::property(*variable, key), query::BinaryOp::Eq, exprs->at(key)));
  }
  exprs.reset();
  return true;
}

// The clause's inline values as conditions, in path order; false when one
// cannot move (the clause then keeps them all). `bound`: names bound before
// the clause.
bool move_clause_values(query::MatchClause& clause, const VarSet& bound, Moving& moving,
                        std::vector<Expression>& out) {
  VarSet own = QueryPlanner::clause_variables(clause);
  for (const std::string& name : bound) own.erase(name);
  query::MatchClause moved = clause;
  for (auto& path : moved.pattern.paths) {
    if (!move_values(path.start.variable, path.start.property_exprs, own, moving, out)) return false;
    for (auto& seg : path.segments) {
      const bool edge_values = seg.edge.property_exprs && !seg.edge.property_exprs->empty();
      // A hop of variable length binds a list, not one relationship.
      if (edge_values && seg.edge.length) return false;
      if (!move_values(seg.edge.variable, seg.edge.property_exprs, own, moving, out)) return false;
      if (!move_values(seg.node.variable, seg.node.property_exprs, own, moving, out)) return false;
    }
  }
  clause = std::move(moved);
  return true;
}

// Moves the inline values of `clauses` into their WHEREs (`wheres`: each
// WHERE with the number of clauses read before it; `where`: their AND),
// each clause's right after it, before a WHERE written there.
bool move_into_wheres(std::span<query::MatchClause> clauses, std::vector<std::pair<std::size_t, Expression>>& wheres,
                      std::optional<query::WhereClause>& where, VarSet bound, Moving& moving) {
  bool any = false;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    std::vector<Expression> conditions;
    if (!move_clause_values(clauses[i], bound, moving, conditions)) return false;
    const VarSet vars = QueryPlanner::clause_variables(clauses[i]);
    bound.insert(vars.begin(), vars.end());
    if (conditions.empty()) continue;
    // Where the clauses' WHERE was written must be known.
    if (where && wheres.empty()) return false;
    const auto at = std::find_if(wheres.begin(), wheres.end(), [&](const auto& w) { return w.first >= i + 1; });
    wheres.emplace(at, i + 1, conjunction(std::move(conditions)));
    any = true;
  }
  if (any) {
    std::vector<Expression> all;
    for (const auto& entry : wheres) all.push_back(entry.second);
    where = query::WhereClause{conjunction(std::move(all))};
  }
  return true;
}

}  // namespace

std::optional<query::Query> inline_values_as_conditions(const query::Query& query) {
  if (query.pipeline_form) return std::nullopt;
  query::Query out = query;
  Moving moving;
  moving.may_name = query.return_clause.has_value();
  const std::size_t leading =
      std::min(out.matches_before_with.value_or(out.match_clauses.size()), out.match_clauses.size());
  // Names a WITH passes on are bound for the clauses after it.
  auto passed = [](const query::WithClause& with) {
    VarSet out;
    for (std::size_t i = 0; i < with.items.size(); ++i) out.insert(with.items[i].column_name(i));
    return out;
  };
  std::span<query::MatchClause> all(out.match_clauses);
  if (!move_into_wheres(all.first(leading), out.leading_wheres, out.where_clause, {}, moving)) return std::nullopt;
  for (query::WithStage& stage : out.with_chain) {
    if (!move_into_wheres(stage.matches, stage.wheres, stage.where, passed(stage.with), moving)) return std::nullopt;
  }
  if (leading < all.size()) {
    if (!out.with_clause || !move_into_wheres(all.subspan(leading), out.wheres_after_with, out.where_after_with,
                                              passed(*out.with_clause), moving)) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace tavrisk::executor
