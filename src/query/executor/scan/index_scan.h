// IndexScanOperator: binds a variable to the nodes of one label whose
// property compares with a literal as the comparison says, read from the
// property index on (label, property). Given several labels (a node pattern
// matches any of its labels), it reads the index of each and hands up every
// node once, in ascending id order; it then needs all of those indexes.
//
// The ids are exactly those a filter `var.property <op> literal` would keep
// among the label's nodes: an equality finds every key the filter's equality
// accepts (1 and 1.0, an integer and the date-time of those milliseconds,
// 'true' and true), and a range walks only the keys of the kinds the literal
// can be ordered against, comparing numbers numerically; IN probes once per
// distinct item of a literal list and keeps the keys IN's equality accepts
// (1 and 1.0 alike; a null item finds nothing). A range may have a second
// end (`lo <= var.property < hi`): only keys both comparisons keep are read,
// exactly those the two filters would keep. So creating an index never
// changes a query's rows.
//
// The plan node is immutable; one execution's ids and position live in its
// state. Pulled by one thread. The index's read lock is held only while the
// ids are copied out.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/model/property.h"
#include "graph/model/types.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::index {
class IndexManager;
class PropertyIndex;
}  // namespace tavrisk::index

namespace tavrisk::executor {

class IndexScanOperator : public PhysicalOperator {
 public:
  IndexScanOperator(std::string var, graph::Label label, std::string property, query::BinaryOp comparison,
                    graph::PropertyValue value);
  IndexScanOperator(std::string var, std::vector<graph::Label> labels, std::string property,
                    query::BinaryOp comparison, graph::PropertyValue value);

  // Reads this registry instead of the store's own (for tests and tools
  // that keep an index outside a store).
  IndexScanOperator& with_index_registry(std::shared_ptr<index::IndexManager> registry);

  // The other end of a range: `key <op> value` must hold too (op one of
  // < <= > >=, the comparison's opposite direction).
  IndexScanOperator& with_other_end(query::BinaryOp op, graph::PropertyValue value);

  // One comparison of a key with a value.
  struct Bound {
    query::BinaryOp op;
    const graph::PropertyValue* value;
  };

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  OperatorDescription describe() const override;

  // The node ids under the keys of `index` that satisfy `key <op> value`, as
  // the filter's comparison decides it: keys in ascending index order, each
  // key's ids in set order.
  static std::vector<NodeId> lookup(const index::PropertyIndex& index, query::BinaryOp op,
                                    const graph::PropertyValue& value);
  // The same ids appended to `ids` (a caller looking up row after row keeps
  // one buffer).
  // Whether a range comparison `key <op> value` (op one of < <= > >=) keeps
  // the key, as the filter decides it.
  static bool keeps(const graph::PropertyValue& key, query::BinaryOp op, const graph::PropertyValue& value);
  // With `other`, a range comparison's other end, only the keys both keep:
  // the walk starts at one end and stops at the other.
  static void lookup_into(const index::PropertyIndex& index, query::BinaryOp op, const graph::PropertyValue& value,
                          std::vector<NodeId>& ids, std::optional<Bound> other = std::nullopt);

 protected:
  Schema output_schema() const override { return Schema({var_}); }
  std::vector<ColumnType> output_column_types() const override { return {ColumnType::NodeId}; }

 private:
  struct State;
  // Looks the ids up while the state holds none (an index created later is
  // found by a later pull).
  void initialize(State& state, const GraphStore& store) const;
  std::optional<Bound> other_end() const {
    if (!other_end_) return std::nullopt;
    return Bound{other_end_->first, &other_end_->second};
  }

  std::string var_text_;
  Name var_;
  std::vector<graph::Label> labels_;  // at least one
  std::string property_;
  graph::PropertyValue value_;
  query::BinaryOp comparison_;
  std::optional<std::pair<query::BinaryOp, graph::PropertyValue>> other_end_;
  std::shared_ptr<index::IndexManager> registry_;
};

}  // namespace tavrisk::executor
