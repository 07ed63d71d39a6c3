// The planner's entry: the checks every query passes first, the order in
// which the fixed clause shape is decided, and the plans of queries without
// MATCH (a RETURN or WITH over one empty row).
#include <algorithm>
#include <string>
#include <utility>

#include "query/executor/misc/single_row.h"
#include "query/executor/planner/band_unwinds.h"
#include "query/executor/planner/constant_items.h"
#include "query/executor/planner/with_conditions.h"
#include "query/executor/planner/late_trail_checks.h"
#include "query/executor/planner/trail_needs.h"
#include "query/executor/planner/fixed_values.h"
#include "query/executor/planner/hierarchy_detector.h"
#include "query/executor/planner/plan_diagnostics.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/planner/write_planning.h"

namespace tavrisk::executor {

using query::Query;

namespace {

// The key of one non-literal inline property value (the smallest, so the
// message does not depend on hash order), if any.
std::optional<std::string> non_literal_key(const std::optional<query::ExpressionMap>& exprs) {
  if (!exprs || exprs->empty()) return std::nullopt;
  std::string key = exprs->begin()->first;
  for (const auto& entry : *exprs) key = std::min(key, entry.first);
  return key;
}

std::optional<std::string> non_literal_key(const query::MatchClause& clause) {
  for (const auto& path : clause.pattern.paths) {
    if (auto key = non_literal_key(path.start.property_exprs)) return key;
    for (const auto& seg : path.segments) {
      if (auto key = non_literal_key(seg.node.property_exprs)) return key;
      if (auto key = non_literal_key(seg.edge.property_exprs)) return key;
    }
  }
  return std::nullopt;
}

std::optional<std::string> non_literal_key(const Query& query) {
  for (const auto& clause : query.match_clauses) {
    if (auto key = non_literal_key(clause)) return key;
  }
  for (const auto& stage : query.with_chain) {
    for (const auto& clause : stage.matches) {
      if (auto key = non_literal_key(clause)) return key;
    }
  }
  if (query.pipeline_form) {
    for (const auto& clause : query.clauses) {
      if (const auto* match = std::get_if<query::MatchClause>(&clause)) {
        if (auto key = non_literal_key(*match)) return key;
      }
    }
  }
  return std::nullopt;
}

bool is_schema_command(const Query& q) {
  return q.show_indexes || q.show_hierarchy_indexes || q.create_hierarchy_index || q.drop_hierarchy_index ||
         q.rebuild_hierarchy_index || q.show_constraints || q.create_constraint || q.drop_index ||
         q.create_vector_index || q.create_index;
}

bool has_match(const Query& q) {
  if (!q.match_clauses.empty()) return true;
  return std::any_of(q.with_chain.begin(), q.with_chain.end(),
                     [](const query::WithStage& s) { return !s.matches.empty(); });
}

bool match_free(const Query& q) {
  return !has_match(q) && !q.call_clause && !q.unwind_clause &&
         std::none_of(q.with_chain.begin(), q.with_chain.end(),
                      [](const query::WithStage& s) { return s.unwind.has_value(); });
}

}  // namespace

PlanFn QueryPlanner::plan_fn(bool graph_native, bool shortcuts) {
  return [planner = QueryPlanner(graph_native, kDefaultMaxPlans, shortcuts)](const Query& query, const GraphStore& store) {
    return planner.plan(query, store);
  };
}

ExecResult<ExecutionPlan> QueryPlanner::plan(const Query& written, const GraphStore& store) const {
  // Which conditions choose among a hop's trails is read from the
  // statement as written, before any rewrite moves them (and as the
  // planner may see them, its fixed values written as literals).
  TrailNeeds needs = TrailNeeds::of(written);
  // Names those conditions' patterns bind afresh are renamed apart first,
  // so no rewrite or planning step takes them for the rows' values.
  const std::optional<Query> bound = needs.empty() ? std::nullopt : needs.bind_fresh_names(written);
  RewrittenQuery rewritten(bound ? *bound : written);
  if (!needs.empty()) {
    if (const std::optional<Query> fixed = with_fixed_values(rewritten.get(), store)) needs.note_folded(*fixed);
  }
  // The rewrites and the planning read the needs in force.
  const TrailNeedsScope in_force(needs);
  rewritten.then(statement_rewrites());
  const Query& query = rewritten.get();
  auto planned = plan_statement(query, store);
  if (planned && planned->root) {
    // Pattern names of EXISTS and comprehensions are theirs, not reads of
    // the rows, for the pass as for the planning.
    const StatementNamesScope names(query);
    if (auto settled = settle_late_trail_reads(planned->root, query, needs); !settled) {
      return std::unexpected(std::move(settled.error()));
    }
    // A WITH over writes is a barrier the writes finish at: left as it is.
    if (!query_writes(query)) lower_with_conditions(planned->root);
    push_constant_items(planned->root);
    fuse_band_unwinds(planned->root);
  }
  return planned;
}

ExecResult<ExecutionPlan> QueryPlanner::plan_statement(const Query& written, const GraphStore& store) const {
  // Diagnostics no EXPLAIN took belong to an earlier query: an EXPLAIN of
  // this one must not show them.
  (void)take_plan_diagnostics();
  // A property compared with a value fixed for the statement is planned as
  // compared with a literal.
  const std::optional<Query> fixed = with_fixed_values(written, store);
  const Query& query = fixed ? *fixed : written;
  const StatementNamesScope names(query);
  const DataReadsScope data_reads(query_writes(query));
  // Graph-native planning is for reading statements; a writing one (shown
  // by EXPLAIN on the read path) gets the plan it would run with.
  if (graph_native_ && query_writes(query)) return QueryPlanner(false, max_plans_, shortcuts_).plan(query, store);
  if (auto key = non_literal_key(query)) {
    return std::unexpected(ExecutionError::planning("MATCH does not yet support a non-literal property value (`" +
                                                    *key + "`); use a WHERE comparison instead"));
  }
  // The clause pipeline plans a query of the pipeline form clause by clause.
  if (query.pipeline_form) return plan_clause_pipeline(query, store);
  // WITH clauses that say nothing, with no MATCH after them, are planned
  // away before the shapes are recognised, so a statement gets the
  // shortcuts of the one written without them. (With MATCH clauses after
  // them, the shapes that bind names in a WITH serve it as written.)
  const bool matches_after_with =
      query.matches_before_with.value_or(query.match_clauses.size()) < query.match_clauses.size() ||
      std::any_of(query.with_chain.begin(), query.with_chain.end(),
                  [](const query::WithStage& s) { return !s.matches.empty(); });
  // A path written in parts (split into clauses, maybe across such WITH
  // clauses, or into comma paths) is planned as the one path it means when
  // the rows are the same.
  if (query.with_clause || !query.with_chain.empty()) {
    if (const std::optional<Query> absorbed = absorb_pass_through_withs(query);
        absorbed && !absorbed->with_clause && absorbed->with_chain.empty()) {
      if (const std::optional<Query> joined = join_split_paths(*absorbed)) return plan_inner(*joined, store);
      if (!matches_after_with) return plan_inner(*absorbed, store);
    }
  }
  if (const std::optional<Query> joined = join_split_paths(query)) return plan_inner(*joined, store);
  return plan_inner(query, store);
}

ExecResult<ExecutionPlan> QueryPlanner::plan_inner(const Query& query, const GraphStore& store) const {
  // Schema commands each become a plan of one operator.
  if (is_schema_command(query)) return plan_schema_command(query);
  // The shape detectors come here, before the general plan; a recognised
  // shape is planned whole. Hierarchy queries first, then adjacency counts.
  if (auto shape = hierarchy_detector::detect(query, store)) return plan_hierarchy_rewrite(std::move(*shape));
  if (shortcuts_) {
    if (auto shaped = plan_adjacency_shapes(query, store)) return std::move(*shaped);
  }
  if (match_free(query)) return plan_match_free(query, store);
  return plan_clauses(query, store);
}

ExecResult<ExecutionPlan> QueryPlanner::plan_match_free(const Query& query, const GraphStore&) const {
  const bool writes = query_writes(query);
  if (!writes && !query.return_clause) {
    return std::unexpected(ExecutionError::planning("Query must have at least one MATCH, CALL, CREATE, or RETURN clause"));
  }
  // RETURN, possibly after WITH stages, over one empty row. Each WITH keeps
  // its WHERE, DISTINCT, ORDER BY, SKIP and LIMIT, and the RETURN its own.
  OperatorPtr current = std::make_unique<SingleRowOperator>();
  std::vector<const query::WithClause*> stages;
  for (const auto& stage : query.with_chain) stages.push_back(&stage.with);
  if (query.with_clause) stages.push_back(&*query.with_clause);
  for (const query::WithClause* with : stages) {
    auto projected = plan_simple_with(*with, std::move(current));
    if (!projected) return std::unexpected(std::move(projected.error()));
    current = std::move(*projected);
  }
  ExecutionPlan plan;
  plan.is_write = writes;
  if (writes) {
    auto written = plan_match_free_writes(query, std::move(current), !stages.empty());
    if (!written) return std::unexpected(std::move(written.error()));
    current = std::move(written->op);
    plan.columns = std::move(written->columns);
    if (!query.return_clause) {
      plan.root = std::move(current);
      return plan;
    }
  }
  auto end = plan_return_end(query, std::move(current));
  if (!end) return std::unexpected(std::move(end.error()));
  plan.columns = std::move(end->columns);
  plan.root = std::move(end->op);
  return plan;
}

}  // namespace tavrisk::executor
