// The clause pipeline: a query whose clauses come in an order the fixed
// clause shape does not take (a MATCH after a CREATE, a WITH after a SET, a
// RETURN before more clauses). The leading reading clauses are planned as
// one fixed-shape query; every later clause then puts its operators on top of
// the plan so far, in written order, so each clause works on the rows the
// clauses before it produce. The query's ORDER BY, SKIP and LIMIT come last.
//
// Planning only: no state beyond one call, no locks.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "query/parser/made_names.h"
#include "graph/model/hash.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/misc/single_row.h"
#include "query/executor/planner/index_probe.h"
#include "query/executor/planner/merge_planning.h"
#include "query/executor/planner/optional_expand_planning.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/planner/run_planning.h"
#include "query/executor/planner/write_planning.h"
#include "query/executor/sort/sort.h"
#include "query/executor/unwind/unwind.h"

namespace tavrisk::executor {

using query::Clause;
using query::Expression;
using query::Query;

namespace {

bool is_reading(const Clause& clause) {
  return std::holds_alternative<query::MatchClause>(clause) || std::holds_alternative<query::WhereClause>(clause) ||
         std::holds_alternative<query::UnwindClause>(clause);
}

// How many leading clauses the fixed-shape planner takes: the run of MATCH,
// WHERE and UNWIND clauses at the start, cut before an UNWIND that follows a
// MATCH written after an earlier UNWIND (the fixed shape plans all UNWIND
// clauses of its reading part together, which would place that one below
// the MATCH it reads). A run without MATCH or UNWIND (only WHERE) is left to
// the pipeline, over one empty row.
std::size_t reading_prefix_length(const std::vector<Clause>& clauses) {
  std::size_t n = 0;
  bool unwound = false;
  bool matched_after_unwind = false;
  bool plans_rows = false;
  for (; n < clauses.size() && is_reading(clauses[n]); ++n) {
    if (std::holds_alternative<query::UnwindClause>(clauses[n])) {
      if (matched_after_unwind) break;
      unwound = true;
      plans_rows = true;
    } else if (std::holds_alternative<query::MatchClause>(clauses[n])) {
      if (unwound) matched_after_unwind = true;
      plans_rows = true;
    }
  }
  return plans_rows ? n : 0;
}

// The reading prefix as a fixed-shape query; every WHERE keeps the place
// it was written (after how many MATCH clauses) so a WHERE after an OPTIONAL
// MATCH stays part of it.
Query prefix_query(std::span<const Clause> prefix) {
  Query q;
  for (const Clause& clause : prefix) {
    if (const auto* match = std::get_if<query::MatchClause>(&clause)) {
      q.match_clauses.push_back(*match);
    } else if (const auto* where = std::get_if<query::WhereClause>(&clause)) {
      q.leading_wheres.emplace_back(q.match_clauses.size(), where->predicate);
      if (!q.where_clause) {
        q.where_clause = *where;
      } else {
        q.where_clause->predicate =
            Expression::binary(std::move(q.where_clause->predicate), query::BinaryOp::And, where->predicate);
      }
    } else if (const auto* unwind = std::get_if<query::UnwindClause>(&clause)) {
      if (!q.unwind_clause) {
        q.unwind_clause = *unwind;
        q.unwind_first = q.match_clauses.empty();
        if (!q.unwind_first) q.unwind_after_matches = q.match_clauses.size();
      } else {
        q.unwind_clauses.push_back(*unwind);
        q.unwinds_after_with.push_back(0);
      }
    }
  }
  return q;
}

std::string_view display_name(const Clause& clause) {
  struct Name {
    std::string_view operator()(const query::MatchClause& m) const { return m.optional ? "OPTIONAL MATCH" : "MATCH"; }
    std::string_view operator()(const query::WhereClause&) const { return "WHERE"; }
    std::string_view operator()(const query::UnwindClause&) const { return "UNWIND"; }
    std::string_view operator()(const query::WithClause&) const { return "WITH"; }
    std::string_view operator()(const query::CreateClause&) const { return "CREATE"; }
    std::string_view operator()(const query::MergeClause&) const { return "MERGE"; }
    std::string_view operator()(const query::SetClause&) const { return "SET"; }
    std::string_view operator()(const query::RemoveClause&) const { return "REMOVE"; }
    std::string_view operator()(const query::DeleteClause&) const { return "DELETE"; }
    std::string_view operator()(const query::ForeachClause&) const { return "FOREACH"; }
    std::string_view operator()(const query::CallClause&) const { return "CALL"; }
    std::string_view operator()(const query::ReturnClause&) const { return "RETURN"; }
  };
  return std::visit(Name{}, clause);
}

ExecutionError refused(const Clause& clause, const std::vector<Clause>& clauses) {
  std::string shape;
  for (const Clause& c : clauses) {
    if (!shape.empty()) shape += ' ';
    shape += display_name(c);
  }
  std::string text = "`";
  text += display_name(clause);
  text += "` is not yet supported in this clause position (query shape: ";
  text += shape;
  text +=
      "). The parser accepts this order; the planner threads MATCH, WHERE, UNWIND, WITH, CREATE, MERGE, SET, "
      "REMOVE, DELETE, FOREACH and RETURN through it so far, and CALL is still to come.";
  return ExecutionError::runtime(std::move(text));
}

// The names a WITH or RETURN item passes on, and its entry in the output
// column list.
std::optional<std::string> passed_name(const query::ReturnItem& item) {
  if (item.alias) return item.alias;
  if (const auto* v = item.expression.as<Expression::Variable>()) return v->name;
  return std::nullopt;
}

std::string with_column(const query::ReturnItem& item) {
  if (item.alias) return *item.alias;
  if (const auto* p = item.expression.as<Expression::Property>()) return p->variable + "." + p->property;
  if (const auto* v = item.expression.as<Expression::Variable>()) return v->name;
  return {};
}

// Every node, relationship and path start a written pattern names (not its
// path variables).
void add_written_names(const query::Pattern& pattern, VarSet& out) {
  for (const auto& path : pattern.paths) {
    if (path.start.variable) out.insert(*path.start.variable);
    for (const auto& seg : path.segments) {
      if (seg.edge.variable) out.insert(*seg.edge.variable);
      if (seg.node.variable) out.insert(*seg.node.variable);
    }
  }
}

struct PipelineState {
  OperatorPtr current;
  VarSet bound;
  std::vector<std::string> columns;
  // Numbers the unnamed nodes of every CREATE clause of the query, so no
  // two share a made-up name.
  std::uint64_t anonymous = 0;
  // Numbers the unnamed nodes of MATCH clauses planned as index probes or
  // walked from bound rows.
  std::uint64_t paths = 0;
  bool sort_consumed = false;
  // A write whose rows have not all been made yet (no WITH since): a MATCH
  // walked per row would read the store before the write's later rows.
  bool unsealed_write = false;
};

// A MATCH over the rows so far, joined on the names both bind (byte
// order). `wheres` holds the WHERE written right after an OPTIONAL MATCH:
// part of that optional pattern, so rows before it survive when
// nothing qualifies. A conjunct over the clause's own names restricts its
// matches; any other decides in the join which rows find one.
//
// A mandatory MATCH whose following WHERE (`following`) gives an indexed
// property of one of its nodes from names the rows bind is looked up per
// row instead; that WHERE stays a filter of its own.
ExecResult<void> plan_match_step(const QueryPlanner& planner, const query::MatchClause& clause,
                                 std::span<const query::WhereClause* const> wheres,
                                 const query::WhereClause* following, PipelineState& st, const GraphStore& store) {
  const VarSet vars = QueryPlanner::clause_variables(clause);
  if (!clause.optional) {
    if (following) {
      // Conditions on the clause's trails take part in choosing them (the
      // WHERE still filters after it, which the chosen trails pass).
      const VarSet reads = trail_reads(clause);
      std::vector<Expression> on_trails;
      if (!reads.empty()) {
        for (Expression& conjunct : flatten_and_predicates(following->predicate)) {
          if (any_in(expression_variables(conjunct), reads)) on_trails.push_back(std::move(conjunct));
        }
      }
      std::vector<Expression> own;
      std::vector<Expression> unused;
      auto over = plan_over_rows(st.current, st.bound, clause, vars, own, on_trails, unused, store);
      if (!over) return std::unexpected(std::move(over.error()));
      if (*over) return {};
    }
    std::vector<Expression> candidates;
    if (following) {
      for (Expression& conjunct : flatten_and_predicates(following->predicate)) {
        const VarSet read = expression_variables(conjunct);
        const bool fits = std::all_of(read.begin(), read.end(),
                                      [&](const std::string& v) { return vars.contains(v) || st.bound.contains(v); });
        if (fits) candidates.push_back(std::move(conjunct));
      }
      if (probe_match(clause, candidates, st.current, st.bound, st.paths, store)) return {};
    }
    // Walked on from the nodes the rows bind where that costs less than
    // matching it alone (the WHERE after it stays a filter of its own).
    if (!st.unsealed_write) {
      RowsSoFar rows;
      rows.current = std::move(st.current);
      rows.bound = st.bound;
      rows.rows = kUnknownRows;
      auto run = plan_match_run(planner, std::span(&clause, 1), std::move(candidates), rows, st.paths, store);
      st.current = std::move(rows.current);
      if (!run) return std::unexpected(std::move(run.error()));
      st.bound = std::move(rows.bound);
      return {};
    }
  }
  std::vector<Expression> own;
  std::vector<Expression> join;
  for (const query::WhereClause* where : wheres) {
    for (Expression& conjunct : flatten_and_predicates(where->predicate)) {
      const VarSet read = expression_variables(conjunct);
      const bool inside = std::all_of(read.begin(), read.end(), [&](const std::string& v) { return vars.contains(v); });
      (inside ? own : join).push_back(std::move(conjunct));
    }
  }
  if (clause.optional) {
    return plan_optional_clause(planner, clause, vars, own, join, st.current, st.bound, st.paths, store);
  }
  std::optional<Expression> predicate;
  if (!own.empty()) predicate = conjunction(std::move(own));
  auto planned = planner.dispatch_plan_match(clause, predicate ? &*predicate : nullptr, store);
  if (!planned) return std::unexpected(std::move(planned.error()));

  std::vector<std::string> shared;
  for (const std::string& v : vars) {
    if (st.bound.contains(v)) shared.push_back(v);
  }
  if (shared.empty()) {
    st.current = std::make_unique<CartesianProductOperator>(std::move(st.current), std::move(*planned));
  } else {
    st.current = std::make_unique<JoinOperator>(std::move(st.current), std::move(*planned), std::move(shared));
  }
  st.bound.insert(vars.begin(), vars.end());
  return {};
}

// A RETURN anywhere in the list: the fixed shape's RETURN end without its
// paging; when `ordered`, with the query's ORDER BY (a sort below a plain
// projection, above an aggregation). Later clauses see its projected rows.
ExecResult<void> plan_return_step(const query::ReturnClause& ret, const Query& query, bool ordered,
                                  PipelineState& st) {
  Query end_query;
  end_query.return_clause = ret;
  if (ordered) end_query.order_by = query.order_by;
  auto end = plan_return_end(end_query, std::move(st.current));
  if (!end) return std::unexpected(std::move(end.error()));
  st.current = std::move(end->op);
  st.columns = std::move(end->columns);
  if (ordered && query.order_by && !query.order_by->items.empty()) st.sort_consumed = true;
  st.bound = VarSet(st.columns.begin(), st.columns.end());
  return {};
}

}  // namespace

ExecResult<ExecutionPlan> QueryPlanner::plan_clause_pipeline(const Query& query, const GraphStore& store) const {
  const std::vector<Clause>& clauses = query.clauses;
  const std::size_t prefix = reading_prefix_length(clauses);

  PipelineState st;
  if (prefix > 0) {
    const std::span<const Clause> reading(clauses.data(), prefix);
    Query leading = prefix_query(reading);
    // A WITH right after the prefix that only passes names on is no
    // barrier: its conditions on a hop's list take part in choosing the
    // trails there (lend_trail_conditions).
    // So is a run of such WITH clauses: the first with a WHERE lends.
    std::size_t next = prefix;
    while (next < clauses.size() && std::holds_alternative<query::WithClause>(clauses[next])) {
      const auto& with = std::get<query::WithClause>(clauses[next]);
      ++next;
      if (with.where_clause || !passes_names_on(with)) {
        leading.matches_before_with = leading.match_clauses.size();
        leading.with_clause = with;
        if (auto lent = lend_trail_conditions(leading)) leading = std::move(*lent);
        leading.with_clause.reset();
        leading.matches_before_with.reset();
        break;
      }
    }
    auto planned = plan_inner(leading, store);
    if (!planned) return std::unexpected(std::move(planned.error()));
    st.current = std::move(planned->root);
    for (const Clause& clause : reading) {
      if (const auto* match = std::get_if<query::MatchClause>(&clause)) {
        const VarSet vars = clause_variables(*match);
        st.bound.insert(vars.begin(), vars.end());
      } else if (const auto* unwind = std::get_if<query::UnwindClause>(&clause)) {
        st.bound.insert(unwind->variable);
      }
    }
  } else {
    st.current = std::make_unique<SingleRowOperator>();
  }

  for (std::size_t i = prefix; i < clauses.size(); ++i) {
    const Clause& clause = clauses[i];
    if (const auto* match = std::get_if<query::MatchClause>(&clause)) {
      // The WHERE written right after an OPTIONAL MATCH is part of it; a
      // second one filters the joined rows.
      std::vector<const query::WhereClause*> wheres;
      const query::WhereClause* following = nullptr;
      if (i + 1 < clauses.size() && std::holds_alternative<query::WhereClause>(clauses[i + 1])) {
        following = &std::get<query::WhereClause>(clauses[i + 1]);
      }
      if (match->optional && following) {
        wheres.push_back(following);
        ++i;
      }
      if (auto s = plan_match_step(*this, *match, wheres, following, st, store); !s) {
        return std::unexpected(std::move(s.error()));
      }
    } else if (const auto* where = std::get_if<query::WhereClause>(&clause)) {
      st.current = make_filter(std::move(st.current), where->predicate);
    } else if (const auto* unwind = std::get_if<query::UnwindClause>(&clause)) {
      st.current = std::make_unique<UnwindOperator>(std::move(st.current), unwind->expression, unwind->variable);
      st.bound.insert(unwind->variable);
    } else if (const auto* with = std::get_if<query::WithClause>(&clause)) {
      st.current = build_with_barrier(std::move(st.current), *with);
      st.unsealed_write = false;
      st.bound.clear();
      st.columns.clear();
      for (const query::ReturnItem& item : with->items) {
        if (auto name = passed_name(item)) st.bound.insert(std::move(*name));
        st.columns.push_back(with_column(item));
      }
    } else if (const auto* create = std::get_if<query::CreateClause>(&clause)) {
      StringSet bound(st.bound.begin(), st.bound.end());
      st.current = plan_create_per_row(create->pattern, bound, query::made_name("__anon_pipe_"), std::move(st.current), &st.anonymous);
      st.unsealed_write = true;
      add_written_names(create->pattern, st.bound);
    } else if (const auto* merge = std::get_if<query::MergeClause>(&clause)) {
      st.current = plan_merge(*merge, std::move(st.current));
      st.unsealed_write = true;
      add_written_names(merge->pattern, st.bound);
    } else if (const auto* set = std::get_if<query::SetClause>(&clause)) {
      st.current = plan_set_clauses(std::span(set, 1), std::move(st.current));
      st.unsealed_write = true;
    } else if (const auto* remove = std::get_if<query::RemoveClause>(&clause)) {
      st.current = plan_remove_clauses(std::span(remove, 1), std::move(st.current));
      st.unsealed_write = true;
    } else if (const auto* del = std::get_if<query::DeleteClause>(&clause)) {
      st.current = plan_delete(*del, std::move(st.current));
      st.unsealed_write = true;
    } else if (const auto* foreach = std::get_if<query::ForeachClause>(&clause)) {
      st.current = plan_foreach(*foreach, std::move(st.current));
      st.unsealed_write = true;
    } else if (const auto* ret = std::get_if<query::ReturnClause>(&clause)) {
      // The query's ORDER BY is written after the last clause: it belongs
      // to a RETURN that ends the list, else to the end of the query.
      const bool ordered = i + 1 == clauses.size();
      if (auto s = plan_return_step(*ret, query, ordered, st); !s) return std::unexpected(std::move(s.error()));
    } else {
      return std::unexpected(refused(clause, clauses));
    }
  }

  if (query.order_by && !query.order_by->items.empty() && !st.sort_consumed) {
    std::vector<std::pair<Expression, bool>> keys;
    keys.reserve(query.order_by->items.size());
    for (const auto& item : query.order_by->items) keys.emplace_back(item.expression, item.ascending);
    st.current = std::make_unique<SortOperator>(std::move(st.current), std::move(keys));
  }
  st.current = paged(std::move(st.current), query.skip, query.limit);

  ExecutionPlan plan;
  plan.columns = std::move(st.columns);
  plan.root = std::move(st.current);
  plan.is_write = query_writes(query);
  return plan;
}

}  // namespace tavrisk::executor
