#include "query/executor/misc/row_list.h"

#include <algorithm>

namespace tavrisk::executor {

RowListOperator::RowListOperator(std::vector<std::string> columns, std::string name, std::string details,
                                 std::optional<std::string> read_only_refusal)
    : name_(std::move(name)), details_(std::move(details)), read_only_refusal_(std::move(read_only_refusal)) {
  columns_.reserve(columns.size());
  for (std::string& c : columns) columns_.emplace_back(c);
}

ExecResult<RowList> RowListOperator::compute_rows(const GraphStore&) { return new_rows(); }

ExecResult<RowList> RowListOperator::compute_rows_mut(GraphStore& store, std::string_view) {
  return compute_rows(static_cast<const GraphStore&>(store));
}

namespace {

struct RowListState : OperatorState {
  std::optional<RowList> rows;
  std::size_t position = 0;  // the row handed out next
};

}  // namespace

StatePtr RowListOperator::make_state() const { return std::make_unique<RowListState>(); }

std::optional<std::size_t> RowListOperator::rows_after(const OperatorState& state) const {
  const auto& st = static_cast<const RowListState&>(state);
  if (!st.rows) return std::nullopt;
  return st.rows->size() - std::min(st.position, st.rows->size());
}

ExecResult<bool> RowListOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<RowListState&>(state);
  out.clear();
  if (!st.rows) {
    if (!ctx.can_write() && read_only_refusal_) return std::unexpected(ExecutionError::runtime(*read_only_refusal_));
    // Subclasses compute their rows as they always have, keeping what they
    // cache in themselves.
    auto* self = const_cast<RowListOperator*>(this);
    auto rows = ctx.can_write() ? self->compute_rows_mut(*ctx.mutable_store, ctx.tenant) : self->compute_rows(ctx.store);
    if (!rows) return std::unexpected(std::move(rows.error()));
    st.rows = std::move(*rows);
  }
  RowList& rows = *st.rows;
  const std::size_t room = ctx.take_one_row() ? 1 : kChunkCapacity;
  const std::size_t n = std::min(room, rows.size() - std::min(st.position, rows.size()));
  if (n == 0) return false;
  out.reserve(n);
  const std::vector<ColumnType>& types = column_types();
  if (rows.holds_node_numbers()) {
    // A node-row procedure's rows: ids straight into the id column, the
    // numbers made into values in their cells.
    NodeColumn& ids = out.column<NodeColumn>(0);
    ids.validity().set_first_valid(n);
    for (std::size_t i = 0; i < n; ++i) ids.data()[i] = rows.node_id(st.position + i);
    ValueColumn& numbers = out.column<ValueColumn>(1);
    for (std::size_t i = 0; i < n; ++i) numbers[i] = rows.number(st.position + i);
    st.position += n;
    out.set_size(n);
    return true;
  }
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c < types.size() && types[c] == ColumnType::NodeId) {
      // Node references go up as ids, so a projection passes them on and the
      // client reads each node from the store once; any other value is null.
      NodeColumn& ids = out.column<NodeColumn>(c);
      ids.validity().set_first_valid(n);
      for (std::size_t i = 0; i < n; ++i) {
        if (const NodeRef* ref = rows.at(st.position + i, c).as_node_ref()) {
          ids.data()[i] = ref->id;
        } else {
          ids.validity().set_null(i);
        }
      }
      continue;
    }
    ValueColumn& column = out.column<ValueColumn>(c);
    for (std::size_t i = 0; i < n; ++i) column[i] = std::move(rows.at(st.position + i, c));
  }
  st.position += n;
  out.set_size(n);
  return true;
}

}  // namespace tavrisk::executor
