// AlgorithmOperator: the leaf behind every graph-algorithm CALL procedure.
// On its first pull it projects the store into a view, runs one function of
// the graph-algorithm library, turns the result into rows and buffers them;
// later pulls hand the rows out. Its arguments are read from the CALL
// clause's expressions as written (literals only, see arguments.h), never
// evaluated, and its rows always bind all of the procedure's columns
// (procedure_names.h); what the query keeps of them is the planner's business.
//
// Owned by its plan and pulled by the query's thread. The store is borrowed
// for one pull, read-only (the caller holds the store's shared lock); the
// library may fan out to the data-parallel pool and joins before returning.
// The iterative procedures honour the query's deadline between iterations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class AlgorithmOperator : public PhysicalOperator {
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

  RecordResult next(const GraphStore& store) override;
  RecordResult next_mut(GraphStore& store, std::string_view tenant) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view tenant, std::size_t batch_size) override;
  // Forgets the run: the next pull computes the rows again from the store as
  // it is then.
  void reset() override;
  // Only the optimization procedure under its exact name writes.
  bool is_mutating() const override;

  const std::string& name() const { return name_; }

  // The procedures. Each reads the arguments and appends its rows to `rows`,
  // or fails having appended nothing.
  ExecResult<void> execute_pagerank(const GraphStore& store, std::vector<Record>& rows) const;
  ExecResult<void> execute_wcc(const GraphStore& store, std::vector<Record>& rows) const;
  ExecResult<void> execute_scc(const GraphStore& store, std::vector<Record>& rows) const;
  ExecResult<void> execute_cdlp(const GraphStore& store, std::vector<Record>& rows) const;
  ExecResult<void> execute_lcc(const GraphStore& store, std::vector<Record>& rows) const;
  ExecResult<void> execute_mst(const GraphStore& store, std::vector<Record>& rows) const;
  ExecResult<void> execute_max_flow(const GraphStore& store, std::vector<Record>& rows) const;
  ExecResult<void> execute_shortest_path(const GraphStore& store, std::vector<Record>& rows) const;
  ExecResult<void> execute_weighted_path(const GraphStore& store, std::vector<Record>& rows) const;
  ExecResult<void> execute_triangle_count(const GraphStore& store, std::vector<Record>& rows) const;

 protected:
  Schema output_schema() const override;

 private:
  // The whole row list of one run of the procedure that `name_` names.
  ExecResult<std::vector<Record>> compute_rows(const GraphStore& store) const;
  // Runs the procedure on the first pull; afterwards nothing.
  ExecResult<void> ensure_run(const GraphStore& store);

  std::string name_;
  std::vector<query::Expression> args_;
  std::vector<Record> results_;
  std::size_t position_ = 0;
  bool executed_ = false;
};

}  // namespace tavrisk::executor
