// DistinctOperator: RETURN DISTINCT. Passes the first row of every group of
// equal rows as the rows stream through; two rows are equal when their
// bindings, taken in name order, have equal names and equal values (the
// matched-relationship list does not count).
//
// Owned by its plan and pulled by one thread. The set of rows seen grows with
// every new distinct row until `reset`.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <vector>

#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class DistinctOperator : public PhysicalOperator {
 public:
  explicit DistinctOperator(OperatorPtr input);
  // The set's comparator points at this operator's key storage.
  DistinctOperator(const DistinctOperator&) = delete;
  DistinctOperator& operator=(const DistinctOperator&) = delete;

  RecordResult next(const GraphStore& store) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }

 private:
  // A stored key: the bindings sorted by name, kept as the span
  // [begin, begin + size) of `keys_`.
  struct Stored {
    std::size_t begin;
    std::size_t size;
    std::size_t hash;
  };
  // A row's key while it is looked up: pointers into the row, sorted by name.
  struct Probe {
    const std::vector<const Binding*>* sorted;
    std::size_t hash;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const Stored& s) const { return s.hash; }
    std::size_t operator()(const Probe& p) const { return p.hash; }
  };
  struct KeyEq {
    using is_transparent = void;
    const std::vector<Binding>* keys;
    bool operator()(const Stored& a, const Stored& b) const;
    bool operator()(const Probe& a, const Stored& b) const;
    bool operator()(const Stored& a, const Probe& b) const { return (*this)(b, a); }
  };

  // Whether the row is new; a new row's key is stored.
  bool admit(const Record& row);

  OperatorPtr input_;
  std::vector<Binding> keys_;
  absl::flat_hash_set<Stored, KeyHash, KeyEq> seen_;
  std::vector<const Binding*> scratch_;
  DeadlineTicker ticker_;
};

}  // namespace tavrisk::executor
