// OPTIONAL MATCH clauses whose matches the statement drops: an anti-join
// written as `OPTIONAL MATCH ... WITH k, v WHERE v IS NULL` or
// `WITH k, count(v) AS c WHERE c = 0`.
//
// Such a clause only says whether a row has a match: every row it makes
// from a match binds v and is dropped at the WITH, so it may stop at a row's
// first match and hand nothing up for that row (the anti-join a NOT EXISTS
// gets) instead of listing every match for the WITH to throw away. The mark
// is only leave to drop rows the statement drops anyway: a plan that ignores
// it gives the same rows.
#include <algorithm>
#include <optional>
#include <string>

#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/query_planner.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

bool names_count(const std::string& name) {
  return name.size() == 5 && std::equal(name.begin(), name.end(), "count", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// The names a clause reads from the rows before it: its pattern's names
// bound before (`before`) and every name its property maps and its own
// WHERE (`own`) read that it does not bind.
VarSet outer_reads(const query::MatchClause& clause, const VarSet& before, const std::vector<const Expression*>& own) {
  VarSet reads;
  const VarSet binds = QueryPlanner::clause_variables(clause);
  for (const std::string& v : binds) {
    if (before.contains(v)) reads.insert(v);
  }
  auto read = [&](const Expression& e) {
    for (const std::string& v : expression_variables(e)) {
      if (!binds.contains(v) || before.contains(v)) reads.insert(v);
    }
  };
  auto map = [&](const std::optional<query::ExpressionMap>& m) {
    if (!m) return;
    for (const auto& [key, e] : *m) read(e);
  };
  for (const query::PathPattern& path : clause.pattern.paths) {
    map(path.start.property_exprs);
    for (const query::PathSegment& seg : path.segments) {
      map(seg.edge.property_exprs);
      map(seg.node.property_exprs);
    }
  }
  for (const Expression* e : own) read(*e);
  return reads;
}

// The names of `clause` a match always binds to a value (never null): its
// nodes, relationships and paths not bound before it. Not a variable-length
// hop's list or a path holding one: a condition on those is a trail read,
// whose checks choose the trails where it stands.
VarSet never_null_when_matched(const query::MatchClause& clause, const VarSet& before) {
  VarSet out;
  auto take = [&](const std::optional<std::string>& n) {
    if (n && !before.contains(*n)) out.insert(*n);
  };
  for (const query::PathPattern& path : clause.pattern.paths) {
    bool hop = false;
    take(path.start.variable);
    for (const query::PathSegment& seg : path.segments) {
      take(seg.node.variable);
      if (seg.edge.length) {
        hop = true;
      } else {
        take(seg.edge.variable);
      }
    }
    if (!hop && path.path_type == query::PathType::Normal) take(path.path_variable);
  }
  // A name bound twice in the clause (and so compared) is bound all the same.
  return out;
}

const Expression* item_named(const query::WithClause& with, const std::string& name) {
  for (std::size_t i = 0; i < with.items.size(); ++i) {
    if (with.items[i].column_name(i) == name) return &with.items[i].expression;
  }
  return nullptr;
}

const std::string* variable_of(const Expression& e) {
  const auto* v = e.as<Expression::Variable>();
  return v ? &v->name : nullptr;
}

// Whether `with`'s condition drops every row in which one of `bound` is not
// null, its rows made by matching the clause that reads `reads`.
bool drops_matches(const query::WithClause& with, const VarSet& bound, const VarSet& reads) {
  if (!with.where_clause || with.skip || with.limit) return false;
  for (const Expression& c : flatten_and_predicates(with.where_clause->predicate)) {
    // `w IS NULL`, w an item passing v on.
    if (const auto* u = c.as<Expression::Unary>(); u && u->op == query::UnaryOp::IsNull) {
      const std::string* w = variable_of(*u->expr);
      const Expression* item = w ? item_named(with, *w) : nullptr;
      const std::string* v = item ? variable_of(*item) : nullptr;
      if (v && bound.contains(*v)) return true;
      continue;
    }
    // `w = 0` or `0 = w`, w an item counting v, grouped by every name the
    // clause reads: the rows of a group then all match or none does.
    const auto* b = c.as<Expression::Binary>();
    if (!b || b->op != query::BinaryOp::Eq) continue;
    auto zero = [](const Expression& e) {
      const auto* l = e.as<Expression::Literal>();
      return l && l->value.is(graph::PropertyKind::Integer) && l->value.as_integer() == 0;
    };
    const Expression* side = zero(*b->right) ? &*b->left : zero(*b->left) ? &*b->right : nullptr;
    const std::string* w = side ? variable_of(*side) : nullptr;
    const Expression* item = w ? item_named(with, *w) : nullptr;
    const auto* f = item ? item->as<Expression::Function>() : nullptr;
    if (!f || !names_count(f->name) || f->args.size() != 1) continue;
    const std::string* v = variable_of(f->args.front());
    if (!v || !bound.contains(*v)) continue;
    VarSet keys;
    for (const query::ReturnItem& i : with.items) {
      if (const std::string* k = variable_of(i.expression)) keys.insert(*k);
    }
    // Without a grouping key the WITH makes its one row also from no rows,
    // with a count of 0: the rows it drops must reach it.
    if (!keys.empty() && all_in(reads, keys)) return true;
  }
  return false;
}

// Marks the last of `matches[0, count)` when it is an OPTIONAL MATCH whose
// matches `with` drops. `before` holds the names bound before the section's
// clauses; `wheres` the section's conditions with where they were written.
bool mark_section(std::vector<query::MatchClause>& matches, std::size_t count, VarSet before,
                  const std::vector<std::pair<std::size_t, Expression>>& wheres, bool placed,
                  const query::WithClause& with) {
  if (count == 0 || count > matches.size() || !placed) return false;
  query::MatchClause& last = matches[count - 1];
  if (!last.optional || last.unmatched_only) return false;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const VarSet vars = QueryPlanner::clause_variables(matches[i]);
    before.insert(vars.begin(), vars.end());
  }
  std::vector<const Expression*> own;
  for (const auto& [at, e] : wheres) {
    if (at == count) own.push_back(&e);
  }
  if (!trail_reads(last).empty()) return false;
  const VarSet bound = never_null_when_matched(last, before);
  if (bound.empty() || !drops_matches(with, bound, outer_reads(last, before, own))) return false;
  last.unmatched_only = true;
  return true;
}

VarSet passed_by(const query::WithClause& with) {
  VarSet out;
  for (std::size_t i = 0; i < with.items.size(); ++i) out.insert(with.items[i].column_name(i));
  return out;
}

}  // namespace

std::optional<query::Query> mark_unmatched_optionals(const query::Query& query) {
  // The clause must be the last before its WITH: an UNWIND or CALL of the
  // section may stand after it (their place is not kept for every section).
  if (query.pipeline_form || !query.return_clause || query_writes(query) || query.call_clause ||
      query.unwind_clause || !query.unwind_clauses.empty() || (!query.with_clause && query.with_chain.empty())) {
    return std::nullopt;
  }
  std::optional<query::Query> out;
  bool marked = false;
  for (std::size_t k = 0; k <= query.with_chain.size(); ++k) {
    const query::WithClause* with = k < query.with_chain.size() ? &query.with_chain[k].with
                                    : query.with_clause         ? &*query.with_clause
                                                                : nullptr;
    if (with == nullptr) break;
    if (!out) out = query;
    if (k == 0) {
      const std::size_t head =
          std::min(out->matches_before_with.value_or(out->match_clauses.size()), out->match_clauses.size());
      const bool placed = !out->where_clause || !out->leading_wheres.empty();
      marked = mark_section(out->match_clauses, head, {}, out->leading_wheres, placed, *with) || marked;
    } else {
      query::WithStage& stage = out->with_chain[k - 1];
      const bool placed = !stage.where || !stage.wheres.empty();
      marked = mark_section(stage.matches, stage.matches.size(), passed_by(stage.with), stage.wheres, placed, *with) ||
               marked;
    }
  }
  if (!marked) return std::nullopt;
  return out;
}

}  // namespace tavrisk::executor
