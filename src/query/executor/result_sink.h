// ResultSink: where an executor hands a query's result rows as it pulls them
// from the plan's root, so a client builds its own result form straight from
// the root's chunks (no Record per row on the way out). RecordSink gathers
// them as a RecordBatch.
//
// Ownership: the caller owns the sink and keeps it for the executor call; the
// rows handed in are borrowed for the call that hands them. One thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/project/project.h"
#include "query/executor/record/chunk.h"
#include "query/executor/record/record.h"
#include "query/executor/record/schema.h"

namespace tavrisk::executor {

class ResultSink {
 public:
  virtual ~ResultSink() = default;

  // The result's column names, before any of its rows.
  virtual void begin(const std::vector<std::string>& columns) = 0;
  // A hint, given at most once, before the rows of the first append: the
  // result has this many rows in all. By default let be.
  virtual void expect_rows(std::size_t rows) { (void)rows; }
  // Rows [from, to) of the chunk's selection, whose slots `schema` names;
  // result column i is the chunk's column slots[i], or null where that is
  // kNoSlot. False stops the query (the sink keeps its own reason).
  virtual bool append(const Chunk& chunk, const Schema& schema, std::span<const Slot> slots, std::size_t from,
                      std::size_t to) = 0;
  // Rows that come as records (operators that hand rows, UNION and EXPLAIN
  // results): result column i is the value bound to the column's name.
  virtual bool append(std::vector<Record>&& rows) = 0;
};

// Gathers the rows as records binding every name of their schema.
class RecordSink final : public ResultSink {
 public:
  RecordSink() = default;
  // With the store of a read, a node or relationship a row holds as a
  // reference (an id column's cell, or a reference a projection passed on)
  // is bound as a copy of it, as a projection of it reads (the store does
  // not change while a read runs, so copying here reads what copying there
  // would).
  explicit RecordSink(const graph::GraphStore* store) : store_(store) {}

  void begin(const std::vector<std::string>& columns) override { batch_.columns = columns; }
  bool append(const Chunk& chunk, const Schema& schema, std::span<const Slot>, std::size_t from,
              std::size_t to) override {
    // Grown by push_back's doubling: an exact reserve per slice would move
    // every record already gathered on every slice.
    for (std::size_t i = from; i < to; ++i) {
      batch_.records.push_back(RowRef(chunk, chunk.selection().row(i), schema).to_record());
      if (store_ != nullptr) copy_references(batch_.records.back());
    }
    return true;
  }
  bool append(std::vector<Record>&& rows) override {
    if (batch_.records.empty()) {
      batch_.records = std::move(rows);
    } else {
      batch_.records.insert(batch_.records.end(), std::make_move_iterator(rows.begin()),
                            std::make_move_iterator(rows.end()));
    }
    return true;
  }
  RecordBatch take() { return std::move(batch_); }

 private:
  // Each binding that is a reference becomes a copy of what it names; one
  // the store no longer holds stays a reference.
  void copy_references(Record& record) const {
    for (Binding& b : record.bindings) {
      if (!b.value.is(Value::Kind::NodeRef) && !b.value.is(Value::Kind::EdgeRef)) continue;
      if (auto copy = ProjectOperator::materialize(b.value, *store_)) b.value = std::move(*copy);
    }
  }

  RecordBatch batch_;
  const graph::GraphStore* store_ = nullptr;
};

// Counts the rows and keeps none (PROFILE's runs).
class CountingSink final : public ResultSink {
 public:
  void begin(const std::vector<std::string>&) override {}
  bool append(const Chunk&, const Schema&, std::span<const Slot>, std::size_t from, std::size_t to) override {
    rows_ += to - from;
    return true;
  }
  bool append(std::vector<Record>&& rows) override {
    rows_ += rows.size();
    return true;
  }
  std::size_t rows() const noexcept { return rows_; }

 private:
  std::size_t rows_ = 0;
};

}  // namespace tavrisk::executor
