// PhysicalOperator: the interface of every node of an executable plan, and
// OperatorDescription, the node of the EXPLAIN tree.
//
// Operators hand rows up in chunks of columns (pull), the one way to read
// them: the operator itself is an immutable plan node, and everything one
// execution changes lives in an OperatorState the caller makes (make_state)
// and passes to every pull, so a plan runs again from a fresh state.
//
// Ownership: an operator owns its inputs as unique_ptrs; the ExecutionPlan owns
// the root. An operator's state owns its inputs' states. Operators borrow the
// store for the duration of one call. A plan is pulled by one thread at a time
// and needs no lock of its own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/record/chunk.h"
#include "query/executor/record/execution_error.h"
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

struct OperatorDescription {
  std::string name;
  std::string details;
  std::vector<OperatorDescription> children;

  // The subtree as text, one line per node: depth 0 has no prefix, deeper
  // lines three blanks per level beyond the first and then "+- ".
  std::string format(std::size_t depth = 0) const;
  void format_into(std::string& out, std::size_t depth) const;
};

// What every pull of one execution carries, and the run state that belongs
// to the execution rather than to one operator. `store` is what reads go
// through. A mutating execution also carries the same store with write
// access and the tenant (the graph the caller works on, handed to the
// store's write operations); on a read-only execution `mutable_store` is
// null, and an operator that writes refuses with its read-only message.
class PhysicalOperator;

struct ExecContext {
  explicit ExecContext(const GraphStore& read) noexcept : store(read) {}
  ExecContext(const GraphStore& read, GraphStore* write, std::string_view tenant_name) noexcept
      : store(read), mutable_store(write), tenant(tenant_name) {}

  const GraphStore& store;
  GraphStore* mutable_store = nullptr;
  std::string_view tenant = {};
  // Set by a writer around the pull of an input that also writes, and taken
  // (read and cleared) by that input as its pull begins: the input hands up
  // one row, so each row of the writer above sees the writes of the rows
  // before it and of none after it.
  bool one_row = false;

  // The outer row an ArgumentOperator hands to the plan part run for it (an
  // OptionalApplyOperator sets it around each pull of that part and puts
  // the one before back, so parts run inside one another each see theirs);
  // null outside such a part.
  struct Argument {
    const Chunk* chunk = nullptr;
    std::size_t row = 0;
    std::size_t width = 0;
  };
  const Argument* argument = nullptr;

  // The context of a mutating execution over `store`.
  static ExecContext writing(GraphStore& store, std::string_view tenant) {
    return ExecContext{store, &store, tenant};
  }
  bool can_write() const noexcept { return mutable_store != nullptr; }
  // Whether the pull beginning now hands up a single row (see one_row).
  bool take_one_row() noexcept { return std::exchange(one_row, false); }

  // The rows of a writer run to its end before a reader above it handed up
  // its first row (see operator/write_settle.h), or null when it has not run.
  const std::vector<Chunk>* drained_rows(const PhysicalOperator* writer) const noexcept {
    for (const auto& [op, rows] : drained) {
      if (op == writer) return &rows;
    }
    return nullptr;
  }
  void keep_drained(const PhysicalOperator* writer, std::vector<Chunk> rows) {
    drained.emplace_back(writer, std::move(rows));
  }

 private:
  // A handful per statement at most: one per writer below a reader.
  std::vector<std::pair<const PhysicalOperator*, std::vector<Chunk>>> drained;
};

// The run state of one operator for one execution; each operator's own kind.
class OperatorState {
 public:
  virtual ~OperatorState() = default;
};
using StatePtr = std::unique_ptr<OperatorState>;

class PhysicalOperator {
 public:
  virtual ~PhysicalOperator() = default;

  // A fresh run state for this operator and its inputs.
  virtual StatePtr make_state() const = 0;
  // Fills `out` (made with this operator's column_types(), emptied here)
  // with at least one selected row; false, `out` empty, when exhausted.
  // The mutating pull is this pull with a context that can write: a writer
  // takes ctx.mutable_store (refusing when it is null) and pulls its input
  // with the same context.
  virtual ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const = 0;
  // The type of each slot's column, worked out once from output_column_types().
  const std::vector<ColumnType>& column_types() const;
  // A chunk shaped for this operator's output.
  Chunk make_chunk() const { return Chunk(column_types()); }

  // How many rows the operator hands out after those of its last pull,
  // when it knows exactly (a hint for the one who gathers them); by
  // default it does not.
  virtual std::optional<std::size_t> rows_after(const OperatorState& state) const;
  // Whether the operator took a limit on the rows it produces.
  virtual bool try_push_limit(std::size_t limit);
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
  // The column type of each slot of output_schema(); by default Values.
  virtual std::vector<ColumnType> output_column_types() const;

 private:
  mutable std::optional<Schema> schema_;
  mutable std::optional<std::vector<ColumnType>> column_types_;
};

// An error met after rows of a chunk were written is held in the run state
// and handed up at the next pull, so every row before the failing one goes up
// first: the held error, taken (the state no longer holds it), or nothing.
inline std::optional<ExecutionError> take_held(std::optional<ExecutionError>& held) {
  std::optional<ExecutionError> out = std::move(held);
  held.reset();
  return out;
}

// Meeting `error` after `written` rows of `out`: with no row written, the
// error itself; else those rows go up now (true) and the error is held for
// the next pull.
inline ExecResult<bool> hold_after(std::size_t written, ExecutionError error, std::optional<ExecutionError>& held,
                                   Chunk& out) {
  if (written == 0) return std::unexpected(std::move(error));
  held = std::move(error);
  out.set_size(written);
  return true;
}

// The state of an operator's inputs and the chunks it reads them into, for
// operators with one input.
struct UnaryState : OperatorState {
  explicit UnaryState(const PhysicalOperator& input) : input_state(input.make_state()), in(input.make_chunk()) {}
  StatePtr input_state;
  Chunk in;
  bool input_done = false;
};

// The schema of an input with `names` bound after (or again in) its own.
Schema extend_schema(const Schema& input, std::initializer_list<const Name*> names);

using OperatorPtr = std::unique_ptr<PhysicalOperator>;

}  // namespace tavrisk::executor
