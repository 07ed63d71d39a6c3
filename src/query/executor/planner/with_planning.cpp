// The WITH clauses of a fixed-shape query: each one a barrier over the rows
// so far (build_with_barrier), then its UNWIND, its MATCH clauses (runs of
// mandatory clauses walked from the names the WITH passes on or planned
// alone and joined, run_planning.h) and what of its WHERE they did not
// apply. A WITH that only passes names on does not hold the clauses after it
// back (absorb_pass_through_withs) and, with nothing after it in its stage,
// builds no barrier at all.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>

#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/misc/single_row.h"
#include "query/executor/planner/aggregate_extraction.h"
#include "query/executor/planner/index_probe.h"
#include "query/executor/planner/optional_expand_planning.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/run_planning.h"
#include "query/executor/planner/sort_keys.h"
#include "query/executor/unwind/unwind.h"
#include "query/executor/with/with_barrier.h"
#include "query/parser/expression_walk.h"
#include "query/parser/strict_condition.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

// Where a step's WHERE conjuncts go.
struct StepPlacement {
  std::vector<std::vector<Expression>> match;  // per clause: planned with it
  std::vector<std::vector<Expression>> join;   // per OPTIONAL clause: its LeftOuterJoin's predicate
  std::vector<std::vector<Expression>> over;   // per clause: reading its trails and earlier names
  std::vector<Expression> leftover;            // above the step's clauses
};

// A conjunct of a WHERE goes where the clause it was written after puts it
// (place_after_clause). Where that is not known (a query not built from
// text): to the first clause that binds all it reads; else, when it reads
// what an OPTIONAL clause brings and nothing bound only later, that clause's
// join predicate (it decides which rows find a match, and rows without one
// survive); else above the step.
StepPlacement place_step_conjuncts(const WithStep& step, const std::vector<VarSet>& clause_vars, const VarSet& bound,
                                   const VarSet& late) {
  StepPlacement out;
  out.match.resize(step.matches.size());
  out.join.resize(step.matches.size());
  out.over.resize(step.matches.size());
  auto place_unowned = [&](Expression conjunct, const VarSet& vars) {
    for (std::size_t i = 0; i < step.matches.size(); ++i) {
      if (all_in(vars, clause_vars[i])) {
        out.match[i].push_back(std::move(conjunct));
        return;
      }
    }
    VarSet before = bound;
    for (std::size_t i = 0; i < step.matches.size(); ++i) {
      const bool reads_fresh = std::any_of(vars.begin(), vars.end(), [&](const std::string& v) {
        return clause_vars[i].contains(v) && !before.contains(v);
      });
      before.insert(clause_vars[i].begin(), clause_vars[i].end());
      if (step.matches[i].optional && reads_fresh && all_in(vars, before)) {
        out.join[i].push_back(std::move(conjunct));
        return;
      }
    }
    out.leftover.push_back(std::move(conjunct));
  };
  auto place = [&](const Expression& predicate, std::optional<std::size_t> owner) {
    for (Expression& conjunct : flatten_and_predicates(predicate)) {
      const VarSet vars = expression_variables(conjunct);
      if (any_in(vars, late) || step.matches.empty()) {
        out.leftover.push_back(std::move(conjunct));
      } else if (!owner) {
        place_unowned(std::move(conjunct), vars);
      } else {
        const ConjunctPlace at = place_after_clause(vars, *owner, step.matches, clause_vars);
        switch (at.kind) {
          case ConjunctPlace::Kind::Match: out.match[at.clause].push_back(std::move(conjunct)); break;
          case ConjunctPlace::Kind::Join: out.join[at.clause].push_back(std::move(conjunct)); break;
          case ConjunctPlace::Kind::Above: out.leftover.push_back(std::move(conjunct)); break;
          case ConjunctPlace::Kind::Trail: out.over[at.clause].push_back(std::move(conjunct)); break;
        }
      }
    }
  };
  if (step.wheres && !step.wheres->empty()) {
    for (const auto& [read_before, predicate] : *step.wheres) {
      std::optional<std::size_t> owner;
      if (read_before >= 1 && read_before <= step.matches.size()) owner = read_before - 1;
      place(predicate, owner);
    }
  } else if (step.where) {
    place(step.where->predicate, std::nullopt);
  }
  return out;
}

// A property value, a literal or a parameter.
bool plain(const query::Box<Expression>& operand) {
  return operand && (operand->is<Expression::Property>() || operand->is<Expression::Literal>() ||
                     operand->is<Expression::Parameter>());
}

// Whether a condition means the same under a WITH's rules and a MATCH's:
// order tests and string matches of property values, literals and
// parameters (both take one order and give true, false or null), joined by
// AND, OR and NOT, and null tests. Equality, IN and arithmetic coerce or
// word their errors differently in a MATCH's WHERE.
bool same_in_match(const Expression& e) {
  if (const auto* b = e.as<Expression::Binary>()) {
    switch (b->op) {
      case query::BinaryOp::Lt:
      case query::BinaryOp::Le:
      case query::BinaryOp::Gt:
      case query::BinaryOp::Ge:
      case query::BinaryOp::StartsWith:
      case query::BinaryOp::EndsWith:
      case query::BinaryOp::Contains:
        return plain(b->left) && plain(b->right);
      case query::BinaryOp::And:
      case query::BinaryOp::Or:
        return b->left && b->right && same_in_match(*b->left) && same_in_match(*b->right);
      default:
        return false;
    }
  }
  if (const auto* u = e.as<Expression::Unary>()) {
    switch (u->op) {
      case query::UnaryOp::Not: return u->expr && same_in_match(*u->expr);
      case query::UnaryOp::IsNull:
      case query::UnaryOp::IsNotNull: return plain(u->expr) || (u->expr && u->expr->is<Expression::Variable>());
      default: return false;
    }
  }
  return false;
}

}  // namespace

bool pattern_in(const Expression& e) {
  if (e.is<Expression::ExistsSubquery>() || e.is<Expression::PatternComprehension>()) return true;
  bool found = false;
  query::for_each_subexpression(e, [&](const Expression& child, const query::DeclaredNames&) {
    found = found || pattern_in(child);
  });
  return found;
}

namespace {

// The names only UNWIND clauses over literal lists of strings, numbers and
// booleans bind: each holds such a value, compared as a literal is.
VarSet unwound_values(const query::Query& query) {
  VarSet plain;
  VarSet other;
  auto note = [&](const query::UnwindClause& unwind) {
    const auto* list = unwind.expression.as<Expression::Literal>();
    const bool values =
        list != nullptr && list->value.is(graph::PropertyKind::Array) &&
        std::all_of(list->value.as_array().begin(), list->value.as_array().end(), [](const graph::PropertyValue& v) {
          return v.is(graph::PropertyKind::String) || v.is(graph::PropertyKind::Integer) ||
                 v.is(graph::PropertyKind::Float) || v.is(graph::PropertyKind::Boolean);
        });
    (values ? plain : other).insert(unwind.variable);
  };
  if (query.unwind_clause) note(*query.unwind_clause);
  for (const query::UnwindClause& u : query.unwind_clauses) note(u);
  for (const query::WithStage& stage : query.with_chain) {
    if (stage.unwind) note(*stage.unwind);
  }
  for (const std::string& name : other) plain.erase(name);
  return plain;
}

// The names only WITH items of collect() bind (passed on as themselves
// after): each holds a list. A name any clause binds otherwise (a pattern,
// an UNWIND, a CALL, another item) is not one of them.
VarSet collected_lists(const query::Query& query) {
  VarSet lists;
  VarSet other;
  auto items = [&](const std::vector<query::ReturnItem>& list) {
    for (const query::ReturnItem& item : list) {
      const auto* v = item.expression.as<Expression::Variable>();
      const std::string name = item.alias ? *item.alias : v != nullptr ? v->name : std::string();
      if (name.empty() || (v != nullptr && v->name == name)) continue;
      const auto* f = item.expression.as<Expression::Function>();
      const bool collect = f != nullptr && f->name.size() == 7 &&
                           std::equal(f->name.begin(), f->name.end(), "collect", [](char a, char b) {
                             return std::tolower(static_cast<unsigned char>(a)) == b;
                           });
      (collect ? lists : other).insert(name);
    }
  };
  auto matches = [&](const std::vector<query::MatchClause>& clauses) {
    for (const query::MatchClause& c : clauses) {
      const VarSet names = QueryPlanner::clause_variables(c);
      other.insert(names.begin(), names.end());
    }
  };
  matches(query.match_clauses);
  if (query.with_clause) items(query.with_clause->items);
  if (query.unwind_clause) other.insert(query.unwind_clause->variable);
  for (const query::UnwindClause& u : query.unwind_clauses) other.insert(u.variable);
  if (query.call_clause) {
    for (const auto& y : query.call_clause->yield_items) other.insert(y.alias ? *y.alias : y.name);
  }
  for (const query::WithStage& stage : query.with_chain) {
    items(stage.with.items);
    if (stage.unwind) other.insert(stage.unwind->variable);
    matches(stage.matches);
  }
  if (!query.clauses.empty()) return {};
  for (const std::string& name : other) lists.erase(name);
  return lists;
}

// A WITH's condition as it runs below the WITH: as it is where it means
// the same there; else under the WITH's rules, and an equality of property
// values, literals and parameters (or such a value IN a list of values)
// also as written beside it. Coerced equality holds wherever the strict one
// does and fails on nothing, so the written one only narrows the rows early
// (an index can answer it), and the strict one decides.
// `values`: names that hold only a string, number or boolean (an UNWIND's
// over a list of them), compared as such a literal is. `lists`: names that
// hold a list (collected_lists): a value IN one of them means the same in
// a MATCH's WHERE and fails on nothing.
void add_moved_condition(Expression conjunct, std::size_t at, std::vector<std::pair<std::size_t, Expression>>& out,
                         const VarSet& values, const VarSet& lists) {
  if (same_in_match(conjunct)) {
    out.emplace_back(at, std::move(conjunct));
    return;
  }
  auto value = [&](const query::Box<Expression>& operand) {
    if (plain(operand)) return true;
    const auto* v = operand ? operand->as<Expression::Variable>() : nullptr;
    return v != nullptr && values.contains(v->name);
  };
  const auto* b = conjunct.as<Expression::Binary>();
  if (b != nullptr && b->op == query::BinaryOp::Eq && value(b->left) && value(b->right)) {
    out.emplace_back(at, conjunct);
  } else if (b != nullptr && b->op == query::BinaryOp::In && plain(b->left) && b->right &&
             b->right->is<Expression::Literal>() &&
             b->right->as<Expression::Literal>()->value.is(graph::PropertyKind::Array)) {
    // The same for a value tested against a list of values (a list: no
    // error either way).
    out.emplace_back(at, conjunct);
  } else if (b != nullptr && b->op == query::BinaryOp::In && plain(b->left) && b->right &&
             b->right->is<Expression::Variable>() && lists.contains(b->right->as<Expression::Variable>()->name)) {
    out.emplace_back(at, conjunct);
  }
  out.emplace_back(at, query::strict_condition(std::move(conjunct)));
}

// Every name the clauses write, and every name the WHERE conjuncts read.
VarSet names_of(std::span<const query::MatchClause> clauses,
                const std::vector<std::pair<std::size_t, Expression>>& wheres) {
  VarSet out;
  for (const auto& clause : clauses) {
    const VarSet vars = QueryPlanner::clause_variables(clause);
    out.insert(vars.begin(), vars.end());
  }
  for (const auto& [at, predicate] : wheres) QueryPlanner::collect_expression_variables(predicate, out);
  return out;
}

}  // namespace

bool passes_names_on(const query::WithClause& with) {
  if (with.distinct || with.order_by || with.skip || with.limit) return false;
  return std::all_of(with.items.begin(), with.items.end(), [](const query::ReturnItem& item) {
    const auto* v = item.expression.as<Expression::Variable>();
    return v != nullptr && (!item.alias || *item.alias == v->name || kept_for_trails(item));
  });
}

std::optional<query::Query> absorb_pass_through_withs(const query::Query& query) {
  const bool has_with = query.with_clause.has_value() || !query.with_chain.empty();
  // An UNWIND written first stays first: the clauses and conditions moved
  // below a WITH stay after it. Any other UNWIND holds its place among them.
  const bool unwind_first_only = query.unwind_first && query.with_chain.empty() && !query.unwind_after_matches;
  if (!has_with || query.pipeline_form || !query.return_clause || query.call_clause ||
      (query.unwind_clause && !unwind_first_only) || !query.unwind_clauses.empty() || query_writes(query) ||
      !query.matches_before_with) {
    return std::nullopt;
  }
  // Conditions whose place among the clauses is not known stay where they are.
  if (query.where_clause && query.leading_wheres.empty()) return std::nullopt;
  if (query.where_after_with && query.wheres_after_with.empty()) return std::nullopt;

  query::Query out = query;
  std::size_t leading = std::min(*out.matches_before_with, out.match_clauses.size());
  VarSet bound = names_of(std::span(out.match_clauses).first(leading), out.leading_wheres);
  const VarSet values = unwound_values(query);
  const VarSet lists = collected_lists(query);
  if (out.unwind_clause) bound.insert(out.unwind_clause->variable);
  // The WITH clauses crossed so far: each must pass on the names of the
  // clauses moved below it.
  std::vector<query::WithClause*> crossed;
  bool moved = false;
  // Moves a stage's MATCH clauses and WHERE conditions (counted from the
  // stage's first clause) below every WITH crossed, when the stage reuses
  // no name a crossed WITH dropped (such a name is a new one there).
  auto absorb = [&](query::WithClause& with, std::vector<query::MatchClause> matches,
                    const std::vector<std::pair<std::size_t, Expression>>& wheres, auto&& insert_matches) {
    // A pattern in its condition binds afresh what the WITH drops, where
    // the WITH stands: nothing moves across it.
    if (!passes_names_on(with) || (with.where_clause && pattern_in(with.where_clause->predicate))) return false;
    crossed.push_back(&with);
    // The WITH's own condition then runs before it, where its names are
    // bound among the MATCH clauses, unless it follows an OPTIONAL MATCH
    // (there it would join the optional part instead of dropping rows). It
    // keeps the WITH's rules there (moved_condition).
    if (with.where_clause && leading > 0 && !out.match_clauses[leading - 1].optional) {
      for (Expression& conjunct : flatten_and_predicates(with.where_clause->predicate)) {
        add_moved_condition(std::move(conjunct), leading, out.leading_wheres, values, lists);
      }
      with.where_clause.reset();
      moved = true;
    }
    if (matches.empty()) return true;
    VarSet visible;
    for (const auto& item : with.items) {
      if (!kept_for_trails(item)) visible.insert(item.expression.as<Expression::Variable>()->name);
    }
    const VarSet named = names_of(matches, wheres);
    for (const std::string& n : named) {
      if (bound.contains(n) && !visible.contains(n)) return false;
    }
    for (const auto& [at, predicate] : wheres) out.leading_wheres.emplace_back(leading + at, predicate);
    VarSet added;
    for (const auto& clause : matches) {
      const VarSet vars = QueryPlanner::clause_variables(clause);
      added.insert(vars.begin(), vars.end());
    }
    for (query::WithClause* w : crossed) {
      VarSet passed;
      for (const auto& item : w->items) {
        if (!kept_for_trails(item)) passed.insert(item.expression.as<Expression::Variable>()->name);
      }
      for (const std::string& n : added) {
        if (passed.contains(n)) continue;
        query::ReturnItem item;
        item.expression = Expression::variable(n);
        item.source_text = n;
        w->items.push_back(std::move(item));
      }
    }
    const std::size_t count = matches.size();
    insert_matches(std::move(matches));
    leading += count;
    bound.insert(named.begin(), named.end());
    moved = true;
    return true;
  };
  bool fenced = false;
  for (query::WithStage& stage : out.with_chain) {
    fenced = stage.unwind || (stage.where && stage.wheres.empty());
    if (fenced) break;
    const bool taken = absorb(stage.with, stage.matches, stage.wheres, [&](std::vector<query::MatchClause> m) {
      out.match_clauses.insert(out.match_clauses.begin() + static_cast<std::ptrdiff_t>(leading), m.begin(), m.end());
    });
    fenced = !taken;
    if (fenced) break;
    stage.matches.clear();
    stage.where.reset();
    stage.wheres.clear();
  }
  if (out.with_clause && !fenced) {
    std::vector<query::MatchClause> after(out.match_clauses.begin() + static_cast<std::ptrdiff_t>(leading),
                                          out.match_clauses.end());
    const bool taken = absorb(*out.with_clause, std::move(after), out.wheres_after_with,
                              [&](std::vector<query::MatchClause>) {});  // already in place
    if (taken) {
      out.where_after_with.reset();
      out.wheres_after_with.clear();
    }
    fenced = !taken;
  }
  // Every WITH crossed, none keeping a condition, and nothing left after
  // them but the RETURN: they say nothing more (the RETURN reads only
  // names they pass on), so the statement plans as if written without them,
  // shortcuts of a plain MATCH ... RETURN included.
  const bool bare = !fenced && !holds_pattern(*out.return_clause, out.order_by) &&
                    std::all_of(crossed.begin(), crossed.end(), [](const query::WithClause* w) {
                      return !w->where_clause;
                    });
  if (bare) {
    out.with_chain.clear();
    out.with_clause.reset();
    out.matches_before_with.reset();
    moved = true;
  }
  if (!moved) return std::nullopt;
  if (!bare) out.matches_before_with = leading;
  std::optional<Expression> all;
  for (const auto& [at, predicate] : out.leading_wheres) {
    all = all ? Expression::binary(std::move(*all), query::BinaryOp::And, predicate) : predicate;
  }
  if (all) out.where_clause = query::WhereClause{std::move(*all)};
  return out;
}

namespace {

bool patterns_in(const std::vector<query::ReturnItem>& items, const std::optional<query::OrderByClause>& order) {
  return std::any_of(items.begin(), items.end(), [](const query::ReturnItem& i) { return pattern_in(i.expression); }) ||
         (order && std::any_of(order->items.begin(), order->items.end(),
                               [](const query::OrderByItem& k) { return pattern_in(k.expression); }));
}

bool bare(const query::WithClause& with) {
  return !with.where_clause && passes_names_on(with) &&
         std::none_of(with.items.begin(), with.items.end(), kept_for_trails);
}

}  // namespace

bool holds_pattern(const query::WithClause& with) {
  return patterns_in(with.items, with.order_by) || (with.where_clause && pattern_in(with.where_clause->predicate));
}

bool holds_pattern(const query::ReturnClause& ret, const std::optional<query::OrderByClause>& order) {
  return patterns_in(ret.items, order);
}

std::optional<query::Query> lower_with_conditions(const query::Query& query) {
  if (query.pipeline_form || !query.return_clause || query_writes(query) || query.call_clause ||
      (!query.with_clause && query.with_chain.empty())) {
    return std::nullopt;
  }
  std::optional<query::Query> out;
  bool moved = false;
  const VarSet values = unwound_values(query);
  const VarSet lists = collected_lists(query);
  // Moves `with`'s condition after `matches`, the clauses of the section
  // before it (`wheres` and `where` that section's conditions), when the
  // last of them is mandatory.
  auto lower = [&](query::WithClause& with, const std::vector<query::MatchClause>& matches, std::size_t count,
                   std::vector<std::pair<std::size_t, Expression>>& wheres, std::optional<query::WhereClause>& where) {
    if (!with.where_clause || !passes_names_on(with) || count == 0 || matches[count - 1].optional) return false;
    if (where && wheres.empty()) return false;
    if (std::any_of(with.items.begin(), with.items.end(), kept_for_trails)) return false;
    VarSet trails;
    for (std::size_t i = 0; i < count; ++i) {
      const VarSet t = trail_reads(matches[i]);
      trails.insert(t.begin(), t.end());
    }
    std::vector<Expression> conjuncts = flatten_and_predicates(with.where_clause->predicate);
    for (const Expression& c : conjuncts) {
      // A pattern there binds afresh what the WITH drops; a hop's list read
      // there chooses among the hop's trails as the WITH's own rules say.
      if (pattern_in(c) || any_in(expression_variables(c), trails)) return false;
    }
    std::vector<std::pair<std::size_t, Expression>> moved;
    for (Expression& c : conjuncts) add_moved_condition(std::move(c), count, moved, values, lists);
    for (auto& [at, c] : moved) {
      where = query::WhereClause{where ? Expression::binary(std::move(where->predicate), query::BinaryOp::And, c) : c};
      wheres.emplace_back(at, std::move(c));
    }
    with.where_clause.reset();
    return true;
  };
  auto copy = [&]() -> query::Query& {
    if (!out) out = query;
    return *out;
  };
  const std::size_t head =
      std::min(query.matches_before_with.value_or(query.match_clauses.size()), query.match_clauses.size());
  // The head's UNWIND after its MATCH clauses would come after a condition
  // put there.
  const bool head_open = !query.unwind_after_matches;
  for (std::size_t k = 0; k <= query.with_chain.size(); ++k) {
    const query::Query& q = out ? *out : query;
    const query::WithClause* with = k < q.with_chain.size() ? &q.with_chain[k].with
                                    : q.with_clause         ? &*q.with_clause
                                                            : nullptr;
    if (with == nullptr || !with->where_clause || !passes_names_on(*with)) continue;
    query::Query& w = copy();
    query::WithClause& target = k < w.with_chain.size() ? w.with_chain[k].with : *w.with_clause;
    if (k == 0) {
      if (head_open) moved = lower(target, w.match_clauses, head, w.leading_wheres, w.where_clause) || moved;
    } else {
      query::WithStage& before = w.with_chain[k - 1];
      moved = lower(target, before.matches, before.matches.size(), before.wheres, before.where) || moved;
    }
  }
  if (!moved) return std::nullopt;
  return out;
}

std::optional<query::Query> drop_bare_withs(const query::Query& query) {
  if (query.pipeline_form || !query.return_clause || query.call_clause || query.unwind_clause ||
      !query.unwind_clauses.empty() || query_writes(query) || (!query.with_clause && query.with_chain.empty())) {
    return std::nullopt;
  }
  std::optional<query::Query> out;
  auto current = [&]() -> const query::Query& { return out ? *out : query; };
  // A stage of a bare WITH and nothing else, before another WITH.
  for (std::size_t i = 0; i < current().with_chain.size();) {
    const query::Query& q = current();
    const query::WithStage& stage = q.with_chain[i];
    const query::WithClause* next = i + 1 < q.with_chain.size() ? &q.with_chain[i + 1].with
                                    : q.with_clause            ? &*q.with_clause
                                                               : nullptr;
    if (next == nullptr || !bare(stage.with) || stage.unwind || !stage.matches.empty() || stage.where ||
        holds_pattern(*next)) {
      ++i;
      continue;
    }
    if (!out) out = query;
    out->with_chain.erase(out->with_chain.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The last WITH, bare and right before the RETURN.
  const query::Query& q = current();
  const bool nothing_after = q.match_clauses.size() <= q.matches_before_with.value_or(q.match_clauses.size()) &&
                             !q.where_after_with;
  if (q.with_clause && nothing_after && bare(*q.with_clause) && !holds_pattern(*q.return_clause, q.order_by)) {
    if (!out) out = query;
    if (out->with_chain.empty()) {
      out->with_clause.reset();
      out->matches_before_with.reset();
    } else {
      // The last stage's UNWIND (the head's, where the head has one and no
      // stage is left, else the stage's own) moves to the slot that holds
      // it once that stage's WITH is the last.
      query::WithStage last = std::move(out->with_chain.back());
      out->with_chain.pop_back();
      out->unwind_clause = std::move(last.unwind);
      out->with_clause = std::move(last.with);
      out->match_clauses.insert(out->match_clauses.end(), std::make_move_iterator(last.matches.begin()),
                                std::make_move_iterator(last.matches.end()));
      out->where_after_with = std::move(last.where);
      out->wheres_after_with = std::move(last.wheres);
    }
  }
  return out;
}

namespace {

// Lends the trail-reading conditions of `next`'s WHERE to the clauses it
// follows (`wheres` counted from the first of them, `where` their AND).
bool lend_to(const std::vector<query::MatchClause>& clauses, std::size_t count,
             std::vector<std::pair<std::size_t, Expression>>& wheres, std::optional<query::WhereClause>& where,
             const query::WithClause& next) {
  if (count == 0 || !next.where_clause || !passes_names_on(next)) return false;
  // Where the clauses' conditions were written may not be known: a lent
  // condition then joins their AND alone, which gives it to the first clause
  // that binds all it reads.
  const bool placed = !where || !wheres.empty();
  VarSet passed;
  for (const auto& item : next.items) {
    if (!kept_for_trails(item)) passed.insert(item.expression.as<Expression::Variable>()->name);
  }
  bool lent = false;
  for (Expression& conjunct : flatten_and_predicates(next.where_clause->predicate)) {
    const VarSet vars = expression_variables(conjunct);
    if (!all_in(vars, passed) || pattern_in(conjunct)) continue;
    // The condition goes after the last clause whose names it reads, when
    // it reads a hop's list of a mandatory clause and every clause from
    // that one on is mandatory (the planner may then walk the hop's clause
    // last, defer_trail_clauses).
    VarSet names;
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < count; ++i) {
      const VarSet vars_i = QueryPlanner::clause_variables(clauses[i]);
      names.insert(vars_i.begin(), vars_i.end());
      if (any_in(vars, vars_i)) last = i;
    }
    if (!last || !all_in(vars, names)) continue;
    for (std::size_t i = 0; i <= *last; ++i) {
      const bool mandatory_on = std::none_of(clauses.begin() + static_cast<std::ptrdiff_t>(i),
                                             clauses.begin() + static_cast<std::ptrdiff_t>(*last + 1),
                                             [](const query::MatchClause& c) { return c.optional; });
      if (!mandatory_on || !any_in(vars, trail_reads(clauses[i]))) continue;
      Expression strict = query::strict_condition(std::move(conjunct));
      where = query::WhereClause{where ? Expression::binary(std::move(where->predicate), query::BinaryOp::And, strict)
                                       : strict};
      if (placed) wheres.emplace_back(*last + 1, std::move(strict));
      lent = true;
      break;
    }
  }
  return lent;
}

}  // namespace

std::optional<query::Query> lend_trail_conditions(const query::Query& query) {
  if (query.pipeline_form || (!query.with_clause && query.with_chain.empty())) return std::nullopt;
  query::Query out = query;
  bool lent = false;
  // The WITH whose condition the clauses before stage `stage` may take:
  // the first with a WHERE along WITH clauses that only pass names on,
  // with nothing between them.
  auto next_with = [&](std::size_t stage) -> const query::WithClause* {
    for (std::size_t k = stage; k <= out.with_chain.size(); ++k) {
      const query::WithClause* with = k < out.with_chain.size() ? &out.with_chain[k].with
                                      : out.with_clause         ? &*out.with_clause
                                                                : nullptr;
      if (with == nullptr || with->where_clause || !passes_names_on(*with)) return with;
      if (k < out.with_chain.size()) {
        const query::WithStage& after = out.with_chain[k];
        if (after.unwind || !after.matches.empty() || after.where) return with;
      }
    }
    return nullptr;
  };
  if (out.matches_before_with) {
    const std::size_t leading = std::min(*out.matches_before_with, out.match_clauses.size());
    if (const query::WithClause* next = next_with(0)) {
      lent = lend_to(out.match_clauses, leading, out.leading_wheres, out.where_clause, *next) || lent;
    }
  }
  for (std::size_t i = 0; i < out.with_chain.size(); ++i) {
    query::WithStage& stage = out.with_chain[i];
    if (const query::WithClause* next = next_with(i + 1)) {
      lent = lend_to(stage.matches, stage.matches.size(), stage.wheres, stage.where, *next) || lent;
    }
  }
  if (!lent) return std::nullopt;
  return out;
}

OperatorPtr build_with_barrier(OperatorPtr input, const query::WithClause& with) {
  WithBarrierSpec spec;
  GroupedProjection grouped = group_projection(with.items);
  spec.aggregating = grouped.aggregating();
  if (with.order_by) {
    if (spec.aggregating) {
      // Over the rows the WITH makes when the keys can be read there, else
      // over the groups it makes them from.
      bool over_projected = true;
      spec.order_keys = grouped_sort_keys(*with.order_by, grouped, over_projected);
      spec.order_over_input = !over_projected;
    } else {
      // A plain WITH sorts its input rows, so a key may also name what the
      // WITH does not pass on.
      ProjectionList written;
      for (const GroupedProjection::Item& item : grouped.items) written.emplace_back(item.written, item.column);
      spec.order_over_input = true;
      for (const auto& item : with.order_by->items) {
        spec.order_keys.emplace_back(substitute_aliases(item.expression, written), item.ascending);
      }
    }
  }
  for (GroupedProjection::Item& item : grouped.items) {
    if (!spec.aggregating) {
      spec.items.emplace_back(std::move(item.written), std::move(item.column));
      continue;
    }
    if (item.grouping) spec.group_keys.emplace_back(std::move(item.written), item.column);
    spec.items.emplace_back(std::move(item.residual), std::move(item.column));
  }
  spec.aggregates = std::move(grouped.aggregates);
  if (with.where_clause) spec.where = with.where_clause->predicate;
  spec.distinct = with.distinct;
  spec.skip = with.skip;
  spec.limit = with.limit;
  return std::make_unique<WithBarrierOperator>(std::move(input), std::move(spec));
}

namespace {

// The lists `with` collects (a whole item `collect(...)`), each estimated to
// hold the rows it takes in, and the ones it passes on under a name.
std::map<std::string, double, std::less<>> collected_items(const query::WithClause& with, const RowsSoFar& rows) {
  std::map<std::string, double, std::less<>> out;
  for (std::size_t i = 0; i < with.items.size(); ++i) {
    const query::ReturnItem& item = with.items[i];
    const std::string name = item.column_name(i);
    if (const auto* v = item.expression.as<Expression::Variable>()) {
      if (auto it = rows.collected_items.find(v->name); it != rows.collected_items.end()) out[name] = it->second;
      continue;
    }
    const auto* f = item.expression.as<Expression::Function>();
    if (f == nullptr || f->args.size() != 1 || f->name.size() != 7) continue;
    std::string lower = f->name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "collect") out[name] = rows.rows;
  }
  return out;
}

// Whether a conjunct tests a value against a list a WITH collected.
bool reads_collected_list(const std::vector<Expression>& conjuncts,
                          const std::map<std::string, double, std::less<>>& collected) {
  return std::any_of(conjuncts.begin(), conjuncts.end(), [&](const Expression& c) {
    const auto* in = c.as<Expression::Binary>();
    if (in == nullptr || in->op != query::BinaryOp::In || !in->right) return false;
    const auto* list = in->right->as<Expression::Variable>();
    return list != nullptr && collected.contains(list->name);
  });
}

}  // namespace

ExecResult<void> plan_with_steps(const QueryPlanner& planner, const std::vector<WithStep>& steps, RowsSoFar& rows,
                                 const VarSet& late, std::uint64_t& path_counter, const GraphStore& store) {
  for (const WithStep& step : steps) {
    // A WITH with nothing below it projects the one empty row.
    if (!rows.current) {
      rows.current = std::make_unique<SingleRowOperator>();
      rows.rows = 1.0;
    }
    rows.collected_items = collected_items(*step.with, rows);
    rows.rows = rows_after_with(*step.with, rows.rows);
    carry_through_with(step.with->items, rows);
    if (!step.scope_only) rows.current = build_with_barrier(std::move(rows.current), *step.with);
    VarSet& bound = rows.bound;
    bound.clear();
    for (std::size_t i = 0; i < step.with->items.size(); ++i) bound.insert(step.with->items[i].column_name(i));
    for (const query::UnwindClause* unwind : step.unwinds) {
      rows.current = std::make_unique<UnwindOperator>(std::move(rows.current), unwind->expression, unwind->variable);
      rows.rows *= rows_per_unwind(unwind->expression);
      bound.insert(unwind->variable);
    }

    std::vector<VarSet> clause_vars;
    for (const auto& clause : step.matches) clause_vars.push_back(QueryPlanner::clause_variables(clause));
    StepPlacement placement = place_step_conjuncts(step, clause_vars, bound, late);

    for (std::size_t i = 0; i < step.matches.size();) {
      const query::MatchClause& clause = step.matches[i];
      if (auto over = plan_over_rows(rows.current, bound, clause, clause_vars[i], placement.match[i],
                                     placement.over[i], placement.leftover, store);
          !over) {
        return std::unexpected(std::move(over.error()));
      } else if (*over) {
        ++i;
        continue;
      }
      if (clause.optional) {
        if (auto s = plan_optional_clause(planner, clause, clause_vars[i], placement.match[i], placement.join[i],
                                          rows.current, bound, path_counter, store, rows.rows);
            !s) {
          return std::unexpected(std::move(s.error()));
        }
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < step.matches.size() && !step.matches[end].optional && placement.over[end].empty()) ++end;
      // Conjuncts among the leftovers that read a clause's names and only
      // names bound by then wait there for the clause, which may apply them.
      auto fitting_leftovers = [&](const VarSet& names, std::vector<Expression>& into) {
        std::vector<Expression> rest;
        for (Expression& c : placement.leftover) {
          (fits_over(expression_variables(c), names, bound) ? into : rest).push_back(std::move(c));
        }
        placement.leftover = std::move(rest);
      };
      // Looked up per row when a conjunct gives an indexed property of one
      // of its nodes from names the rows bind and its paths cannot be
      // walked from them.
      // Nodes looked up only from lists a WITH collected are weighed
      // against the clause planned alone by the run below.
      while (i < end && !QueryPlanner::can_pushdown_match(step.matches[i], bound)) {
        std::vector<Expression> candidates = placement.match[i];
        const std::vector<Expression> before = placement.leftover;
        fitting_leftovers(clause_vars[i], candidates);
        if ((reads_collected_list(candidates, rows.collected_items) &&
             probes_lists_only(step.matches[i], candidates, bound, store)) ||
            !probe_match(step.matches[i], std::move(candidates), rows.current, bound, path_counter, store)) {
          placement.leftover = before;
          break;
        }
        ++i;
      }
      if (i == end) continue;
      const std::size_t n = end - i;
      auto run = plan_clause_run(planner, std::span(step.matches).subspan(i, n), std::span(clause_vars).subspan(i, n),
                                 std::span(placement.match).subspan(i, n), placement.leftover, rows, path_counter,
                                 store);
      if (!run) return std::unexpected(std::move(run.error()));
      i = end;
    }
    if (!placement.leftover.empty()) {
      rows.current = make_filter(std::move(rows.current), conjunction(std::move(placement.leftover)));
    }
  }
  return {};
}

}  // namespace tavrisk::executor
