/*
 * Answers a relationship count from the store's counters within one pull, then uses the flag in
 * the run state to end the stream at the next.
 */
#include "query/executor/count/edge_count.h"

#include "graph/store.h"

namespace tavrisk::executor {

namespace {
struct DoneState : OperatorState {
  bool done = false;
};
}  // namespace

EdgeCountOperator::EdgeCountOperator(std::string alias, std::optional<std::string> edge_type)
    : alias_(std::move(alias)), edge_type_(std::move(edge_type)) {}

StatePtr EdgeCountOperator::make_state() const { return std::make_unique<DoneState>(); }

ExecResult<bool> EdgeCountOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<DoneState&>(state);
  out.clear();
  if (st.done) return false;
  st.done = true;
  std::uint64_t n = 0;
  // A type name for which the store has no code leaves n at 0, so the query still gets one row,
  // holding 0, and not an error or an empty result.
  if (!edge_type_) {
    n = ctx.store.edge_count();
  } else if (auto code = ctx.store.edge_type_code(*edge_type_)) {
    n = ctx.store.edge_count_for_type(*code);
  }
  out.reserve(1);
  out.column<ValueColumn>(0)[0] = Value(graph::PropertyValue::integer(static_cast<std::int64_t>(n)));
  out.set_size(1);
  return true;
}

OperatorDescription EdgeCountOperator::describe() const {
  std::string details = edge_type_ ? "type=" + *edge_type_ : std::string("all types");
  details += ", alias=" + alias_;
  return OperatorDescription{"EdgeCount", std::move(details), {}};
}

}  // namespace tavrisk::executor
