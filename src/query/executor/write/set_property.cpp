/*
 * Runs SET assignments over its input's rows: pull compiles the items once, then has
 * write_each_row apply them through a callback, while a read-only run returns before touching the
 * mutable store.
 */
#include "query/executor/write/set_property.h"

#include <utility>

namespace tavrisk::executor {

SetPropertyOperator::SetPropertyOperator(OperatorPtr input, std::vector<SetAssignment> assignments)
    : input_(std::move(input)), items_(std::move(assignments), {}) {}

ExecResult<bool> SetPropertyOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<WriterState&>(state);
  if (!ctx.can_write()) return pass_input_through(ctx, *input_, st, out);
  GraphStore& store = *ctx.mutable_store;
  items_.compile(input_->schema(), &store);
  // Shared by the rows' apply calls, each of which clears it first, so its buffer is reused.
  std::vector<PropertyValue> values;
  return write_each_row(
      ctx, *input_, st, out,
      [&](const RowRef& row, Chunk&, std::size_t) { return items_.apply(store, ctx.tenant, row, values); },
      [] { return ExecResult<void>(); });
}

OperatorDescription SetPropertyOperator::describe() const {
  OperatorDescription d{"SetProperty", items_.describe(), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
