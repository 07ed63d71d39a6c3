// The WITH clauses of a fixed-shape query: each one a barrier over the rows
// so far (build_with_barrier), then its UNWIND, its MATCH clauses (expanded
// from a start the WITH passes on, or planned alone and joined) and what of
// its WHERE they did not apply.
#include <algorithm>
#include <string>
#include <utility>

#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/join/left_outer_join.h"
#include "query/executor/misc/single_row.h"
#include "query/executor/planner/aggregate_extraction.h"
#include "query/executor/planner/index_probe.h"
#include "query/executor/planner/optional_expand_planning.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/sort_keys.h"
#include "query/executor/unwind/unwind.h"
#include "query/executor/with/with_barrier.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

// The start, target and relationship variables of a path (not its path
// variable).
VarSet path_variables(const query::PathPattern& path) {
  VarSet vars;
  if (path.start.variable) vars.insert(*path.start.variable);
  for (const auto& seg : path.segments) {
    if (seg.node.variable) vars.insert(*seg.node.variable);
    if (seg.edge.variable) vars.insert(*seg.edge.variable);
  }
  return vars;
}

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
      if (subset(vars, clause_vars[i])) {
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
      if (step.matches[i].optional && reads_fresh && subset(vars, before)) {
        out.join[i].push_back(std::move(conjunct));
        return;
      }
    }
    out.leftover.push_back(std::move(conjunct));
  };
  auto place = [&](const Expression& predicate, std::optional<std::size_t> owner) {
    for (Expression& conjunct : flatten_and_predicates(predicate)) {
      const VarSet vars = expression_variables(conjunct);
      if (intersects(vars, late) || step.matches.empty()) {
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

std::optional<Expression> and_of(std::vector<Expression> parts) {
  if (parts.empty()) return std::nullopt;
  return conjunction(std::move(parts));
}

// A MATCH clause whose paths all start at names the rows bind, expanded
// from them; the conjuncts no path applies go into a Filter above.
OperatorPtr push_down_match(const query::MatchClause& clause, std::vector<Expression> conjuncts, OperatorPtr current,
                            VarSet& bound, std::uint64_t& path_counter) {
  std::vector<VarSet> vars;
  for (const Expression& c : conjuncts) vars.push_back(expression_variables(c));
  // Per conjunct: given to a path, and applied by one.
  std::vector<bool> given(conjuncts.size(), false);
  std::vector<bool> applied(conjuncts.size(), false);
  VarSet reached;
  for (const auto& path : clause.pattern.paths) {
    const VarSet names = path_variables(path);
    std::vector<Expression> chosen;
    std::vector<std::size_t> which;
    for (std::size_t c = 0; c < conjuncts.size(); ++c) {
      if (subset(vars[c], names)) {
        chosen.push_back(conjuncts[c]);
        which.push_back(c);
        given[c] = true;
      }
    }
    BoundPathChain chain = QueryPlanner::plan_path_with_bound_start(path, *path.start.variable, std::move(chosen),
                                                                   std::move(current), bound, path_counter);
    current = std::move(chain.op);
    for (std::size_t k = 0; k < which.size(); ++k) {
      const Expression& c = conjuncts[which[k]];
      const bool handed_back = std::any_of(chain.handed_back.begin(), chain.handed_back.end(),
                                           [&](const Expression& h) { return h == c; });
      if (!handed_back) applied[which[k]] = true;
    }
    reached.insert(chain.bound.begin(), chain.bound.end());
  }
  std::vector<Expression> rest;
  for (std::size_t c = 0; c < conjuncts.size(); ++c) {
    if (!applied[c]) rest.push_back(std::move(conjuncts[c]));
  }
  if (!rest.empty()) current = make_filter(std::move(current), conjunction(std::move(rest)));
  bound.insert(reached.begin(), reached.end());
  return current;
}

}  // namespace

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

ExecResult<OperatorPtr> plan_with_steps(const QueryPlanner& planner, const std::vector<WithStep>& steps,
                                        OperatorPtr current, VarSet& bound, const VarSet& late,
                                        std::uint64_t& path_counter, const GraphStore& store) {
  for (const WithStep& step : steps) {
    // A WITH with nothing below it projects the one empty row.
    if (!current) current = std::make_unique<SingleRowOperator>();
    current = build_with_barrier(std::move(current), *step.with);
    bound.clear();
    for (std::size_t i = 0; i < step.with->items.size(); ++i) bound.insert(step.with->items[i].column_name(i));
    for (const query::UnwindClause* unwind : step.unwinds) {
      current = std::make_unique<UnwindOperator>(std::move(current), unwind->expression, unwind->variable);
      bound.insert(unwind->variable);
    }

    std::vector<VarSet> clause_vars;
    for (const auto& clause : step.matches) clause_vars.push_back(QueryPlanner::clause_variables(clause));
    StepPlacement placement = place_step_conjuncts(step, clause_vars, bound, late);

    for (std::size_t i = 0; i < step.matches.size(); ++i) {
      const query::MatchClause& clause = step.matches[i];
      if (auto over = plan_over_rows(current, bound, clause, clause_vars[i], placement.match[i], placement.over[i],
                                     placement.leftover, store);
          !over) {
        return std::unexpected(std::move(over.error()));
      } else if (*over) {
        continue;
      }
      if (QueryPlanner::can_pushdown_match(clause, bound)) {
        current = push_down_match(clause, std::move(placement.match[i]), std::move(current), bound, path_counter);
        continue;
      }
      // Looked up per row when a conjunct gives an indexed property of one
      // of its nodes from names the rows bind; such conjuncts wait among
      // the leftovers, which it may then apply itself.
      if (current && !clause.optional) {
        std::vector<Expression> candidates = placement.match[i];
        std::vector<std::size_t> taken;
        for (std::size_t c = 0; c < placement.leftover.size(); ++c) {
          const VarSet vars = expression_variables(placement.leftover[c]);
          const bool fits = intersects(vars, clause_vars[i]) &&
                            std::all_of(vars.begin(), vars.end(), [&](const std::string& v) {
                              return clause_vars[i].contains(v) || bound.contains(v);
                            });
          if (fits) {
            candidates.push_back(placement.leftover[c]);
            taken.push_back(c);
          }
        }
        if (probe_match(clause, std::move(candidates), current, bound, path_counter, store)) {
          for (std::size_t k = taken.size(); k-- > 0;) {
            placement.leftover.erase(placement.leftover.begin() + static_cast<std::ptrdiff_t>(taken[k]));
          }
          continue;
        }
      }
      if (planner.shortcuts()) {
        if (OperatorPtr expand = plan_optional_expand(clause, bound, placement.match[i], placement.join[i], current)) {
          current = std::move(expand);
          bound.insert(clause_vars[i].begin(), clause_vars[i].end());
          continue;
        }
      }
      const std::optional<Expression> predicate = and_of(std::move(placement.match[i]));
      auto planned = planner.dispatch_plan_match(clause, predicate ? &*predicate : nullptr, store);
      if (!planned) return std::unexpected(std::move(planned.error()));
      std::vector<std::string> shared;
      std::vector<std::string> fresh;
      for (const std::string& v : clause_vars[i]) (bound.contains(v) ? shared : fresh).push_back(v);
      if (clause.optional) {
        // Rows before an OPTIONAL MATCH survive it, also when it shares
        // no name with them.
        auto join = std::make_unique<LeftOuterJoinOperator>(std::move(current), std::move(*planned),
                                                            std::move(shared), std::move(fresh));
        if (auto on = and_of(std::move(placement.join[i]))) join->with_join_predicate(std::move(*on));
        current = std::move(join);
      } else if (shared.empty()) {
        current = std::make_unique<CartesianProductOperator>(std::move(current), std::move(*planned));
      } else {
        current = std::make_unique<JoinOperator>(std::move(current), std::move(*planned), std::move(shared));
      }
      bound.insert(clause_vars[i].begin(), clause_vars[i].end());
    }
    if (!placement.leftover.empty()) current = make_filter(std::move(current), conjunction(std::move(placement.leftover)));
  }
  return current;
}

}  // namespace tavrisk::executor
