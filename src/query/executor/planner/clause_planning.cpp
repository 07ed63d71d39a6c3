// The clause-by-clause plan of a fixed-shape query: the leading MATCH
// clauses joined in written order (an UNWIND between them in its place), the
// WHERE conjuncts placed on the clause they constrain, then the stages that
// follow (WITH, CALL, writes) and the RETURN end.
#include <algorithm>
#include <string>
#include <utility>

#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/join/left_outer_join.h"
#include "query/executor/misc/single_row.h"
#include "query/executor/planner/call_planning.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/planner/index_probe.h"
#include "query/executor/planner/label_propagation.h"
#include "query/executor/planner/optional_expand_planning.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/unwind/unwind.h"

namespace tavrisk::executor {

using query::Expression;
using query::Query;

namespace {

bool subset(const VarSet& vars, const VarSet& of) {
  return std::all_of(vars.begin(), vars.end(), [&](const std::string& v) { return of.contains(v); });
}

bool intersects(const VarSet& a, const VarSet& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& v) { return b.contains(v); });
}

std::optional<Expression> and_of(std::vector<Expression> parts) {
  if (parts.empty()) return std::nullopt;
  return conjunction(std::move(parts));
}

// Where each WHERE conjunct of the leading section goes.
struct Placement {
  std::vector<std::vector<Expression>> match;  // per clause: applied inside its own plan
  std::vector<std::vector<Expression>> join;   // per OPTIONAL clause: its LeftOuterJoin's predicate
  std::vector<Expression> cross;               // over several clauses: above all of them
  std::vector<Expression> deferred;            // naming a late-bound variable

  explicit Placement(std::size_t clauses) : match(clauses), join(clauses) {}
};

// The leading clauses, their variables, and the names bound before each
// clause in text order (an UNWIND written between clauses included).
struct Leading {
  const std::vector<query::MatchClause>& clauses;
  const std::vector<VarSet>& vars;
};

// A conjunct of a WHERE written after clause `owner`. A WHERE after an
// OPTIONAL MATCH belongs to that optional part: over the clause's own names
// it restricts the clause's matches, over earlier names too it decides which
// rows find a match; either way rows before it survive. A WHERE after a
// mandatory clause filters rows: it goes into the first mandatory clause up
// to the owner that binds all it reads (a filter on those names gives the
// same rows there as after the owner), else above all leading clauses.
void place_owned(Expression conjunct, const VarSet& vars, std::size_t owner, const Leading& leading,
                 Placement& out) {
  if (leading.clauses[owner].optional) {
    if (subset(vars, leading.vars[owner])) {
      out.match[owner].push_back(std::move(conjunct));
    } else {
      out.join[owner].push_back(std::move(conjunct));
    }
    return;
  }
  for (std::size_t i = 0; i <= owner; ++i) {
    if (!leading.clauses[i].optional && subset(vars, leading.vars[i])) {
      out.match[i].push_back(std::move(conjunct));
      return;
    }
  }
  out.cross.push_back(std::move(conjunct));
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
        if (intersects(vars, fresh) && !subset(vars, fresh)) {
          out.join[i].push_back(std::move(conjunct));
          return;
        }
      }
      earlier.insert(leading.vars[i].begin(), leading.vars[i].end());
    }
  }
  for (std::size_t i = 0; i < leading.clauses.size(); ++i) {
    if (subset(vars, leading.vars[i])) {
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
      if (intersects(vars, late)) {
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
    if (!intersects(vars, clause_vars)) continue;
    const bool fits = std::all_of(vars.begin(), vars.end(),
                                  [&](const std::string& v) { return clause_vars.contains(v) || bound.contains(v); });
    if (fits) {
      out.push_back(cross[c]);
      taken[c] = true;
    }
  }
  return out;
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

OperatorPtr unwind_all(OperatorPtr current, const query::UnwindClause& first, const Query& query, VarSet& bound) {
  current = unwind_onto(std::move(current), first, bound);
  for (const auto& more : query.unwind_clauses) current = unwind_onto(std::move(current), more, bound);
  return current;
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

VarSet QueryPlanner::late_bound_variables(const Query& query) {
  VarSet late;
  if (query.unwind_first && query.unwind_clause) {
    late.insert(query.unwind_clause->variable);
    for (const auto& more : query.unwind_clauses) late.insert(more.variable);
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

ExecResult<ExecutionPlan> QueryPlanner::plan_clauses(const Query& query, const GraphStore& store) const {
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
  // The UNWIND read before any WITH (written first or after MATCH
  // clauses): once a later WITH closes the first stage it sits there.
  const query::UnwindClause* leading_unwind = nullptr;
  if (query.unwind_first || query.unwind_after_matches) {
    if (query.with_chain.empty()) {
      if (query.unwind_clause) leading_unwind = &*query.unwind_clause;
    } else if (query.with_chain.front().unwind) {
      leading_unwind = &*query.with_chain.front().unwind;
    }
  }
  std::optional<std::size_t> unwind_at;  // planned before this leading clause
  bool unwind_late = false;
  std::optional<Placement> early_placement;
  if (leading_unwind && query.unwind_first) {
    VarSet unwound{leading_unwind->variable};
    for (const auto& more : query.unwind_clauses) unwound.insert(more.variable);
    VarSet early_late = late;
    for (const std::string& v : unwound) early_late.erase(v);
    // A name the UNWIND binds that a pattern names too is bound before the
    // pattern is matched, which then matches only what the name holds
    // (nothing, when that is not a node).
    const bool named_in_pattern = std::any_of(clause_vars.begin(), clause_vars.end(),
                                              [&](const VarSet& vars) { return intersects(vars, unwound); });
    // Planned first, its rows drive a per-row index lookup of a clause
    // that reads them (instead of a product of the clause with them).
    if (!any_optional && !named_in_pattern) {
      Placement early = place_conjuncts(query, Leading{clauses, clause_vars}, early_late);
      if (rows_enable_probe(clauses, clause_vars, early, unwound, store)) early_placement = std::move(early);
    }
    if (any_optional || named_in_pattern || early_placement) {
      unwind_at = 0;
      late = std::move(early_late);
    } else {
      unwind_late = true;
      late.insert(leading_unwind->variable);
    }
  } else if (leading_unwind) {
    unwind_at = std::min(*query.unwind_after_matches, leading_count);
  } else if (query.unwind_clause && !query.unwind_first && !has_with) {
    leading_unwind = &*query.unwind_clause;
    unwind_late = true;
    late.insert(query.unwind_clause->variable);
    for (const auto& more : query.unwind_clauses) late.insert(more.variable);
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
      named_in_pattern = named_in_pattern || intersects(clause_variables(clause), yielded);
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

  Placement placement =
      early_placement ? std::move(*early_placement) : place_conjuncts(query, Leading{clauses, clause_vars}, late);

  OperatorPtr current;
  VarSet bound;
  std::uint64_t path_counter = 0;
  std::vector<std::string> call_columns;
  bool call_writes = false;
  if (call_first) {
    current = std::move(call_first->op);
    call_columns = std::move(call_first->columns);
    for (const auto& y : query.call_clause->yield_items) bound.insert(y.alias ? *y.alias : y.name);
  }
  for (std::size_t i = 0; i <= clauses.size(); ++i) {
    if (unwind_at && *unwind_at == i) current = unwind_all(std::move(current), *leading_unwind, query, bound);
    if (i == clauses.size()) break;
    // Planning counts against a read query's deadline.
    if (auto s = check_query_deadline(); !s) return std::unexpected(std::move(s.error()));
    const query::MatchClause& clause = clauses[i];
    // A clause that can look its nodes up per row of what is bound so far
    // goes on top of it, as probes.
    if (current && !clause.optional) {
      std::vector<bool> taken;
      std::vector<Expression> candidates =
          probe_candidates(placement.match[i], placement.cross, clause_vars[i], bound, taken);
      if (probe_match(clause, std::move(candidates), current, bound, path_counter, store)) {
        std::vector<Expression> rest;
        for (std::size_t c = 0; c < placement.cross.size(); ++c) {
          if (!taken[c]) rest.push_back(std::move(placement.cross[c]));
        }
        placement.cross = std::move(rest);
        continue;
      }
    }
    // An optional chain from a bound node is matched per row.
    if (shortcuts_) {
      if (OperatorPtr expand = plan_optional_expand(clause, bound, placement.match[i], placement.join[i], current)) {
        current = std::move(expand);
        bound.insert(clause_vars[i].begin(), clause_vars[i].end());
        continue;
      }
    }
    const std::optional<Expression> match_predicate = and_of(std::move(placement.match[i]));
    auto planned = dispatch_plan_match(clause, match_predicate ? &*match_predicate : nullptr, store);
    if (!planned) return std::unexpected(std::move(planned.error()));
    OperatorPtr op = std::move(*planned);

    if (clause.optional) {
      std::vector<std::string> shared;
      std::vector<std::string> right;
      for (const std::string& v : clause_vars[i]) {
        if (bound.contains(v)) {
          shared.push_back(v);
        } else {
          right.push_back(v);
        }
      }
      // A query that opens with OPTIONAL MATCH still yields its one row of
      // nulls when nothing matches.
      if (!current) current = std::make_unique<SingleRowOperator>();
      auto join = std::make_unique<LeftOuterJoinOperator>(std::move(current), std::move(op), std::move(shared),
                                                          std::move(right));
      if (auto predicate = and_of(std::move(placement.join[i]))) join->with_join_predicate(std::move(*predicate));
      current = std::move(join);
    } else if (!current) {
      current = std::move(op);
    } else {
      std::vector<std::string> shared;
      for (const std::string& v : clause_vars[i]) {
        if (bound.contains(v)) shared.push_back(v);
      }
      if (shared.empty()) {
        current = std::make_unique<CartesianProductOperator>(std::move(current), std::move(op));
      } else {
        current = std::make_unique<JoinOperator>(std::move(current), std::move(op), std::move(shared));
      }
    }
    bound.insert(clause_vars[i].begin(), clause_vars[i].end());
  }

  if (unwind_late) current = unwind_all(std::move(current), *leading_unwind, query, bound);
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
    for (std::size_t i = 0; i < query.with_chain.size(); ++i) {
      const query::WithStage& stage = query.with_chain[i];
      WithStep step;
      step.with = &stage.with;
      if (stage.unwind && &*stage.unwind != leading_unwind) step.unwind = &*stage.unwind;
      step.matches = stage.matches;
      if (stage.where) step.where = &*stage.where;
      steps.push_back(std::move(step));
    }
    if (query.with_clause) {
      WithStep step;
      step.with = &*query.with_clause;
      if (query.unwind_clause && &*query.unwind_clause != leading_unwind) step.unwind = &*query.unwind_clause;
      step.matches.assign(query.match_clauses.begin() + static_cast<std::ptrdiff_t>(leading_count),
                          query.match_clauses.end());
      if (query.where_after_with) step.where = &*query.where_after_with;
      steps.push_back(std::move(step));
    }
    auto stepped = plan_with_steps(*this, steps, std::move(current), bound, late, path_counter, store);
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    current = std::move(*stepped);
  }
  // A CALL clause joins here, with the rows so far or alone: on the YIELD
  // names that the MATCH clauses also bind, else as a Cartesian product.
  if (query.call_clause && !call_first) {
    auto call = plan_call(*query.call_clause);
    if (!call) return std::unexpected(std::move(call.error()));
    call_columns = std::move(call->columns);
    call_writes = call->writes;
    if (!current) {
      current = std::move(call->op);
    } else {
      VarSet match_vars;
      for (const auto& clause : query.match_clauses) {
        for (const auto& path : clause.pattern.paths) {
          if (path.start.variable) match_vars.insert(*path.start.variable);
          for (const auto& seg : path.segments) {
            if (seg.node.variable) match_vars.insert(*seg.node.variable);
            if (seg.edge.variable) match_vars.insert(*seg.edge.variable);
          }
        }
      }
      VarSet shared;
      for (const auto& item : query.call_clause->yield_items) {
        const std::string& name = item.alias ? *item.alias : item.name;
        if (match_vars.contains(name)) shared.insert(name);
      }
      if (shared.empty()) {
        current = std::make_unique<CartesianProductOperator>(std::move(current), std::move(call->op));
      } else {
        current = std::make_unique<JoinOperator>(std::move(current), std::move(call->op),
                                                 std::vector<std::string>(shared.begin(), shared.end()));
      }
    }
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
