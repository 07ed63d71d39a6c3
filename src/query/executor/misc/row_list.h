// RowListOperator: the base of every operator whose whole output is one list
// of rows computed in one go at its first pull (the schema statements, SHOW,
// the db.* procedures, the algorithm procedures). A subclass says only how
// to compute the rows, from the store read-only or with write access, and how
// it describes itself; the base keeps the list in the run state, hands it out
// in chunks, refuses read-only pulls of an operator that needs write access,
// and gives the rows their schema from the fixed column list.
//
// RowList: the computed rows, width values per row in one flat array in
// column order (no block per row); or, for the procedures with one row per
// node, two plain arrays (node ids, numbers) whose values are made only as
// the rows are handed out.
//
// Lifecycle: no rows until the first pull of a run, which computes them (a
// failure computes nothing, so the next pull tries again); then the rows are
// handed out, each moved out once. A new run computes them again from the
// store as it is then (a statement runs again).
//
// Owned by its plan and pulled by one thread; no lock of its own. The store
// is borrowed for one pull: the reading executor's shared lock or the
// mutating executor's exclusive lock guards it.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class RowList {
 public:
  explicit RowList(std::size_t width = 0) : width_(width) {}

  std::size_t width() const noexcept { return width_; }
  std::size_t size() const noexcept { return rows_; }
  bool empty() const noexcept { return rows_ == 0; }
  void reserve(std::size_t rows) { cells_.reserve(rows * width_); }

  // Appends one row: exactly width() values, in column order.
  template <class... V>
  void add(V&&... values) {
    assert(sizeof...(V) == width_);
    (cells_.emplace_back(std::forward<V>(values)), ...);
    ++rows_;
  }
  // Appends one row whose values are moved out of `values` (width() of them).
  void add_row(std::vector<Value>& values) {
    assert(values.size() == width_);
    for (Value& v : values) cells_.push_back(std::move(v));
    ++rows_;
  }

  // The rows of a list of width 2 that holds nothing yet become one per
  // entry: an existing node and a number (Integers from the bits of an
  // int64, Floats from a double's bits).
  enum class NumberKind : std::uint8_t { Integer, Float };
  void set_node_numbers(std::vector<graph::NodeId> nodes, std::vector<std::uint64_t> numbers, NumberKind kind) {
    assert(width_ == 2 && rows_ == 0 && nodes.size() == numbers.size());
    rows_ = nodes.size();
    node_ids_ = std::move(nodes);
    numbers_ = std::move(numbers);
    number_kind_ = kind;
  }
  // Whether the rows are held as node ids and numbers, readable through
  // node_id() and number() only; at() serves the other lists.
  bool holds_node_numbers() const noexcept { return !node_ids_.empty(); }
  graph::NodeId node_id(std::size_t row) const noexcept { return node_ids_[row]; }
  Value number(std::size_t row) const {
    const std::uint64_t bits = numbers_[row];
    if (number_kind_ == NumberKind::Integer) return Value(graph::PropertyValue::integer(static_cast<std::int64_t>(bits)));
    return Value(graph::PropertyValue::floating(std::bit_cast<double>(bits)));
  }

  Value& at(std::size_t row, std::size_t column) noexcept { return cells_[row * width_ + column]; }
  const Value& at(std::size_t row, std::size_t column) const noexcept { return cells_[row * width_ + column]; }

 private:
  std::size_t width_;
  std::size_t rows_ = 0;
  std::vector<Value> cells_;
  std::vector<graph::NodeId> node_ids_;
  std::vector<std::uint64_t> numbers_;
  NumberKind number_kind_ = NumberKind::Integer;
};

class RowListOperator : public PhysicalOperator {
 public:
  StatePtr make_state() const final;
  // Computes the rows at a run's first pull (with write access when the
  // context can write), then hands them out.
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const final;
  // Once computed, the rows not handed out yet.
  std::optional<std::size_t> rows_after(const OperatorState& state) const final;
  // Whether the operator needs write access (it has a read-only refusal).
  bool is_mutating() const override { return read_only_refusal_.has_value(); }
  OperatorDescription describe() const override { return OperatorDescription{name_, details_, {}}; }

  // The names each row binds, in column order.
  const std::vector<Name>& columns() const noexcept { return columns_; }

 protected:
  // `columns`: the names every row binds, in order (none for a statement that
  // hands up one empty row). `name` and `details`: the EXPLAIN line.
  // `read_only_refusal`: for an operator that needs write access, the fixed
  // text its read-only pulls fail with (a runtime error); the rows are then
  // computed only by compute_rows_mut.
  RowListOperator(std::vector<std::string> columns, std::string name, std::string details = {},
                  std::optional<std::string> read_only_refusal = std::nullopt);

  // The rows, computed from the store read-only. By default none. A
  // subclass may keep what it computed for later runs: it is called on the
  // query's thread, one run at a time.
  virtual ExecResult<RowList> compute_rows(const GraphStore& store);
  // The rows, computed with write access (the mutating pull). By default the
  // read-only computation.
  virtual ExecResult<RowList> compute_rows_mut(GraphStore& store, std::string_view tenant);

  // A list of this operator's width, to fill.
  RowList new_rows() const { return RowList(columns_.size()); }
  // One empty row: what a schema statement hands up.
  static RowList one_empty_row() {
    RowList rows(0);
    rows.add();
    return rows;
  }

  Schema output_schema() const override { return Schema(columns_); }

 private:
  std::vector<Name> columns_;
  std::string name_;
  std::string details_;
  std::optional<std::string> read_only_refusal_;
};

}  // namespace tavrisk::executor
