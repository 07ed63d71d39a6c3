// Chunk: the executor's batch of rows as columns, one column per slot of the
// producing operator's schema; and RowRef, one row as the evaluators read it,
// whether it sits in a chunk or in a Record.
//
// A node variable the plan knows to hold a node (a scan's or an expansion's
// target) lives in a plain id column; every other slot in a column of Values.
// The selection vector names the rows still alive, so a filter drops rows
// without moving any.
//
// Ownership: a chunk owns its columns; an operator's run state keeps the
// chunks it fills and refills them on every pull. A RowRef borrows its chunk
// or record for one evaluation. No lock: a chunk belongs to one pull on one
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "query/executor/record/record.h"
#include "query/executor/record/schema.h"
#include "query/executor/record/value.h"
#include "query/runtime/data_chunk.h"

namespace tavrisk::executor {

using runtime::ColumnType;
using runtime::kChunkCapacity;
using runtime::SelectionVector;

// Per row, the relationships a path pattern has used so far. The rows'
// lists keep their buffers when the chunk is cleared: an operator refills
// its chunk on every pull, and its rows' lists are then refilled without
// allocating.
class MatchedRows {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  void clear() noexcept { size_ = 0; }
  // Rows past the old size start empty.
  void resize(std::size_t n) {
    if (n > rows_.size()) rows_.resize(n);
    for (std::size_t i = size_; i < n; ++i) rows_[i].clear();
    size_ = n;
  }
  std::vector<std::uint64_t>& operator[](std::size_t row) noexcept { return rows_[row]; }
  const std::vector<std::uint64_t>& operator[](std::size_t row) const noexcept { return rows_[row]; }
  void swap(MatchedRows& other) noexcept {
    rows_.swap(other.rows_);
    std::swap(size_, other.size_);
  }

 private:
  std::vector<std::vector<std::uint64_t>> rows_;
  std::size_t size_ = 0;
};

// The rows of a path pattern being matched also carry the relationships the
// pattern has used so far (relationship uniqueness); most chunks carry none.
class Chunk : public runtime::DataChunk<Value> {
 public:
  using DataChunk::DataChunk;
  explicit Chunk(const std::vector<ColumnType>& types) : DataChunk(std::span<const ColumnType>(types)) {}

  // Empties the chunk for the next pull.
  void clear() {
    DataChunk::clear();
    matched.clear();
  }
  bool has_matched() const noexcept { return !matched.empty(); }
  // The relationships used by row `row` (empty when the chunk carries none).
  std::span<const std::uint64_t> matched_of(std::size_t row) const noexcept {
    return row < matched.size() ? std::span<const std::uint64_t>(matched[row]) : std::span<const std::uint64_t>();
  }

  // Row `row`'s relationships: `before` (the input row's, empty when the
  // pattern starts afresh) followed by `added`.
  void set_matched(std::size_t row, std::span<const std::uint64_t> before, std::span<const EdgeId> added) {
    if (matched.size() <= row) matched.resize(row + 1);
    std::vector<std::uint64_t>& used = matched[row];
    used.assign(before.begin(), before.end());
    for (EdgeId e : added) used.push_back(e.value);
  }

  // Per row, when any row of the chunk carries relationships; else empty.
  MatchedRows matched;
};
using ValueColumn = runtime::ValueVector<Value>;
using NodeColumn = runtime::NodeIdVector;

// The column types of a schema whose slots all hold Values.
std::vector<ColumnType> value_columns(std::size_t width);

// The value of a chunk cell (a reference for an id column; Null for a null
// cell).
Value chunk_value(const Chunk& chunk, std::size_t column, std::size_t row);

// Writes `value` into a cell: a node reference into an id column as its id,
// anything into a Value column.
void put_value(Chunk& chunk, std::size_t column, std::size_t row, Value value);

// Copies cell (from, from_row) into (to, to_row); the columns have one type.
void copy_cell(const Chunk& from, std::size_t from_column, std::size_t from_row, Chunk& to, std::size_t to_column,
               std::size_t to_row);

// Repeats row `row` of `from`'s first `width` columns, and the relationships
// the row has used, into rows [at, at + n) of `to` (room reserved by the
// caller): ids stay ids where both columns hold them, else cells go as Values.
void repeat_row(const Chunk& from, std::size_t row, std::size_t width, Chunk& to, std::size_t at, std::size_t n);

// The chunk's selected rows as records binding `schema`'s names in slot
// order, appended to `out`.
void append_records(const Chunk& chunk, const Schema& schema, std::vector<Record>& out);

// Appends `row` (a record binding the names of `schema`, found by slot when
// the record follows the schema, else by name) as the chunk's next row; a
// name the record lacks is Null.
void append_record(Record&& row, const Schema& schema, Chunk& chunk);

class RowRef {
 public:
  RowRef(const Record& record) noexcept : record_(&record) {}  // NOLINT: rows of every kind read alike
  // Every slot of `schema` has its column in `chunk` (which may hold more).
  RowRef(const Chunk& chunk, std::size_t row, const Schema& schema) noexcept
      : chunk_(&chunk), schema_(&schema), row_(row) {
    TAVRISK_ASSERT(schema.size() <= chunk.column_count());
  }
  // A row seen through a frame of names of its own (a comprehension's
  // variable, a pattern's variables): slots [base, base + locals) read
  // `locals`, every other slot reads `outer`. Expressions under the frame
  // are compiled with those slots (bound.h), so binding an element is one
  // store into `locals`, not a copied row. Borrows all three.
  RowRef(const RowRef& outer, Slot base, std::span<const Value> locals, std::span<const Name> names) noexcept
      : outer_(&outer), locals_(locals.data()), names_(names.data()), base_(base),
        count_(static_cast<Slot>(locals.size())) {}

  bool in_chunk() const noexcept { return chunk_ != nullptr; }
  const Record* record() const noexcept { return record_; }

  // The value of slot `slot` (named `name`), or nullptr when the row does
  // not bind it. A cell of an id column is built into `scratch` and the
  // result points there, so it lives as long as `scratch`.
  const Value* get(Slot slot, const Name& name, Value& scratch) const noexcept {
    if (record_) return from_record(slot, name);
    if (!chunk_) return slot - base_ < count_ ? &locals_[slot - base_] : outer_->get(slot, name, scratch);
    if (slot >= chunk_->column_count()) return nullptr;
    if (chunk_->type(slot) == ColumnType::Value) return &chunk_->column<ValueColumn>(slot)[row_];
    scratch = chunk_value(*chunk_, slot, row_);
    return &scratch;
  }
  // The node id of slot `slot` when it sits in an id column and is not
  // null: the fast route of property reads.
  std::optional<NodeId> node_id(Slot slot) const noexcept {
    if (!chunk_) {
      if (outer_ && slot - base_ >= count_) return outer_->node_id(slot);
      return std::nullopt;
    }
    if (slot >= chunk_->column_count() || chunk_->type(slot) != ColumnType::NodeId) return std::nullopt;
    const NodeColumn& col = chunk_->column<NodeColumn>(slot);
    if (!col.valid(row_)) return std::nullopt;
    return col[row_];
  }
  // The row as a record (a copy for a chunk row): for the evaluations that
  // bind names of their own (comprehensions, subqueries).
  Record to_record() const;

 private:
  const Value* from_record(Slot slot, const Name& name) const noexcept {
    if (slot < record_->bindings.size()) {
      const Binding& b = record_->bindings[slot];
      if (b.name.same_block(name) || same_text(b.name.view(), name.view())) return &b.value;
    }
    // Rows whose bindings the schema does not describe (built outside a plan).
    return record_->get(name.view());
  }

  const Record* record_ = nullptr;
  const Chunk* chunk_ = nullptr;
  const Schema* schema_ = nullptr;
  std::size_t row_ = 0;
  // A framed row (neither record nor chunk).
  const RowRef* outer_ = nullptr;
  const Value* locals_ = nullptr;
  const Name* names_ = nullptr;
  Slot base_ = 0;
  Slot count_ = 0;
};

}  // namespace tavrisk::executor
