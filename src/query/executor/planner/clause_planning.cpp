// The clause-by-clause plan of a fixed-shape query: the leading MATCH
// clauses joined in written order (an UNWIND between them in its place), the
// WHERE conjuncts placed on the clause they constrain, then the stages that
// follow (WITH, CALL, writes) and the RETURN end.
#include <algorithm>
#include <string>
#include <utility>

#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/misc/single_row.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/call_planning.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/planner/index_probe.h"
#include "query/executor/planner/label_propagation.h"
#include "query/executor/planner/optional_expand_planning.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/planner/run_planning.h"
#include "query/executor/unwind/unwind.h"

namespace tavrisk::executor {

using query::Expression;
using query::Query;
using graph::PropertyValue;

namespace {

// Where each WHERE conjunct of the leading section goes.
struct Placement {
  std::vector<std::vector<Expression>> match;  // per clause: applied inside its own plan
  std::vector<std::vector<Expression>> join;   // per OPTIONAL clause: its LeftOuterJoin's predicate
  std::vector<std::vector<Expression>> over;   // per clause: reading its trails and earlier names
  std::vector<Expression> cross;               // over several clauses: above all of them
  std::vector<Expression> deferred;            // naming a late-bound variable

  explicit Placement(std::size_t clauses) : match(clauses), join(clauses), over(clauses) {}
};

// The leading clauses, their variables, and the names bound before each
// clause in text order (an UNWIND written between clauses included).
struct Leading {
  const std::vector<query::MatchClause>& clauses;
  const std::vector<VarSet>& vars;
};

void place_owned(Expression conjunct, const VarSet& vars, std::size_t owner, const Leading& leading,
                 Placement& out) {
  const ConjunctPlace at = place_after_clause(vars, owner, leading.clauses, leading.vars);
  switch (at.kind) {
    case ConjunctPlace::Kind::Match: out.match[at.clause].push_back(std::move(conjunct)); break;
    case ConjunctPlace::Kind::Join: out.join[at.clause].push_back(std::move(conjunct)); break;
    case ConjunctPlace::Kind::Above: out.cross.push_back(std::move(conjunct)); break;
    case ConjunctPlace::Kind::Trail: out.over[at.clause].push_back(std::move(conjunct)); break;
  }
}

// A conjunct of a WHERE whose position is not known (a query not built from
// text): the first OPTIONAL clause whose new names it reads in part takes it
// as join predicate, else the first clause that binds all it reads, else it
// goes above all leading clauses.
void place_unowned(Expression conjunct, const VarSet& vars, const Leading& leading, Placement& out) {
  if (!vars.empty()) {
    VarSet earlier;
    for (std::size_t i = 0; i < leading.clauses.size(); ++i) {
      if (leading.clauses[i].optional) {
        VarSet fresh;
        for (const std::string& v : leading.vars[i]) {
          if (!earlier.contains(v)) fresh.insert(v);
        }
        if (any_in(vars, fresh) && !all_in(vars, fresh)) {
          out.join[i].push_back(std::move(conjunct));
          return;
        }
      }
      earlier.insert(leading.vars[i].begin(), leading.vars[i].end());
    }
  }
  for (std::size_t i = 0; i < leading.clauses.size(); ++i) {
    if (all_in(vars, leading.vars[i])) {
      out.match[i].push_back(std::move(conjunct));
      return;
    }
  }
  out.cross.push_back(std::move(conjunct));
}

Placement place_conjuncts(const Query& query, const Leading& leading, const VarSet& late) {
  Placement out(leading.clauses.size());
  auto place = [&](const Expression& predicate, std::optional<std::size_t> owner) {
    for (Expression& conjunct : flatten_and_predicates(predicate)) {
      const VarSet vars = expression_variables(conjunct);
      if (any_in(vars, late)) {
        out.deferred.push_back(std::move(conjunct));
      } else if (owner) {
        place_owned(std::move(conjunct), vars, *owner, leading, out);
      } else if (!leading.clauses.empty()) {
        place_unowned(std::move(conjunct), vars, leading, out);
      } else {
        out.cross.push_back(std::move(conjunct));
      }
    }
  };
  if (!query.leading_wheres.empty()) {
    for (const auto& [read_before, predicate] : query.leading_wheres) {
      std::optional<std::size_t> owner;
      if (read_before >= 1 && read_before <= leading.clauses.size()) owner = read_before - 1;
      place(predicate, owner);
    }
  } else if (query.where_clause) {
    place(query.where_clause->predicate, std::nullopt);
  }
  return out;
}

// The conjuncts a leading clause planned as a probe may apply: its own, and
// those above all clauses that read only its names and names bound before
// it (`taken` marks the latter by their place among `cross`).
std::vector<Expression> probe_candidates(const std::vector<Expression>& own, const std::vector<Expression>& cross,
                                         const VarSet& clause_vars, const VarSet& bound, std::vector<bool>& taken) {
  std::vector<Expression> out = own;
  taken.assign(cross.size(), false);
  for (std::size_t c = 0; c < cross.size(); ++c) {
    const VarSet vars = expression_variables(cross[c]);
    if (!any_in(vars, clause_vars)) continue;
    const bool fits = std::all_of(vars.begin(), vars.end(),
                                  [&](const std::string& v) { return clause_vars.contains(v) || bound.contains(v); });
    if (fits) {
      out.push_back(cross[c]);
      taken[c] = true;
    }
  }
  return out;
}

// Whether every condition reads only the clause's names and names bound
// before it.
bool over_rows_so_far(const std::vector<Expression>& conditions, const VarSet& clause_vars, const VarSet& bound) {
  return std::all_of(conditions.begin(), conditions.end(), [&](const Expression& c) {
    const VarSet vars = expression_variables(c);
    return std::all_of(vars.begin(), vars.end(),
                       [&](const std::string& v) { return clause_vars.contains(v) || bound.contains(v); });
  });
}

// Whether a condition of the leading WHERE reads one of `names` and the
// trails of a leading clause: planned before the clauses, those names take
// part in choosing the trails.
bool reads_trails_with(const Query& query, const std::vector<query::MatchClause>& clauses, const VarSet& names) {
  VarSet trails;
  for (const auto& clause : clauses) {
    const VarSet reads = trail_reads(clause);
    trails.insert(reads.begin(), reads.end());
  }
  if (trails.empty()) return false;
  auto reads_both = [&](const Expression& predicate) {
    for (const Expression& conjunct : flatten_and_predicates(predicate)) {
      const VarSet vars = expression_variables(conjunct);
      if (any_in(vars, names) && any_in(vars, trails)) return true;
    }
    return false;
  };
  if (query.where_clause && reads_both(query.where_clause->predicate)) return true;
  return std::any_of(query.leading_wheres.begin(), query.leading_wheres.end(),
                     [&](const auto& where) { return reads_both(where.second); });
}

}  // namespace

// The query with a leading mandatory clause moved after later mandatory
// clauses when a condition written after them reads the clause's hop list
// (or named path) together with their names: planned after them, the
// clause chooses its trails with that condition, as it does with one
// written right after it. Inner joins commute, so the rows are the same.
// The WHERE written right after the moved clause moves with it; one
// written between reads what it read, placed above where the clause is
// not yet bound. Nothing when no clause moves; no clause moves across an
// UNWIND or a CALL written among the leading clauses (its place counts
// clauses).
std::optional<Query> defer_trail_clauses(const Query& query) {
  if (query.pipeline_form || query.leading_wheres.empty()) return std::nullopt;
  // Whether a move of the clauses in [j, count) keeps every UNWIND and CALL
  // written among them where it was.
  auto outside = [&](std::size_t j, std::size_t count) {
    for (const std::optional<std::size_t>& at : {query.unwind_after_matches, query.call_after_matches}) {
      if (at && *at > j && *at < count) return false;
    }
    return true;
  };
  const std::size_t leading =
      std::min(query.matches_before_with.value_or(query.match_clauses.size()), query.match_clauses.size());
  std::optional<Query> out;
  // Each move puts a clause after at least one other and the moved clause
  // never moves back, so the clauses bound the passes.
  for (std::size_t pass = 0; pass < leading; ++pass) {
    const Query& q = out ? *out : query;
    std::vector<VarSet> vars;
    for (std::size_t i = 0; i < leading; ++i) vars.push_back(QueryPlanner::clause_variables(q.match_clauses[i]));
    std::optional<std::pair<std::size_t, std::size_t>> move;  // clause, new count before it
    for (const auto& [count, predicate] : q.leading_wheres) {
      if (count < 2 || count > leading) continue;
      VarSet before;
      for (std::size_t i = 0; i < count; ++i) before.insert(vars[i].begin(), vars[i].end());
      for (const Expression& conjunct : flatten_and_predicates(predicate)) {
        const VarSet read = expression_variables(conjunct);
        if (!all_in(read, before)) continue;
        for (std::size_t j = 0; j + 1 < count && !move; ++j) {
          if (all_in(read, vars[j]) || !any_in(read, trail_reads(q.match_clauses[j]))) continue;
          const bool mandatory = std::none_of(q.match_clauses.begin() + static_cast<std::ptrdiff_t>(j),
                                              q.match_clauses.begin() + static_cast<std::ptrdiff_t>(count),
                                              [](const query::MatchClause& c) { return c.optional; });
          if (mandatory && outside(j, count)) move = std::make_pair(j, count);
        }
        if (move) break;
      }
      if (move) break;
    }
    if (!move) break;
    const auto [j, count] = *move;
    Query next = q;
    auto first = next.match_clauses.begin() + static_cast<std::ptrdiff_t>(j);
    std::rotate(first, first + 1, next.match_clauses.begin() + static_cast<std::ptrdiff_t>(count));
    for (auto& [at, predicate] : next.leading_wheres) {
      if (at == j + 1) {
        at = count;
      } else if (at > j + 1 && at < count) {
        --at;
      }
    }
    out = std::move(next);
  }
  return out;
}

namespace {

// The items of a list written out (or fixed for the statement) when the
// filter's equality with each of them is the store's plain equality, so
// that `x IN list` keeps exactly the rows some `x = item` keeps.
std::optional<Expression> plain_item_list(const Expression& list) {
  if (const auto* literal = list.as<Expression::Literal>()) {
    if (!literal->value.is(PropertyValue::Kind::Array)) return std::nullopt;
    for (const PropertyValue& item : literal->value.as_array()) {
      if (!item.is_null() && !plain_equality_agrees(item)) return std::nullopt;
    }
    return list;
  }
  if (const auto* items = list.as<Expression::ListExpr>()) {
    for (const Expression& item : items->items) {
      const auto* literal = item.as<Expression::Literal>();
      if (literal == nullptr || (!literal->value.is_null() && !plain_equality_agrees(literal->value))) {
        return std::nullopt;
      }
    }
    return list;
  }
  return std::nullopt;
}

// An UNWIND planned above the leading clauses whose name a WHERE equality
// compares with a property of a pattern's element (`c.name = name`): each
// row the clauses make meets every item, and only those whose property is
// one of the items can pass. Where the list is written out, the clause that
// binds the element tests that first (`c.name IN [...]`), so the clauses
// make only rows some item keeps; the equality still pairs them.
void narrow_by_unwound_items(const query::UnwindClause& unwind, const std::vector<query::MatchClause>& clauses,
                             const std::vector<VarSet>& clause_vars, Placement& placement) {
  const std::optional<Expression> list = plain_item_list(unwind.expression);
  if (!list) return;
  for (const Expression& conjunct : placement.deferred) {
    const auto* b = conjunct.as<Expression::Binary>();
    if (b == nullptr || b->op != query::BinaryOp::Eq || !b->left || !b->right) continue;
    const Expression* property = nullptr;
    for (const auto& [one, other] : {std::pair{&*b->left, &*b->right}, std::pair{&*b->right, &*b->left}}) {
      const auto* v = other->as<Expression::Variable>();
      if (v != nullptr && v->name == unwind.variable && one->as<Expression::Property>() != nullptr) property = one;
    }
    if (property == nullptr) continue;
    const std::string& owner = property->as<Expression::Property>()->variable;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      if (!clause_vars[i].contains(owner)) continue;
      if (!clauses[i].optional) {
        placement.match[i].push_back(Expression::binary(*property, query::BinaryOp::In, *list));
      }
      break;
    }
  }
}

// Whether some leading clause could be planned as a probe over rows that
// bind `bound` before every clause (an UNWIND or a CALL planned first).
bool rows_enable_probe(const std::vector<query::MatchClause>& clauses, const std::vector<VarSet>& clause_vars,
                          const Placement& placement, VarSet bound, const GraphStore& store) {
  std::vector<bool> taken;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (can_probe_match(clauses[i], probe_candidates(placement.match[i], placement.cross, clause_vars[i], bound, taken),
                        bound, store)) {
      return true;
    }
    bound.insert(clause_vars[i].begin(), clause_vars[i].end());
  }
  return false;
}

OperatorPtr unwind_onto(OperatorPtr current, const query::UnwindClause& unwind, VarSet& bound) {
  if (!current) current = std::make_unique<SingleRowOperator>();
  bound.insert(unwind.variable);
  return std::make_unique<UnwindOperator>(std::move(current), unwind.expression, unwind.variable);
}

// The UNWIND clauses of `unwind_clauses` written after `withs` WITH clauses
// (0: before the first), in text order. The first UNWIND of a part sits in
// a slot of its own (`unwind_clause`, or the first stage's once a second
// WITH closed it); the others are here.
std::vector<const query::UnwindClause*> more_unwinds(const Query& query, std::size_t withs) {
  std::vector<const query::UnwindClause*> out;
  for (std::size_t i = 0; i < query.unwind_clauses.size(); ++i) {
    const std::size_t after = i < query.unwinds_after_with.size() ? query.unwinds_after_with[i] : 0;
    if (after == withs) out.push_back(&query.unwind_clauses[i]);
  }
  return out;
}

// The UNWIND read before any WITH (written first or after MATCH clauses),
// if any: once a second WITH closes the first stage it sits there.
const query::UnwindClause* head_unwind(const Query& query) {
  const bool has_with = query.with_clause.has_value() || !query.with_chain.empty();
  const bool in_head = query.unwind_first || query.unwind_after_matches.has_value() || !has_with;
  if (!in_head) return nullptr;
  if (query.with_chain.empty()) return query.unwind_clause ? &*query.unwind_clause : nullptr;
  return query.with_chain.front().unwind ? &*query.with_chain.front().unwind : nullptr;
}

// The UNWIND clauses before the first WITH, in text order: the first one,
// then the others.
OperatorPtr unwind_head(OperatorPtr current, const query::UnwindClause& first, const Query& query, VarSet& bound) {
  current = unwind_onto(std::move(current), first, bound);
  for (const query::UnwindClause* more : more_unwinds(query, 0)) current = unwind_onto(std::move(current), *more, bound);
  return current;
}


// The names a CALL binds: its YIELD names (alias, else name), or without
// YIELD items every column of the procedure.
std::vector<std::string> call_bindings(const query::CallClause& call, const PlannedCall& planned) {
  if (call.yield_items.empty()) return planned.columns;
  std::vector<std::string> out;
  out.reserve(call.yield_items.size());
  for (const auto& y : call.yield_items) out.push_back(y.alias ? *y.alias : y.name);
  return out;
}

// A CALL over the rows so far (none: it is the source of the rows). It
// joins them on the names it binds that they bind already, so those keep
// their values, else pairs with every row. Without YIELD items it binds all
// the procedure's columns: one that names a variable bound before the CALL
// was written (`before`) is refused, since the rows would get two values
// for it. `bound` takes the names it binds.
ExecResult<OperatorPtr> join_call(OperatorPtr current, PlannedCall& call, const query::CallClause& clause,
                                  const VarSet& before, VarSet& bound) {
  const std::vector<std::string> names = call_bindings(clause, call);
  if (clause.yield_items.empty()) {
    for (const std::string& name : names) {
      if (before.contains(name)) {
        return std::unexpected(ExecutionError::planning(
            "Variable `" + name + "` already declared; CALL " + clause.procedure +
            " without YIELD binds it again; use YIELD to pick the columns to keep (with AS to rename one)"));
      }
    }
  }
  OperatorPtr op = std::move(call.op);
  if (current) {
    VarSet shared;
    for (const std::string& name : names) {
      if (bound.contains(name)) shared.insert(name);
    }
    if (shared.empty()) {
      op = std::make_unique<CartesianProductOperator>(std::move(current), std::move(op));
    } else {
      op = std::make_unique<JoinOperator>(std::move(current), std::move(op),
                                          std::vector<std::string>(shared.begin(), shared.end()));
    }
  }
  bound.insert(names.begin(), names.end());
  return op;
}

}  // namespace

VarSet QueryPlanner::clause_variables(const query::MatchClause& clause) {
  VarSet vars;
  for (const auto& path : clause.pattern.paths) {
    if (path.path_variable) vars.insert(*path.path_variable);
    if (path.start.variable) vars.insert(*path.start.variable);
    for (const auto& seg : path.segments) {
      if (seg.node.variable) vars.insert(*seg.node.variable);
      if (seg.edge.variable) vars.insert(*seg.edge.variable);
    }
  }
  return vars;
}

ExecResult<bool> plan_over_rows(OperatorPtr& current, VarSet& bound, const query::MatchClause& clause,
                                const VarSet& clause_vars, std::vector<Expression>& own,
                                std::vector<Expression>& over, std::vector<Expression>& rest,
                                const GraphStore& store) {
  if (over.empty()) return false;
  if (!current || !over_rows_so_far(over, clause_vars, bound)) {
    for (Expression& c : over) rest.push_back(std::move(c));
    over.clear();
    return false;
  }
  std::vector<Expression> conditions = std::move(own);
  for (Expression& c : over) conditions.push_back(std::move(c));
  const Expression predicate = conjunction(std::move(conditions));
  auto planned = plan_match_over(std::move(current), bound, clause, &predicate, store);
  if (!planned) return std::unexpected(std::move(planned.error()));
  current = std::move(*planned);
  bound.insert(clause_vars.begin(), clause_vars.end());
  return true;
}

ConjunctPlace place_after_clause(const VarSet& vars, std::size_t owner, const std::vector<query::MatchClause>& clauses,
                                 const std::vector<VarSet>& clause_vars) {
  if (clauses[owner].optional) {
    return {all_in(vars, clause_vars[owner]) ? ConjunctPlace::Kind::Match : ConjunctPlace::Kind::Join, owner};
  }
  for (std::size_t i = 0; i <= owner; ++i) {
    if (!clauses[i].optional && all_in(vars, clause_vars[i])) return {ConjunctPlace::Kind::Match, i};
  }
  if (any_in(vars, trail_reads(clauses[owner]))) return {ConjunctPlace::Kind::Trail, owner};
  return {};
}

VarSet QueryPlanner::late_bound_variables(const Query& query) {
  VarSet late;
  if (query.unwind_first) {
    if (const query::UnwindClause* first = head_unwind(query)) {
      late.insert(first->variable);
      for (const query::UnwindClause* more : more_unwinds(query, 0)) late.insert(more->variable);
    }
  }
  if (query.call_clause) {
    for (const auto& y : query.call_clause->yield_items) late.insert(y.alias ? *y.alias : y.name);
  }
  return late;
}

bool QueryPlanner::can_pushdown_match(const query::MatchClause& clause, const VarSet& bound) {
  if (clause.optional) return false;
  if (clause.pattern.paths.empty()) return true;
  if (bound.empty()) return false;
  for (const auto& path : clause.pattern.paths) {
    if (!path.start.variable || !bound.contains(*path.start.variable)) return false;
    if (path.path_type != query::PathType::Normal) return false;
    for (const auto& seg : path.segments) {
      if (seg.edge.length) return false;
    }
  }
  return true;
}

ExecResult<ExecutionPlan> QueryPlanner::plan_clauses(const Query& as_written, const GraphStore& store) const {
  RewrittenQuery rewritten(as_written);
  rewritten.then(clause_rewrites());
  const Query& query = rewritten.get();
  const std::size_t total = query.match_clauses.size();
  const std::size_t leading_count = std::min(query.matches_before_with.value_or(total), total);
  const std::vector<query::MatchClause> clauses = propagate_shared_variable_labels(
      std::vector<query::MatchClause>(query.match_clauses.begin(),
                                      query.match_clauses.begin() + static_cast<std::ptrdiff_t>(leading_count)));
  std::vector<VarSet> clause_vars;
  clause_vars.reserve(clauses.size());
  for (const auto& c : clauses) clause_vars.push_back(clause_variables(c));
  const bool has_with = query.with_clause.has_value() || !query.with_chain.empty();
  const bool any_optional =
      std::any_of(clauses.begin(), clauses.end(), [](const query::MatchClause& c) { return c.optional; });

  // UNWIND. One written first is planned above the leading clauses, its
  // names late-bound, unless an OPTIONAL clause follows it: a condition of
  // that optional part may read its name, so it then keeps its written
  // place. One written between MATCH clauses keeps its place when the
  // text says where that was; otherwise it goes above them, late-bound.
  VarSet late = late_bound_variables(query);
  const query::UnwindClause* leading_unwind = head_unwind(query);
  std::optional<std::size_t> unwind_at;  // planned before this leading clause
  bool unwind_late = false;
  std::optional<Placement> early_placement;
  if (leading_unwind && query.unwind_first) {
    VarSet unwound{leading_unwind->variable};
    for (const query::UnwindClause* more : more_unwinds(query, 0)) unwound.insert(more->variable);
    VarSet early_late = late;
    for (const std::string& v : unwound) early_late.erase(v);
    // A name the UNWIND binds that a pattern names too is bound before the
    // pattern is matched, which then matches only what the name holds
    // (nothing, when that is not a node).
    const bool named_in_pattern = std::any_of(clause_vars.begin(), clause_vars.end(),
                                              [&](const VarSet& vars) { return any_in(vars, unwound); });
    // Planned first, its rows drive a per-row index lookup of a clause
    // that reads them (instead of a product of the clause with them).
    if (!any_optional && !named_in_pattern) {
      Placement early = place_conjuncts(query, Leading{clauses, clause_vars}, early_late);
      if (rows_enable_probe(clauses, clause_vars, early, unwound, store)) early_placement = std::move(early);
    }
    if (any_optional || named_in_pattern || early_placement || reads_trails_with(query, clauses, unwound)) {
      unwind_at = 0;
      late = std::move(early_late);
    } else {
      unwind_late = true;
      late.insert(leading_unwind->variable);
    }
  } else if (leading_unwind && query.unwind_after_matches) {
    unwind_at = std::min(*query.unwind_after_matches, leading_count);
  } else if (leading_unwind) {
    // Not known where it was written (a query not built from text): above
    // the leading clauses, late-bound.
    unwind_late = true;
    late.insert(leading_unwind->variable);
    for (const query::UnwindClause* more : more_unwinds(query, 0)) late.insert(more->variable);
  }

  // A CALL that reads only is planned before the leading clauses, instead
  // of joined after them, when a clause can then look its nodes up per row
  // from the YIELD names (rows unchanged: only their order differs). Not
  // when a YIELD name is also a pattern variable (that is a join on it), nor
  // before a WITH (the CALL joins after it).
  std::optional<PlannedCall> call_first;
  if (query.call_clause && !has_with && !leading_unwind && !any_optional && !clauses.empty()) {
    VarSet yielded;
    for (const auto& y : query.call_clause->yield_items) yielded.insert(y.alias ? *y.alias : y.name);
    bool named_in_pattern = false;
    for (const auto& clause : query.match_clauses) {
      named_in_pattern = named_in_pattern || any_in(clause_variables(clause), yielded);
    }
    if (!yielded.empty() && !named_in_pattern) {
      VarSet early_late = late;
      for (const std::string& v : yielded) early_late.erase(v);
      Placement early = place_conjuncts(query, Leading{clauses, clause_vars}, early_late);
      if (rows_enable_probe(clauses, clause_vars, early, yielded, store)) {
        auto call = plan_call(*query.call_clause);
        if (!call) return std::unexpected(std::move(call.error()));
        if (!call->writes) {
          call_first = std::move(*call);
          early_placement = std::move(early);
          late = std::move(early_late);
        }
      }
    }
  }

  // A CALL runs where it is written, after the MATCH clauses before it,
  // when anything of the leading section or a WITH follows it; else it
  // joins the rows of the leading section (and its filters) at the end.
  // Planned in place, its names are bound for the clauses after it.
  std::optional<std::size_t> call_at;
  VarSet before_call;
  if (query.call_clause && !call_first && query.call_after_matches) {
    const std::size_t at = std::min(*query.call_after_matches, leading_count);
    for (std::size_t i = 0; i < at; ++i) before_call.insert(clause_vars[i].begin(), clause_vars[i].end());
    if (at < leading_count || (unwind_at && *unwind_at == at) || has_with) {
      call_at = at;
      for (const auto& y : query.call_clause->yield_items) late.erase(y.alias ? *y.alias : y.name);
    }
  }

  Placement placement =
      early_placement ? std::move(*early_placement) : place_conjuncts(query, Leading{clauses, clause_vars}, late);
  if (unwind_late) narrow_by_unwound_items(*leading_unwind, clauses, clause_vars, placement);

  RowsSoFar rows;
  std::uint64_t path_counter = 0;
  std::vector<std::string> call_columns;
  bool call_writes = false;
  if (call_first) {
    rows.current = std::move(call_first->op);
    call_columns = std::move(call_first->columns);
    for (const auto& y : query.call_clause->yield_items) rows.bound.insert(y.alias ? *y.alias : y.name);
    rows.rows = kUnknownRows;
  }
  auto plan_call_onto = [&](OperatorPtr in) -> ExecResult<OperatorPtr> {
    auto call = plan_call(*query.call_clause);
    if (!call) return std::unexpected(std::move(call.error()));
    call_columns = call->columns;
    call_writes = call->writes;
    return join_call(std::move(in), *call, *query.call_clause, before_call, rows.bound);
  };
  auto hooked = [&](std::size_t i) { return (call_at && *call_at == i) || (unwind_at && *unwind_at == i); };
  for (std::size_t i = 0; i <= clauses.size();) {
    if (call_at && *call_at == i) {
      auto joined = plan_call_onto(std::move(rows.current));
      if (!joined) return std::unexpected(std::move(joined.error()));
      rows.current = std::move(*joined);
      rows.rows *= kUnknownRows;
    }
    if (unwind_at && *unwind_at == i) {
      rows.current = unwind_head(std::move(rows.current), *leading_unwind, query, rows.bound);
      rows.rows *= rows_per_unwind(leading_unwind->expression);
    }
    if (i == clauses.size()) break;
    // Planning counts against a read query's deadline.
    if (auto s = check_query_deadline(); !s) return std::unexpected(std::move(s.error()));
    const query::MatchClause& clause = clauses[i];
    if (auto over = plan_over_rows(rows.current, rows.bound, clause, clause_vars[i], placement.match[i],
                                   placement.over[i], placement.cross, store);
        !over) {
      return std::unexpected(std::move(over.error()));
    } else if (*over) {
      ++i;
      continue;
    }
    if (clause.optional) {
      if (auto s = plan_optional_clause(*this, clause, clause_vars[i], placement.match[i], placement.join[i],
                                        rows.current, rows.bound, path_counter, store, rows.rows);
          !s) {
        return std::unexpected(std::move(s.error()));
      }
      ++i;
      continue;
    }
    // The mandatory clauses from here to the next OPTIONAL clause, UNWIND
    // or CALL are one run: inner joins, taken in the order that costs least.
    std::size_t end = i + 1;
    while (end < clauses.size() && !clauses[end].optional && !hooked(end) && placement.over[end].empty()) ++end;
    // A clause at the run's head that can look its nodes up per row of
    // what is bound so far goes on top of it, as probes.
    while (i < end && rows.current) {
      std::vector<bool> taken;
      std::vector<Expression> candidates =
          probe_candidates(placement.match[i], placement.cross, clause_vars[i], rows.bound, taken);
      if (!probe_match(clauses[i], std::move(candidates), rows.current, rows.bound, path_counter, store)) break;
      std::vector<Expression> rest;
      for (std::size_t c = 0; c < placement.cross.size(); ++c) {
        if (!taken[c]) rest.push_back(std::move(placement.cross[c]));
      }
      placement.cross = std::move(rest);
      ++i;
    }
    if (i == end) continue;
    const std::size_t n = end - i;
    auto run = plan_clause_run(*this, std::span(clauses).subspan(i, n), std::span(clause_vars).subspan(i, n),
                               std::span(placement.match).subspan(i, n), placement.cross, rows, path_counter, store);
    if (!run) return std::unexpected(std::move(run.error()));
    i = end;
  }

  OperatorPtr current = std::move(rows.current);
  VarSet& bound = rows.bound;
  if (unwind_late) current = unwind_head(std::move(current), *leading_unwind, query, bound);
  if (has_with && current && !placement.deferred.empty()) {
    current = make_filter(std::move(current), conjunction(std::move(placement.deferred)));
    placement.deferred.clear();
  }
  if (!placement.cross.empty()) {
    if (!current) current = std::make_unique<SingleRowOperator>();
    current = make_filter(std::move(current), conjunction(std::move(placement.cross)));
  }

  // The WITH stages join the plan here (each a barrier over the rows so far,
  // then its UNWIND, MATCH clauses and WHERE).
  if (has_with) {
    std::vector<WithStep> steps;
    // A CALL joined after the stages could bind a name such a WITH drops.
    const bool writes = query_writes(query) || query.call_clause.has_value();
    // The clause after it must bind no name afresh in a pattern: a name the
    // WITH drops would still be in the rows there.
    auto scope_only = [&](const WithStep& step, std::size_t stage) {
      const bool next_has_pattern = stage + 1 < query.with_chain.size() ? holds_pattern(query.with_chain[stage + 1].with)
                                    : stage + 1 == query.with_chain.size() && query.with_clause
                                        ? holds_pattern(*query.with_clause)
                                        : query.return_clause && holds_pattern(*query.return_clause, query.order_by);
      // A WITH that keeps a value for a later trail check under a name of
      // its own renames it: the rows must hold it by that name.
      return !writes && !next_has_pattern && step.unwinds.empty() && step.matches.empty() &&
             !step.with->where_clause && passes_names_on(*step.with) &&
             std::none_of(step.with->items.begin(), step.with->items.end(), kept_for_trails);
    };
    // Step k (from 1) follows the k-th WITH: its first UNWIND is in its
    // slot (unless that is the head's), any other among `unwind_clauses`.
    auto unwinds_of = [&](const std::optional<query::UnwindClause>& slot, std::size_t k) {
      std::vector<const query::UnwindClause*> out;
      if (slot && &*slot != leading_unwind) out.push_back(&*slot);
      for (const query::UnwindClause* more : more_unwinds(query, k)) out.push_back(more);
      return out;
    };
    for (std::size_t i = 0; i < query.with_chain.size(); ++i) {
      const query::WithStage& stage = query.with_chain[i];
      WithStep step;
      step.with = &stage.with;
      step.unwinds = unwinds_of(stage.unwind, i + 1);
      step.matches = stage.matches;
      if (stage.where) step.where = &*stage.where;
      step.wheres = &stage.wheres;
      step.scope_only = scope_only(step, i);
      steps.push_back(std::move(step));
    }
    if (query.with_clause) {
      WithStep step;
      step.with = &*query.with_clause;
      step.unwinds = unwinds_of(query.unwind_clause, query.with_chain.size() + 1);
      step.matches.assign(query.match_clauses.begin() + static_cast<std::ptrdiff_t>(leading_count),
                          query.match_clauses.end());
      if (query.where_after_with) step.where = &*query.where_after_with;
      step.wheres = &query.wheres_after_with;
      step.scope_only = scope_only(step, query.with_chain.size());
      steps.push_back(std::move(step));
    }
    // The leading UNWIND has run below the first WITH, wherever it was
    // planned: its names are bound for every stage, and a condition on them
    // belongs to the clause it was written after (above an OPTIONAL clause
    // it would drop the rows that clause keeps).
    VarSet step_late = late;
    if (leading_unwind) {
      step_late.erase(leading_unwind->variable);
      for (const query::UnwindClause* more : more_unwinds(query, 0)) step_late.erase(more->variable);
    }
    rows.current = std::move(current);
    auto stepped = plan_with_steps(*this, steps, rows, step_late, path_counter, store);
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    current = std::move(rows.current);
  }
  // A CALL not planned in place joins here, with the rows so far or alone.
  if (query.call_clause && !call_first && !call_at) {
    auto joined = plan_call_onto(std::move(current));
    if (!joined) return std::unexpected(std::move(joined.error()));
    current = std::move(*joined);
  }

  if (!current) current = std::make_unique<SingleRowOperator>();
  if (!placement.deferred.empty()) current = make_filter(std::move(current), conjunction(std::move(placement.deferred)));

  auto written = plan_write_clauses(query, std::move(current));
  if (!written) return std::unexpected(std::move(written.error()));
  auto end = plan_return_end(query, std::move(*written), call_columns, shortcuts_);
  if (!end) return std::unexpected(std::move(end.error()));
  push_down_limit(query, *end->op);
  ExecutionPlan plan;
  plan.columns = std::move(end->columns);
  plan.root = std::move(end->op);
  plan.is_write = query_writes(query) || call_writes;
  return plan;
}

}  // namespace tavrisk::executor
