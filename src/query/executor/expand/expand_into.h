// ExpandIntoOperator: a relationship whose two ends are both bound already
// (the closing edge of a triangle). A row passes when a relationship of the
// type leads from the source's node to the target's node, with the
// relationship variable bound to the first one found; otherwise it is
// dropped. A row whose end is null (from an optional match) is dropped too.
//
// Owned by its plan and pulled by one thread; no state besides its input's.
#pragma once

#include <optional>
#include <string>

#include "query/executor/expand/edge_types.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class ExpandIntoOperator : public PhysicalOperator {
 public:
  ExpandIntoOperator(OperatorPtr input, std::string source_var, std::string target_var,
                     std::optional<std::string> edge_type, std::optional<std::string> edge_var);

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  void reset() override { input_->reset(); }
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;


 protected:
  Schema output_schema() const override { return extend_schema(input_->schema(), {edge_var_ ? &*edge_var_ : nullptr}); }

 private:
  OperatorPtr input_;
  std::string source_var_;
  std::string target_var_;
  std::optional<std::string> edge_type_;
  std::optional<Name> edge_var_;
  TypeNameCache type_names_;
  DeadlineTicker ticker_;
};

}  // namespace tavrisk::executor
