/*
 * Moves rows between the column form of a chunk and the record form, and copies cells and whole
 * rows from chunk to chunk. chunk_value and put_value convert single cells; the copying functions
 * bypass them where both columns have the same type, so node ids are not turned into Values and
 * back. Row arguments are physical positions; append_records alone goes through the selection. A
 * row's used relationships sit beside its columns, so the whole-row functions carry them
 * separately, while copy_cell leaves them behind.
 */
#include "query/executor/record/chunk.h"

namespace tavrisk::executor {

std::vector<ColumnType> value_columns(std::size_t width) { return std::vector<ColumnType>(width, ColumnType::Value); }

// Dispatches on the column's type, because each typed column keeps its validity apart from its
// data: col[row] is read only after valid(row) holds. A Value column needs no such check, as its
// cell can itself be Null.
Value chunk_value(const Chunk& chunk, std::size_t column, std::size_t row) {
  switch (chunk.type(column)) {
    case ColumnType::NodeId: {
      const NodeColumn& col = chunk.column<NodeColumn>(column);
      return col.valid(row) ? Value::node_ref(col[row]) : Value();
    }
    case ColumnType::Value:
      return chunk.column<ValueColumn>(column)[row];
    case ColumnType::Int64: {
      const auto& col = chunk.column<runtime::Int64Vector>(column);
      return col.valid(row) ? Value(PropertyValue::integer(col[row])) : Value();
    }
    case ColumnType::Double: {
      const auto& col = chunk.column<runtime::DoubleVector>(column);
      return col.valid(row) ? Value(PropertyValue::floating(col[row])) : Value();
    }
    case ColumnType::Bool: {
      const auto& col = chunk.column<runtime::BoolVector>(column);
      return col.valid(row) ? Value(PropertyValue::boolean(col[row] != 0)) : Value();
    }
    case ColumnType::EdgeId:
      break;
  }
  // Relationship variables travel as Values; no plan makes an id column of them.
  TAVRISK_ASSERT(false);
  return Value();
}

void put_value(Chunk& chunk, std::size_t column, std::size_t row, Value value) {
  TAVRISK_ASSERT(chunk.type(column) == ColumnType::Value || chunk.type(column) == ColumnType::NodeId);
  if (chunk.type(column) == ColumnType::Value) {
    chunk.column<ValueColumn>(column)[row] = std::move(value);
    return;
  }
  NodeColumn& col = chunk.column<NodeColumn>(column);
  // Both tests must hold: a value that yields an id without being a node reference is stored as
  // null, since the column keeps the id alone and chunk_value would read it back as a plain
  // reference.
  if (const std::optional<NodeId> id = value.node_id(); id && value.as_node_ref()) {
    col.set(row, *id);
  } else {
    col.set_null(row);
  }
}

void copy_cell(const Chunk& from, std::size_t from_column, std::size_t from_row, Chunk& to, std::size_t to_column,
               std::size_t to_row) {
  TAVRISK_ASSERT(from.type(from_column) == to.type(to_column));
  if (from.type(from_column) == ColumnType::NodeId) {
    const NodeColumn& src = from.column<NodeColumn>(from_column);
    NodeColumn& dst = to.column<NodeColumn>(to_column);
    if (src.valid(from_row)) {
      dst.set(to_row, src[from_row]);
    } else {
      dst.set_null(to_row);
    }
    return;
  }
  // Any type other than NodeId is taken for a Value column here, so callers must pass only those
  // two kinds.
  to.column<ValueColumn>(to_column)[to_row] = from.column<ValueColumn>(from_column)[from_row];
}

void repeat_row(const Chunk& from, std::size_t row, std::size_t width, Chunk& to, std::size_t at, std::size_t n) {
  TAVRISK_ASSERT(width <= from.column_count() && width <= to.column_count());
  for (std::size_t c = 0; c < width; ++c) {
    if (from.type(c) != to.type(c)) {
      // The Value is built once and then written n times. An id becomes a node reference in a
      // Value column; going the other way, anything but a node reference becomes null.
      const Value v = chunk_value(from, c, row);
      for (std::size_t k = 0; k < n; ++k) put_value(to, c, at + k, v);
    } else if (from.type(c) == ColumnType::NodeId) {
      const NodeColumn& src = from.column<NodeColumn>(c);
      NodeColumn& dst = to.column<NodeColumn>(c);
      if (src.valid(row)) {
        const NodeId id = src[row];
        for (std::size_t k = 0; k < n; ++k) dst.set(at + k, id);
      } else {
        for (std::size_t k = 0; k < n; ++k) dst.set_null(at + k);
      }
    } else {
      const Value& v = from.column<ValueColumn>(c)[row];
      ValueColumn& dst = to.column<ValueColumn>(c);
      for (std::size_t k = 0; k < n; ++k) dst[at + k] = v;
    }
  }
  const std::span<const std::uint64_t> used = from.matched_of(row);
  if (used.empty()) {
    // Rows written before into this chunk (a refill) may have left lists here.
    for (std::size_t k = at; k < at + n && k < to.matched.size(); ++k) to.matched[k].clear();
    return;
  }
  // Grows only, so lists of rows past the range survive. With at = 4 and n = 3 the size becomes at
  // least 7, and any rows below 4 that had no list get an empty one.
  if (to.matched.size() < at + n) to.matched.resize(at + n);
  for (std::size_t k = 0; k < n; ++k) to.matched[at + k].assign(used.begin(), used.end());
}

void append_records(const Chunk& chunk, const Schema& schema, std::vector<Record>& out) {
  const std::size_t n = chunk.selection().count(chunk.size());
  const std::size_t width = std::min(schema.size(), chunk.column_count());
  // No reserve(size + n): callers append chunk after chunk, and an exact
  // reserve each time would move every row already held on every call.
  for (std::size_t i = 0; i < n; ++i) {
    // Maps the i-th surviving row to its physical position: with rows 2 and 5 selected, i = 1
    // gives r = 5. Cells and relationships are both indexed by r, not i.
    const std::size_t r = chunk.selection().row(i);
    Record& row = out.emplace_back();
    row.bindings.reserve(width);
    for (std::size_t c = 0; c < width; ++c) row.bindings.push_back(Binding{schema.name(static_cast<Slot>(c)), chunk_value(chunk, c, r)});
    if (r < chunk.matched.size()) row.matched_edges = chunk.matched[r];
  }
}

void append_record(Record&& row, const Schema& schema, Chunk& chunk) {
  const std::size_t at = chunk.size();
  chunk.reserve(at + 1);
  const std::size_t width = std::min(schema.size(), chunk.column_count());
  for (std::size_t c = 0; c < width; ++c) {
    Value* v = nullptr;
    // Tries the binding at the slot's own position first, which avoids a search by name for each
    // column when the record is in schema order.
    if (c < row.bindings.size() && row.bindings[c].name.same_block(schema.name(static_cast<Slot>(c)))) {
      v = &row.bindings[c].value;
    } else {
      v = row.get_mut(schema.name(static_cast<Slot>(c)).view());
    }
    put_value(chunk, c, at, v ? std::move(*v) : Value());
  }
  if (!row.matched_edges.empty()) {
    // Rows appended earlier without relationships get empty lists here: if row 3 is the first to
    // carry some, the size goes from 0 to 4.
    chunk.matched.resize(at + 1);
    chunk.matched[at] = std::move(row.matched_edges);
  }
  // The size is raised last; until then the cells lie in reserved room past the chunk's end.
  chunk.set_size(at + 1);
}

Record RowRef::to_record() const {
  if (record_) return *record_;
  if (!chunk_) {
    // A framed row is built from the outside in: the recursion runs down to a record or chunk row,
    // then each frame binds its own names on the way back.
    Record out = outer_->to_record();
    for (Slot i = 0; i < count_; ++i) out.bind(names_[i], locals_[i]);
    return out;
  }
  Record out;
  const std::size_t width = std::min(schema_->size(), chunk_->column_count());
  out.bindings.reserve(width);
  for (std::size_t c = 0; c < width; ++c) out.bindings.push_back(Binding{schema_->name(static_cast<Slot>(c)), chunk_value(*chunk_, c, row_)});
  if (row_ < chunk_->matched.size()) out.matched_edges = chunk_->matched[row_];
  return out;
}

}  // namespace tavrisk::executor
