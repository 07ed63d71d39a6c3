// ExpandOperator: one single-length relationship of a MATCH pattern whose near
// end is bound. For every input row it walks the source node's adjacency in
// the pattern's direction over the pattern's types and emits one row per
// relationship whose far end passes the target tests (a node already bound
// for the target, relationship uniqueness within the path pattern, the
// planner's candidate set, target labels and literal property values).
//
// Owned by its plan and pulled by one thread; the store is borrowed
// read-only per call. Between pulls it holds one input row and the
// relationships kept for it, in a buffer reused from row to row.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/property.h"
#include "graph/store.h"
#include "query/executor/expand/edge_types.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class ExpandOperator : public PhysicalOperator {
 public:
  ExpandOperator(OperatorPtr input, std::string source_var, std::string target_var,
                 std::optional<std::string> edge_var, std::vector<std::string> edge_types,
                 query::Direction direction);

  // The far end must hold each property (its own property map) with an equal value.
  ExpandOperator& with_target_props(std::vector<std::pair<std::string, graph::PropertyValue>> props);
  // When this variable holds a node, only that node can be the far end; when
  // it holds null (or anything but a node), no far end matches.
  ExpandOperator& with_target_bound_var(std::string var);
  // The far end must carry every label.
  ExpandOperator& set_target_labels(std::vector<graph::Label> labels);
  // Each output row extends this named path by the hop.
  ExpandOperator& set_path_var(std::optional<std::string> var);
  // Only these far ends qualify.
  ExpandOperator& set_target_candidates(std::optional<graph::NodeIdSet> candidates);
  // Test and extend the row's matched relationships (a path pattern with
  // more than one relationship); `reset` starts the list afresh at this hop.
  ExpandOperator& set_track_edges(bool track, bool reset);

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;


 protected:
  Schema output_schema() const override {
    return extend_schema(input_->schema(), {&target_var_, edge_var_ ? &*edge_var_ : nullptr, path_var_ ? &*path_var_ : nullptr});
  }

 private:
  struct Hop {
    EdgeId edge;
    NodeId source;  // the relationship's own source
    NodeId target;  // and target
    std::uint16_t type_code;
  };

  // Refills the buffer for `current_` (which holds the input row).
  std::expected<void, ExecutionError> load_edges(const GraphStore& store);
  // The output row for the buffered hop at buffer_pos_.
  Record build_row(const GraphStore& store);
  // Pulls input rows until one has buffered hops; false at the input's end.
  ExecResult<bool> refill(const GraphStore& store);
  // Reads up to kLookahead input rows ahead (row by row, keeping an input
  // error in its place) and starts loading their adjacency lists into the
  // cache, so the walks do not wait on memory one node at a time.
  void read_ahead(const GraphStore& store);
  // Where each variable this hop binds already sits in the current row
  // (kAbsent when it does not), so output rows are bound without searching.
  void locate_outputs();
  static void put(Record& row, std::size_t slot, const Name& name, Value value);

  OperatorPtr input_;
  Name source_var_;
  Name target_var_;
  std::optional<Name> edge_var_;
  std::vector<std::string> edge_types_;
  query::Direction direction_;
  std::vector<graph::Label> target_labels_;
  std::vector<std::pair<std::string, graph::PropertyValue>> target_props_;
  std::optional<Name> target_bound_var_;
  std::optional<Name> path_var_;
  std::optional<graph::NodeIdSet> target_candidates_;
  bool track_edges_ = false;
  bool reset_edges_ = false;

  TypeCodeCache type_codes_;
  TypeNameCache type_names_;
  std::optional<Record> current_;
  NodeId source_id_;
  std::vector<Hop> buffer_;
  std::size_t buffer_pos_ = 0;
  // Label sets of the current row's target labels, reused between rows.
  std::vector<const graph::LabelMembers*> label_sets_;

  static constexpr std::size_t kLookahead = 16;
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  std::vector<Record> ahead_;
  std::size_t ahead_pos_ = 0;
  std::optional<ExecutionError> ahead_error_;
  bool input_done_ = false;
  // Input rows whose relationships all fail the tests hand nothing up; the
  // deadline is consulted per input row and relationship looked at.
  DeadlineTicker ticker_;
  std::size_t examined_ = 0;  // adjacency entries the last load looked at
  std::size_t target_slot_ = kAbsent;
  std::size_t edge_slot_ = kAbsent;
  std::size_t path_slot_ = kAbsent;
};

}  // namespace tavrisk::executor
