// `WITH k, collect(x) AS xs UNWIND xs AS y`, with xs read nowhere after,
// gives the rows `WITH k, x AS y WHERE y IS NOT NULL` gives, grouped by k
// (collect skips nulls; with DISTINCT, each group's distinct values, which
// `WITH DISTINCT` keeps). Planned as the latter, the rows need not be
// gathered into lists and spread out again, and a WITH that then only passes
// names on is planned away with the rest.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/parser/clause_walk.h"
#include "query/parser/validation.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

// Whether a clause after the UNWIND may read `name`: any write, CALL or
// subquery counts as a read, so only reading statements are rewritten.
struct ReadsAfter {
  const query::UnwindClause* from;
  const std::string& name;
  bool after = false;
  bool reads = false;

  void expr(const Expression& e) {
    if (!reads && expression_variables(e).contains(name)) reads = true;
  }
  template <class C>
  query::parser::Validated step(const C& c) {
    if constexpr (std::is_same_v<C, query::UnwindClause>) {
      if (&c == from) {
        after = true;
        return {};
      }
    }
    if (!after) return {};
    if constexpr (std::is_same_v<C, query::WhereClause>) {
      expr(c.predicate);
    } else if constexpr (std::is_same_v<C, query::UnwindClause>) {
      expr(c.expression);
    } else if constexpr (std::is_same_v<C, query::WithClause>) {
      for (const query::ReturnItem& item : c.items) expr(item.expression);
      if (c.where_clause) expr(c.where_clause->predicate);
      if (c.order_by) {
        for (const query::OrderByItem& key : c.order_by->items) expr(key.expression);
      }
    } else if constexpr (std::is_same_v<C, query::MatchClause>) {
      // A map of expressions, or the name bound again.
      if (QueryPlanner::clause_variables(c).contains(name)) reads = true;
      for (const query::PathPattern& path : c.pattern.paths) {
        if (path.start.property_exprs) reads = true;
        for (const query::PathSegment& seg : path.segments) {
          if (seg.node.property_exprs || seg.edge.property_exprs) reads = true;
        }
      }
    } else {
      reads = true;
    }
    return {};
  }
  query::parser::Validated subquery(const query::Query&) {
    if (after) reads = true;
    return {};
  }
  query::parser::Validated projection(const query::ReturnClause& r, const std::optional<query::OrderByClause>& order) {
    if (!after) return {};
    for (const query::ReturnItem& item : r.items) expr(item.expression);
    if (order) {
      for (const query::OrderByItem& key : order->items) expr(key.expression);
    }
    return {};
  }
};

// The item of `with` that collects what `unwind` spreads out, when the WITH
// groups by plain items and collects nothing else; its index.
std::optional<std::size_t> collected_item(const query::WithClause& with, const query::UnwindClause& unwind) {
  if (with.distinct || with.where_clause || with.order_by || with.skip || with.limit) return std::nullopt;
  const auto* spread = unwind.expression.as<Expression::Variable>();
  if (spread == nullptr) return std::nullopt;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < with.items.size(); ++i) {
    const query::ReturnItem& item = with.items[i];
    const std::string name = item.alias ? *item.alias : item.source_text.value_or("");
    if (name == unwind.variable) return std::nullopt;  // the UNWIND cannot bind it again
    if (!query::parser::contains_aggregate(item.expression)) continue;
    const auto* f = item.expression.as<Expression::Function>();
    if (found || f == nullptr || !query::parser::is_aggregate_call(item.expression) || f->args.size() != 1 ||
        query::parser::contains_aggregate(f->args.front()) || name != spread->name) {
      return std::nullopt;
    }
    std::string lower = f->name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != "collect") return std::nullopt;
    found = i;
  }
  return found;
}

// The names a MATCH (not OPTIONAL) among `clauses` binds: never null there.
template <class Clauses>
VarSet matched_names(const Clauses& clauses) {
  VarSet out;
  for (const query::MatchClause& c : clauses) {
    if (c.optional) continue;
    const VarSet vars = QueryPlanner::clause_variables(c);
    out.insert(vars.begin(), vars.end());
  }
  return out;
}

// Of `matched`, the names `with` passes on as they are.
VarSet passed_on(const query::WithClause& with, const VarSet& matched) {
  VarSet out;
  for (const query::ReturnItem& item : with.items) {
    const auto* v = item.expression.as<Expression::Variable>();
    if (v != nullptr && (!item.alias || *item.alias == v->name) && matched.contains(v->name)) out.insert(v->name);
  }
  return out;
}

bool matched_name(const Expression& expr, const VarSet& matched) {
  const auto* v = expr.as<Expression::Variable>();
  return v != nullptr && matched.contains(v->name);
}

// The WITH rewritten: the collected expression under the UNWIND's name,
// nulls dropped (`never_null`: the expression cannot be null), DISTINCT
// kept.
void spread_in_place(query::WithClause& with, std::size_t at, const query::UnwindClause& unwind, bool never_null) {
  query::ReturnItem& item = with.items[at];
  auto* f = item.expression.as<Expression::Function>();
  const bool distinct = f->distinct;
  Expression value = std::move(f->args.front());
  item.expression = std::move(value);
  item.alias = unwind.variable;
  item.source_text = unwind.variable;
  with.distinct = distinct;
  if (!never_null) {
    with.where_clause =
        query::WhereClause{Expression::unary(query::UnaryOp::IsNotNull, Expression::variable(unwind.variable))};
  }
}

bool read_after(const query::Query& query, const query::UnwindClause& unwind, const std::string& name) {
  ReadsAfter reads{&unwind, name};
  (void)query::parser::walk_clauses(query, reads);
  return reads.reads || !reads.after;
}

}  // namespace

std::optional<query::Query> spread_collected_rows(const query::Query& query) {
  if (query.pipeline_form) {
    std::optional<query::Query> out;
    for (std::size_t i = 0; i + 1 < (out ? out->clauses : query.clauses).size(); ++i) {
      const query::Query& q = out ? *out : query;
      const auto* with = std::get_if<query::WithClause>(&q.clauses[i]);
      const auto* unwind = std::get_if<query::UnwindClause>(&q.clauses[i + 1]);
      if (with == nullptr || unwind == nullptr) continue;
      const std::optional<std::size_t> at = collected_item(*with, *unwind);
      if (!at || read_after(q, *unwind, unwind->expression.as<Expression::Variable>()->name)) continue;
      // The MATCH clauses since the WITH before this one.
      std::vector<query::MatchClause> since;
      for (std::size_t j = i; j-- > 0 && !std::holds_alternative<query::WithClause>(q.clauses[j]);) {
        if (const auto* m = std::get_if<query::MatchClause>(&q.clauses[j])) since.push_back(*m);
      }
      const query::Expression& collected = with->items[*at].expression.as<Expression::Function>()->args.front();
      const bool never_null = matched_name(collected, matched_names(since));
      if (!out) out = query;
      const query::UnwindClause taken = std::get<query::UnwindClause>(out->clauses[i + 1]);
      spread_in_place(std::get<query::WithClause>(out->clauses[i]), *at, taken, never_null);
      out->clauses.erase(out->clauses.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
    return out;
  }
  // The fixed form: a WITH and the UNWIND slot read right after it (the
  // head's UNWIND sits in the first stage's slot and is not one).
  const bool has_with = query.with_clause.has_value() || !query.with_chain.empty();
  if (!has_with) return std::nullopt;
  const bool head_in_first_stage = !query.with_chain.empty() &&
                                   (query.unwind_first || query.unwind_after_matches || !has_with);
  std::optional<query::Query> out;
  // The MATCH clauses read between the WITH before and this one.
  const std::size_t head =
      std::min(query.matches_before_with.value_or(query.match_clauses.size()), query.match_clauses.size());
  const std::span<const query::MatchClause> head_matches(query.match_clauses.data(), head);
  auto visit = [&](auto&& with_of, auto&& slot_of, const VarSet& since) {
    const query::Query& q = out ? *out : query;
    const query::WithClause& with = with_of(q);
    const std::optional<query::UnwindClause>& slot = slot_of(q);
    if (!slot) return;
    const std::optional<std::size_t> at = collected_item(with, *slot);
    if (!at || read_after(q, *slot, slot->expression.as<Expression::Variable>()->name)) return;
    const bool never_null = matched_name(with.items[*at].expression.as<Expression::Function>()->args.front(), since);
    if (!out) out = query;
    const query::UnwindClause taken = *slot_of(*out);
    spread_in_place(with_of(*out), *at, taken, never_null);
    slot_of(*out).reset();
  };
  // The first UNWIND after the `k`-th WITH whose slot holds the head's: it
  // is among the other UNWIND clauses.
  auto visit_listed = [&](auto&& with_of, std::size_t k, const VarSet& since) {
    const query::Query& q = out ? *out : query;
    std::size_t j = 0;
    while (j < q.unwind_clauses.size() && (j < q.unwinds_after_with.size() ? q.unwinds_after_with[j] : 0) != k) ++j;
    if (j == q.unwind_clauses.size()) return;
    const query::WithClause& with = with_of(q);
    const query::UnwindClause& unwind = q.unwind_clauses[j];
    const std::optional<std::size_t> at = collected_item(with, unwind);
    if (!at || read_after(q, unwind, unwind.expression.as<Expression::Variable>()->name)) return;
    const bool never_null = matched_name(with.items[*at].expression.as<Expression::Function>()->args.front(), since);
    if (!out) out = query;
    const query::UnwindClause taken = out->unwind_clauses[j];
    spread_in_place(with_of(*out), *at, taken, never_null);
    out->unwind_clauses.erase(out->unwind_clauses.begin() + static_cast<std::ptrdiff_t>(j));
    if (j < out->unwinds_after_with.size()) {
      out->unwinds_after_with.erase(out->unwinds_after_with.begin() + static_cast<std::ptrdiff_t>(j));
    }
  };
  // The names a mandatory MATCH binds and every WITH since passes on as
  // they are: never null where the next WITH collects.
  VarSet matched = matched_names(head_matches);
  auto after = [&](auto&& with_of, const std::vector<query::MatchClause>& matches) {
    VarSet next = passed_on(with_of(out ? *out : query), matched);
    const VarSet bound = matched_names(matches);
    next.insert(bound.begin(), bound.end());
    matched = std::move(next);
  };
  for (std::size_t i = 0; i < query.with_chain.size(); ++i) {
    auto with_of = [i](auto& q) -> auto& { return q.with_chain[i].with; };
    if (i == 0 && head_in_first_stage) {
      visit_listed(with_of, 1, matched);
    } else {
      visit(with_of, [i](auto& q) -> auto& { return q.with_chain[i].unwind; }, matched);
    }
    after(with_of, query.with_chain[i].matches);
  }
  if (query.with_clause && (!query.with_chain.empty() || !(query.unwind_first || query.unwind_after_matches))) {
    visit([](auto& q) -> auto& { return *q.with_clause; }, [](auto& q) -> auto& { return q.unwind_clause; }, matched);
  } else if (query.with_clause) {
    visit_listed([](auto& q) -> auto& { return *q.with_clause; }, 1, matched);
  }
  return out;
}

}  // namespace tavrisk::executor
