// How a mutating run keeps a statement's writes whole under the operators
// that only read: before the first row of a reading operator above a writer
// goes up, every writer below it has run to its end, whatever the reader
// later keeps of the rows (LIMIT, a sort's top k, a filter) and even if it
// never asks; what the reader reads sees every write. The rows those writers
// made are kept in the run (ExecContext::drained) and handed to the reader's
// pulls, so a reader that reads its input again does not write twice.
//
// prepare_writes puts this in place once on a finished plan before its first
// mutating run: each reader whose rows go to a writer or to the caller is
// wrapped in a SettleWritesOperator, and each topmost writer below it in a
// WriteReplayOperator. Both are transparent: they describe themselves, list
// their children and answer every plan question as the operator they wrap.
//
// Ownership: each wrapper owns the operator it wraps; a SettleWritesOperator
// borrows the replays below it (its own subtree owns them). Pulled by one
// thread under the store's write lock.
#pragma once

#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// A topmost writer below a reader: replays the rows the reader's settling
// drained from it.
class WriteReplayOperator : public PhysicalOperator {
 public:
  explicit WriteReplayOperator(OperatorPtr writer) : writer_(std::move(writer)) {}

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  // Runs the writer to its end in `ctx`, keeping its rows there; nothing
  // when it has run already in this execution.
  ExecResult<void> drain(ExecContext& ctx) const;

  bool try_push_limit(std::size_t) override { return false; }
  std::vector<OperatorPtr*> children_mut() override { return writer_->children_mut(); }
  bool is_mutating() const override { return writer_->is_mutating(); }
  bool writes() const override { return writer_->writes(); }
  const query::Expression* filter_predicate() const override { return writer_->filter_predicate(); }
  OperatorDescription describe() const override { return writer_->describe(); }

 protected:
  Schema output_schema() const override { return writer_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return writer_->column_types(); }

 private:
  OperatorPtr writer_;
};

// A reader above writers: its first pull in a mutating run runs every writer
// below it to its end first.
class SettleWritesOperator : public PhysicalOperator {
 public:
  SettleWritesOperator(OperatorPtr reader, std::vector<const WriteReplayOperator*> writers)
      : reader_(std::move(reader)), writers_(std::move(writers)) {}

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;

  bool try_push_limit(std::size_t limit) override { return reader_->try_push_limit(limit); }
  std::vector<OperatorPtr*> children_mut() override { return reader_->children_mut(); }
  bool is_mutating() const override { return reader_->is_mutating(); }
  bool writes() const override { return reader_->writes(); }
  const query::Expression* filter_predicate() const override { return reader_->filter_predicate(); }
  OperatorDescription describe() const override { return reader_->describe(); }

 protected:
  Schema output_schema() const override { return reader_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return reader_->column_types(); }

 private:
  OperatorPtr reader_;
  // In the order the writes run: depth first, inputs in order.
  std::vector<const WriteReplayOperator*> writers_;
};

// Puts the settling of writes in place on the plan rooted in `root` (see
// above); a plan without writers is left as it is. Once per plan: a plan
// prepared already is not wrapped again.
void prepare_writes(OperatorPtr& root);

}  // namespace tavrisk::executor
