// The executors: QueryExecutor runs one parsed query read-only; MutQueryExecutor
// runs one with write access.
//
// Ownership: an executor lives for one query. It borrows the store (read-only
// or writable) for its life and owns its planner. It runs on the calling
// thread from start to end; the caller holds the store's read or write lock.
// While a read plan is pulled, the query's deadline sits in the thread's
// QUERY_DEADLINE cell (deadline.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "graph/model/property.h"
#include "graph/store.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/params.h"
#include "query/executor/planner/execution_plan.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/record.h"
#include "query/executor/result_sink.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

inline constexpr std::size_t kExecutorBatchSize = 1024;

// The refusal of a plan that writes on the read-only path, and of one that
// writes inside a UNION (which always runs read-only).
extern const char* const kWriteRefusal;
extern const char* const kUnionWriteRefusal;

class QueryExecutor {
 public:
  QueryExecutor(const GraphStore& store, PlanFn planner, Deadline deadline, ParamMap params = {});

  // Runs the query (its UNION parts included) and returns all its rows.
  ExecResult<RecordBatch> execute(const query::Query& query);
  // The same, handing the result's columns and rows to `sink` as they come.
  // A sink that refuses rows ends the run early without an error.
  ExecResult<void> execute_into(const query::Query& query, ResultSink& sink);

  // Pulls the plan's root in batches of 1024 until it is exhausted, checking
  // the deadline after every batch. The plan is dropped at the end.
  ExecResult<RecordBatch> execute_plan(ExecutionPlan plan);
  // The same into `sink`: a root that hands chunks is read in chunks, cut
  // into the batches of 1024 at which the deadline is checked.
  ExecResult<void> execute_plan_into(ExecutionPlan plan, ResultSink& sink);

  // The EXPLAIN result: one row whose "plan" column holds the operator tree,
  // the planner's diagnostics (when this thread holds some) and the store's
  // statistics.
  static RecordBatch explain_plan_with_stats(const PhysicalOperator& root, const GraphStore& store);

  // A query that opens with CALL { subquery }: the subquery runs as a read
  // query of its own (one that writes is refused before anything runs); the
  // outer WHERE and RETURN then apply to its rows.
  ExecResult<RecordBatch> execute_call_subquery(const query::Query& outer, const query::Query& subquery);

  const Deadline& deadline() const noexcept { return deadline_; }

 private:
  // The query's own clauses, its UNION parts left aside.
  ExecResult<RecordBatch> execute_part(const query::Query& query);
  ExecResult<void> execute_part_into(const query::Query& query, ResultSink& sink);
  ExecResult<RecordBatch> execute_union(const query::Query& first);
  ExecResult<RecordBatch> profile(const query::Query& query, ExecutionPlan plan);

  const GraphStore& store_;
  PlanFn planner_;
  Deadline deadline_;
  ParamMap params_;
  // Set while the parts of a UNION run.
  bool in_union_ = false;
};

class MutQueryExecutor {
 public:
  MutQueryExecutor(std::string tenant, PlanFn planner, GraphStore& store, ParamMap params = {},
                   Deadline deadline = std::nullopt);

  // Runs the query's first part with write access under the deadline; a
  // statement that fails, by the deadline too, leaves the store as it was.
  // A statement that writes but has neither RETURN nor a procedure CALL
  // returns no rows and no columns. PROFILE is ignored.
  ExecResult<RecordBatch> execute(const query::Query& query);

  // Whether the query holds a write clause: CREATE, MERGE, SET, REMOVE or
  // DELETE (and, in the pipeline form's clause list, FOREACH).
  static bool query_writes(const query::Query& query);

 private:
  std::string tenant_;
  PlanFn planner_;
  GraphStore& store_;
  ParamMap params_;
  Deadline deadline_;
};

// The query with its parameters in place: the query itself when neither it
// nor `params` holds values, else a substituted copy kept in `storage` (the
// query's own values, with those of `params` over them).
ExecResult<const query::Query*> with_parameters(const query::Query& query, const ParamMap& params,
                                                std::optional<query::Query>& storage);

// A one-row result whose column "plan" holds the text.
RecordBatch plan_text_result(std::string text);

}  // namespace tavrisk::executor
