// AlgorithmOperator: the leaf behind every graph-algorithm CALL procedure.
// On its first pull it projects the store into a view, runs one function of
// the graph-algorithm library and turns the result into the operator's row
// list (RowListOperator keeps it in the run state, hands it out and computes
// it again in a new run). Its arguments are read from the CALL
// clause's expressions as written (literals only, see arguments.h), never
// evaluated, and its rows always bind all of the procedure's columns
// (procedure_names.h); what the query keeps of them is the planner's business.
//
// Owned by its plan and pulled by the query's thread. The store is borrowed
// for one pull, read-only (the caller holds the store's shared lock); the
// library may fan out to the data-parallel pool and joins before returning.
// The iterative procedures honour the query's deadline between iterations.
// The optimization procedure alone needs write access: it runs only in the
// mutating pull, under the store's exclusive lock (or_solve.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "query/executor/misc/row_list.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class AlgorithmOperator : public RowListOperator {
 public:
  // `name` as written in the CALL clause (prefix and letter case kept), with
  // copies of its argument expressions.
  AlgorithmOperator(std::string name, std::vector<query::Expression> args);

  // See canonical_procedure_name and is_algorithm_procedure.
  static std::string canonical_name(std::string_view name);
  static bool is_algorithm(std::string_view name);
  // RuntimeError "Unknown algorithm: {name}{hint}. Available: ..." for a
  // name that reaches no procedure; the hint points from a familiar name to
  // the procedure that does its job.
  static ExecutionError unknown_algorithm(std::string_view name);

  // Only the optimization procedure under its exact name writes.
  bool is_mutating() const override;
  // The procedures with one row per node hand their node column as node ids.
  std::vector<ColumnType> output_column_types() const override;

  const std::string& name() const { return name_; }

  // The procedures. Each reads the arguments and appends its rows (of the
  // procedure's columns) to `rows`, or fails having appended nothing.
  ExecResult<void> execute_pagerank(const GraphStore& store, RowList& rows) const;
  ExecResult<void> execute_wcc(const GraphStore& store, RowList& rows) const;
  ExecResult<void> execute_scc(const GraphStore& store, RowList& rows) const;
  ExecResult<void> execute_cdlp(const GraphStore& store, RowList& rows) const;
  ExecResult<void> execute_lcc(const GraphStore& store, RowList& rows) const;
  ExecResult<void> execute_mst(const GraphStore& store, RowList& rows) const;
  ExecResult<void> execute_max_flow(const GraphStore& store, RowList& rows) const;
  ExecResult<void> execute_shortest_path(const GraphStore& store, RowList& rows) const;
  ExecResult<void> execute_weighted_path(const GraphStore& store, RowList& rows) const;
  ExecResult<void> execute_triangle_count(const GraphStore& store, RowList& rows) const;
  // The optimization procedure, the one that writes: solves over the nodes
  // of the configured label and writes the solution into them, with the
  // tenant.
  ExecResult<void> execute_or_solve(GraphStore& store, std::string_view tenant, RowList& rows) const;

 protected:
  // One run of the procedure that the name reaches.
  ExecResult<RowList> compute_rows(const GraphStore& store) override;
  ExecResult<RowList> compute_rows_mut(GraphStore& store, std::string_view tenant) override;

 private:
  std::string name_;
  std::string canonical_;
  std::vector<query::Expression> args_;
};

}  // namespace tavrisk::executor
