// PhysicalOperator: the interface of every node of an executable plan, and
// OperatorDescription, the node of the EXPLAIN tree.
//
// Ownership: an operator owns its inputs as unique_ptrs; the ExecutionPlan owns
// the root. Operators borrow the store for the duration of one call. A plan is
// pulled by one thread at a time and needs no lock of its own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/executor/operator/execution_error.h"
#include "query/executor/record/record.h"
#include "query/executor/record/schema.h"

namespace tavrisk::graph {
class GraphStore;
}
namespace tavrisk::query {
class Expression;
}

namespace tavrisk::executor {

using graph::GraphStore;

using RecordResult = ExecResult<std::optional<Record>>;
using BatchResult = ExecResult<std::optional<RecordBatch>>;

struct OperatorDescription {
  std::string name;
  std::string details;
  std::vector<OperatorDescription> children;

  // The subtree as text, one line per node: depth 0 has no prefix, deeper
  // lines three blanks per level beyond the first and then "+- ".
  std::string format(std::size_t depth = 0) const;
  void format_into(std::string& out, std::size_t depth) const;
};

class PhysicalOperator {
 public:
  virtual ~PhysicalOperator() = default;

  // The next row, or nothing when exhausted.
  virtual RecordResult next(const GraphStore& store) = 0;
  // Whether the operator took a limit on the rows it produces.
  virtual bool try_push_limit(std::size_t limit);
  // Up to batch_size rows; nothing when exhausted (never an empty batch by
  // default). Batches carry no column names unless the operator's own
  // contract says so.
  virtual BatchResult next_batch(const GraphStore& store, std::size_t batch_size);
  // Up to batch_size rows of the mutating pull, gathered one by one.
  virtual BatchResult next_batch_mut(GraphStore& store, std::string_view tenant, std::size_t batch_size);
  // The mutating pull. By default the operator only reads: before its first
  // row goes up, every write below it is run to the end (settle_writes),
  // then it answers with its read-only pull.
  virtual RecordResult next_mut(GraphStore& store, std::string_view tenant);
  virtual void reset() = 0;
  // Only a filter answers this.
  virtual const query::Expression* filter_predicate() const;
  // The slots of the inputs that plan walkers (PROFILE, the planner) descend into.
  virtual std::vector<std::unique_ptr<PhysicalOperator>*> children_mut();
  virtual bool is_mutating() const;
  // Whether the operator's own mutating pull changes the store (the write
  // operators). An operator that only reads never passes a row of such an
  // input up before the input has done every write of the statement. By
  // default the answer of is_mutating().
  virtual bool writes() const;
  virtual OperatorDescription describe() const;

  // The names the operator's rows bind, by slot: worked out once, on first
  // use, from its own bindings and its inputs' schemas (the plan is complete
  // by then).
  const Schema& schema() const;

 protected:
  // The output schema; asked once, by schema(). By default no names (an
  // operator outside a plan whose rows compiled expressions do not read).
  virtual Schema output_schema() const;

  // Runs every writing operator below this one to its end, once: each
  // topmost writer in the inputs (found through children_mut) is drained
  // through its mutating pull and its slot replaced by a replay of its rows.
  // So the writes of a statement all happen, and raise their errors, whatever
  // an operator above them later keeps of the rows (LIMIT, a sort's top k, a
  // filter), and what is read above them sees every write. Later calls do
  // nothing; a reset does not repeat the writes.
  ExecResult<void> settle_writes(GraphStore& store, std::string_view tenant);

 private:
  bool writes_settled_ = false;
  mutable std::optional<Schema> schema_;
};

// The schema of an input with `names` bound after (or again in) its own.
Schema extend_schema(const Schema& input, std::initializer_list<const Name*> names);

// Drains the writer in `slot` as settle_writes does (or, when it does not
// write, the writers below it) and replaces it by a replay of its rows.
ExecResult<void> run_writes_in(std::unique_ptr<PhysicalOperator>& slot, GraphStore& store, std::string_view tenant);

using OperatorPtr = std::unique_ptr<PhysicalOperator>;

}  // namespace tavrisk::executor
