// CollectUnwindOperator: `WITH k1, k2, collect(x) AS list UNWIND list AS y`
// where nothing after reads the list, in one step. It gives the rows the
// aggregating WITH and the UNWIND give: the groups of equal keys in the order
// their first row arrived (a row whose x is null places its group too), and
// within a group one row per non-null x, in arrival order, binding the keys
// (the values of the group's first row, as the WITH passes them on) and y.
// What it saves is the WITH's per-group state: no aggregate state, list or
// produced row per group, only each row's group and x.
//
// Keys are variables compared as DISTINCT compares them (same_key); a key
// or x held as node ids by the input stays an id column. A collected value
// nested too deeply fails as collect fails.
//
// The plan node is immutable; a run's state holds the groups and the items
// read on the first pull and hands them out chunk by chunk. Pulled by one
// thread; the store is borrowed read-only per call.
#pragma once

#include <string>
#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class CollectUnwindOperator : public PhysicalOperator {
 public:
  // `keys`: (variable read, column it is passed on as); `collected`: the
  // variable collect reads; `list`: the collected list's name (for the plan
  // text); `variable`: the name the UNWIND binds.
  CollectUnwindOperator(OperatorPtr input, std::vector<std::pair<std::string, std::string>> keys,
                        std::string collected, std::string list, std::string variable);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return input_->is_mutating(); }
  bool writes() const override { return false; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override;
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  // Reads the whole input into the state's groups and items.
  ExecResult<void> read_all(ExecContext& ctx, State& st) const;

  OperatorPtr input_;
  std::vector<std::pair<std::string, std::string>> keys_;
  std::string collected_;
  std::string list_;
  std::string variable_;
};

}  // namespace tavrisk::executor
