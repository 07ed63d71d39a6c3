/*
 * The first pull copies the non-zero count of each relationship type into the run state; that pull
 * and the later ones hand the copy out a chunk at a time by moving a cursor. Rows come in the
 * order of the type codes.
 */
#include "query/executor/count/edge_type_count.h"

#include <utility>
#include <vector>

#include "graph/store.h"

namespace tavrisk::executor {

namespace {
struct State : OperatorState {
  std::vector<std::pair<std::uint16_t, std::uint64_t>> rows;  // (type code, count)
  std::size_t position = 0;
  bool materialized = false;
};
}  // namespace

EdgeTypeCountOperator::EdgeTypeCountOperator(std::string type_alias, std::string count_alias)
    : type_alias_(std::move(type_alias)), count_alias_(std::move(count_alias)) {}

StatePtr EdgeTypeCountOperator::make_state() const { return std::make_unique<State>(); }

ExecResult<bool> EdgeTypeCountOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  const GraphStore& store = ctx.store;
  if (!st.materialized) {
    // The flag marks the reading as done, not a filled rows vector: with no live relationships
    // rows stays empty, and a test on it would go through the types again.
    st.materialized = true;
    const auto& names = store.edge_type_names();
    for (std::size_t code = 0; code < names.size(); ++code) {
      const std::uint64_t n = store.edge_count_for_type(static_cast<std::uint16_t>(code));
      if (n > 0) st.rows.emplace_back(static_cast<std::uint16_t>(code), n);
    }
  }
  // The cursor moves by n at most, so it stays within rows.size() and the unsigned subtraction
  // cannot wrap; 0 rows left ends the stream.
  const std::size_t n = std::min(kChunkCapacity, st.rows.size() - st.position);
  if (n == 0) return false;
  out.reserve(n);
  auto& types = out.column<ValueColumn>(0);
  auto& counts = out.column<ValueColumn>(1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [code, count] = st.rows[st.position + i];
    types[i] = Value(graph::PropertyValue::string(store.edge_type_names()[code]));
    counts[i] = Value(graph::PropertyValue::integer(static_cast<std::int64_t>(count)));
  }
  st.position += n;
  out.set_size(n);
  return true;
}

OperatorDescription EdgeTypeCountOperator::describe() const {
  return OperatorDescription{"EdgeTypeCount", "type_alias=" + type_alias_ + ", count_alias=" + count_alias_, {}};
}

}  // namespace tavrisk::executor
