// RelationshipUniquenessOperator: one relationship is matched at most once
// by the paths of one MATCH clause. The expansions of a path already keep
// its own relationships apart; this operator, over the combination of the
// clause's paths, drops every row in which two different paths bound the
// same relationship. Each path is given by the variables that hold its
// relationships: single relationships, or the lists of variable-length
// hops. Nulls (and unbound names) take no part.
//
// Owned by its plan and pulled by one thread; its scratch list is reused
// from row to row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class RelationshipUniquenessOperator : public PhysicalOperator {
 public:
  // `paths[i]` names the relationship variables of path i.
  RelationshipUniquenessOperator(OperatorPtr input, const std::vector<std::vector<std::string>>& paths);

  // Whether no relationship of the row is bound by two different paths.
  bool unique(const Record& row);

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  void reset() override { input_->reset(); }
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }

 private:
  OperatorPtr input_;
  // Each relationship variable with the index of its path.
  std::vector<std::pair<Name, std::size_t>> names_;
  // (relationship id, path index) of the row being tested.
  std::vector<std::pair<std::uint64_t, std::size_t>> seen_;
};

}  // namespace tavrisk::executor
