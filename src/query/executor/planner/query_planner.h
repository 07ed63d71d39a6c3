// QueryPlanner: turns a validated Query into an ExecutionPlan, a tree of
// physical operators built bottom-up (each step takes the plan so far as the
// owned input of the operator it puts on top).
//
// Ownership: an executor builds one planner per query and calls `plan` for
// the query, each UNION part and a CALL {} subquery. The planner keeps no
// state between calls besides its two settings; every plan is returned to
// the caller whole and lives for one execution. Planning runs on the
// caller's thread and takes no lock of its own: it borrows the store
// read-only (statistics, catalog, label index) and takes an index's read lock
// only for the length of one lookup.
//
// The pieces of planning live in one file per concern beside this header:
// planner_entry.cpp (entry, MATCH-free shapes, the hooks of the clause kinds
// planned elsewhere), clause_planning.cpp (leading MATCH clauses, UNWIND,
// WHERE, joins), run_planning.* (a run of mandatory MATCH clauses: the
// order of its paths, walks from bound nodes, joins), with_planning.cpp
// (WITH stages, WITH clauses that only pass names on), match_planning.cpp
// (one MATCH clause by anchor),
// anchor_scoring.* (estimates, id/index predicates, pinned and candidate
// targets), path_chains.cpp (operator chains of one path),
// predicate_placement.* (conjunct placement, inline property filters),
// label_propagation.* (labels shared between MATCH clauses),
// return_planning.cpp and sort_keys.* (the RETURN end), clause_pipeline.cpp
// (queries in free clause order), schema_planning.cpp
// (schema commands), call_planning.* (CALL procedures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/model/property.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/planner/adjacency_agg_detector.h"
#include "query/executor/planner/execution_plan.h"
#include "query/executor/record/execution_error.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// A set of variable names; ordered, so joins and plans come out the same on
// every run.
using VarSet = std::set<std::string, std::less<>>;

// One node of a path as the anchor planner sees it.
struct PathNodeRef {
  // The node's variable, or its made-up "_anon_{n}" name.
  std::string variable;
  std::vector<std::string> labels;
  // The inline literal properties; absent when the pattern wrote none.
  std::optional<graph::PropertyValue::Map> properties;
};

// An operator chain of one path and the conjuncts it left for the caller.
struct PathChain {
  OperatorPtr op;
  std::vector<query::Expression> unapplied;
};

// A path planned on top of rows that already bind its start.
struct BoundPathChain {
  OperatorPtr op;
  // The names bound at the chain's end by the chain itself (the start, every
  // target and every relationship variable written).
  VarSet bound;
  // The conjuncts that read only the start variable or no variable: left to
  // the caller to place.
  std::vector<query::Expression> handed_back;
};

struct PlannedCall;
struct HierarchyShape;

class QueryPlanner {
 public:
  static constexpr std::size_t kDefaultMaxPlans = 64;

  // `shortcuts` off plans count shortcuts, adjacency-count shapes and
  // OPTIONAL MATCH chains from a bound node (optional expands) the general
  // way (an internal switch: tests compare both plans' rows).
  explicit QueryPlanner(bool graph_native = false, std::size_t max_plans = kDefaultMaxPlans, bool shortcuts = true)
      : max_plans_(max_plans), graph_native_(graph_native), shortcuts_(shortcuts) {}

  // The planner as the executors take it.
  static PlanFn plan_fn(bool graph_native, bool shortcuts = true);

  // The single entry: rejects non-literal inline property values in MATCH
  // patterns, then plans the query (pipeline form or fixed clause shape).
  ExecResult<ExecutionPlan> plan(const query::Query& query, const GraphStore& store) const;
  // The plan before conditions that read a hop's trail above its clause get
  // their checks (late_trail_checks.h).
  ExecResult<ExecutionPlan> plan_statement(const query::Query& query, const GraphStore& store) const;
  // Plans a query of the fixed clause shape.
  ExecResult<ExecutionPlan> plan_inner(const query::Query& query, const GraphStore& store) const;
  // Plans a query of the pipeline form (clause_pipeline.cpp): its leading
  // reading clauses as a fixed-shape query, then each later clause in written
  // order over the rows of the ones before it.
  ExecResult<ExecutionPlan> plan_clause_pipeline(const query::Query& query, const GraphStore& store) const;

  // One MATCH clause by itself: graph-native planning when it is switched on
  // and finds a plan, the anchor planner otherwise.
  ExecResult<OperatorPtr> dispatch_plan_match(const query::MatchClause& clause, const query::Expression* predicate,
                                              const GraphStore& store) const;
  // The anchor planner: each path from its cheapest anchor, paths joined on
  // shared names, the predicate's conjuncts placed as low as they can go.
  static ExecResult<OperatorPtr> plan_match(const query::MatchClause& clause, const query::Expression* predicate,
                                            const GraphStore& store);

  // A schema command (SHOW, index, constraint and vector-index statements)
  // as a plan of one operator; any other clause of the query is ignored.
  static ExecResult<ExecutionPlan> plan_schema_command(const query::Query& query);
  // The whole plan of a recognised hierarchy query (hierarchy_rewrite.cpp).
  static ExecutionPlan plan_hierarchy_rewrite(HierarchyShape shape);
  // The operator of a CALL clause's procedure (call_planning.cpp), or the
  // planning error "Unknown procedure: {name}".
  static ExecResult<PlannedCall> plan_call(const query::CallClause& call);

  // Names a MATCH clause declares: per path its path variable, start node
  // variable, and each segment's node and relationship variables (as written).
  static VarSet clause_variables(const query::MatchClause& clause);
  // Names bound only above the leading MATCH clauses: the variables of an
  // UNWIND written first (and planned after those clauses) and the CALL
  // clause's YIELD names.
  static VarSet late_bound_variables(const query::Query& query);
  // Whether a MATCH clause can be planned as expansions from bound rows: not
  // OPTIONAL, and every path a plain, fixed-length path from a bound start.
  static bool can_pushdown_match(const query::MatchClause& clause, const VarSet& bound);

  // --- Path chains -----------------------------------------------------
  // Both chains of a clause's paths take `deferred_trails`, the
  // variable-length segments whose trails a TrailCheckOperator above
  // settles (their trails do not join the row's used relationships).
  // The chain of a path from its start node, in written order.
  static ExecResult<PathChain> build_start_anchored_chain(const query::PathPattern& path,
                                                          const std::vector<PathNodeRef>& nodes,
                                                          std::vector<query::Expression> conjuncts,
                                                          const GraphStore& store,
                                                          std::span<const std::size_t> deferred_trails = {});
  // The chain of a path from the node at `anchor` (at least 1): back to the
  // start against the arrows, then forward to the end.
  static PathChain build_path_from_anchor(const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                                          std::size_t anchor, std::vector<query::Expression> conjuncts,
                                          const GraphStore& store,
                                          std::span<const std::size_t> deferred_trails = {});
  // A path whose start `start_var` the input rows already bind, continued
  // over the input. `input_bound` names what the input binds (a target or
  // relationship named there must be the bound one). Anonymous nodes take
  // "_anon_{n}" names from `path_counter`. `start_is_node`: every input row
  // holds a live node under `start_var` (an index lookup bound it), so a
  // lone start needs no test of its own. `anchor` > 0: the bound node is
  // that node of the path, not its start (a path without a path variable):
  // the chain walks back from it to the start, then on to the end.
  // `deferred_trails` as for the chains above. With `store`, single hops
  // are narrowed to the targets the conjuncts' equalities fix, as the
  // start-anchored chain's are (a plan whose rows come from one walk).
  static BoundPathChain plan_path_with_bound_start(const query::PathPattern& path, const std::string& start_var,
                                                   std::vector<query::Expression> conjuncts, OperatorPtr input,
                                                   const VarSet& input_bound, std::uint64_t& path_counter,
                                                   bool start_is_node = false, std::size_t anchor = 0,
                                                   std::span<const std::size_t> deferred_trails = {},
                                                   const GraphStore* store = nullptr);
  // A shortestPath or allShortestPaths pattern searched per input row from
  // the ends the input binds (`input_bound`; at least one of them): a bound
  // end is tested for what the pattern writes on it, an end the input does
  // not bind is found as a chain's start is (paired with every row). The
  // nodes of `path` are all named. The conjuncts are left to the caller.
  static PathChain build_shortest_over_rows(const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                                            std::vector<query::Expression> conjuncts, OperatorPtr input,
                                            const VarSet& input_bound, const GraphStore& store);

  // --- Predicate placement ----------------------------------------------
  // Adds every variable the expression reads (through every expression
  // kind; names a comprehension, reduce or predicate function binds for
  // itself are not reads from the row).
  static void collect_expression_variables(const query::Expression& expr, VarSet& out);
  // Moves the pending conjuncts whose variables are all bound into one
  // Filter over `op` (in pending order); the rest stay pending.
  static OperatorPtr apply_ready_predicates(OperatorPtr op, std::vector<query::Expression>& pending,
                                            const VarSet& bound);
  // The conjuncts the tree's Filters apply, depth first.
  static void collect_applied_predicates(PhysicalOperator& op, std::vector<query::Expression>& out);
  // var.key = value for every entry of a non-empty inline map, ANDed.
  static query::Expression build_property_filter(std::string_view var, const graph::PropertyValue::Map& props);
  // For a relationship with a non-empty inline map: the name to bind it under
  // (its variable, else "__edge_props_{index}") and the predicate over it.
  static std::optional<std::pair<std::string, query::Expression>> edge_property_filter(
      const query::EdgePattern& edge, std::size_t index);

  // --- Adjacency-count shapes (adjacency_agg_planning.cpp) ---------------
  // The whole plan of the first shape the detectors recognise, or nothing.
  static std::optional<ExecutionPlan> plan_adjacency_shapes(const query::Query& query, const GraphStore& store);
  static ExecutionPlan plan_chain_count(const query::Query& query, ChainCountPattern pattern, const GraphStore& store);
  static ExecutionPlan plan_adjacency_count_aggregate(const query::Query& query, AdjacencyAggPattern pattern);
  static ExecutionPlan plan_adjacency_count_aggregate_with_binding(const query::Query& query,
                                                                   BoundAdjacencyAggPattern pattern);
  static ExecutionPlan plan_aggregate_then_expand(const query::Query& query, AggregateThenExpandPattern pattern);

  std::size_t max_plans() const noexcept { return max_plans_; }
  bool graph_native() const noexcept { return graph_native_; }
  bool shortcuts() const noexcept { return shortcuts_; }

 private:
  ExecResult<ExecutionPlan> plan_match_free(const query::Query& query, const GraphStore& store) const;
  ExecResult<ExecutionPlan> plan_clauses(const query::Query& query, const GraphStore& store) const;

  std::size_t max_plans_;
  bool graph_native_;
  bool shortcuts_;
};

}  // namespace tavrisk::executor
