// ExpandOperator: one single-length relationship of a MATCH pattern whose near
// end is bound. For every input row it walks the source node's adjacency in
// the pattern's direction over the pattern's types and emits one row per
// relationship whose far end passes the target tests (a node already bound
// for the target, relationship uniqueness within the path pattern, the
// planner's candidate set, target labels and literal property values).
//
// The plan node is immutable; one execution's state holds the input chunk,
// the input row being expanded and the relationships kept for it (in a
// buffer reused from row to row). Output rows repeat their input row's
// columns by index and take the far end as an id. Pulled by one thread; the
// store is borrowed read-only per call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/model/property.h"
#include "graph/store.h"
#include "query/executor/eval/edge_types.h"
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
  // The far end must equal this variable's value, which a filter above the
  // hop tests: where the value is a node, the hop walks to that node alone;
  // any other value leaves every far end to the filter, which decides (and
  // reports) what the equality does with it.
  ExpandOperator& with_target_equal_var(std::string var);
  // The far end must carry one of the labels (any of them, as a node pattern reads them).
  ExpandOperator& set_target_labels(std::vector<graph::Label> labels);
  // Each output row extends this named path by the hop.
  ExpandOperator& set_path_var(std::optional<std::string> var);
  // Only these far ends qualify.
  ExpandOperator& set_target_candidates(std::optional<graph::NodeIdSet> candidates);
  // Test and extend the row's matched relationships (a path pattern with
  // more than one relationship); `reset` starts the list afresh at this hop.
  ExpandOperator& set_track_edges(bool track, bool reset);

  const std::optional<Name>& edge_var() const { return edge_var_; }
  bool tracks_edges() const { return track_edges_; }
  bool resets_edges() const { return reset_edges_; }

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;


 protected:
  Schema output_schema() const override {
    return extend_schema(input_->schema(), {&target_var_, edge_var_ ? &*edge_var_ : nullptr, path_var_ ? &*path_var_ : nullptr});
  }
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct Hop {
    EdgeId edge;
    NodeId source;  // the relationship's own source
    NodeId target;  // and target
    std::uint16_t type_code;
  };
  struct State;

  // Fills the state's buffer with the hops of input row `row`.
  std::expected<void, ExecutionError> load_edges(State& st, std::size_t row, const GraphStore& store) const;
  // Writes the buffered hops [from, from + n) as output rows [at, at + n).
  void emit(State& st, std::size_t from, std::size_t n, Chunk& out, std::size_t at, const GraphStore& store) const;
  // Starts loading the adjacency of the input row `ahead` rows on.
  void prefetch(const State& st, std::size_t position, const GraphStore& store) const;

  OperatorPtr input_;
  Name source_var_;
  Name target_var_;
  std::optional<Name> edge_var_;
  std::vector<std::string> edge_types_;
  query::Direction direction_;
  std::vector<graph::Label> target_labels_;
  std::vector<std::pair<std::string, graph::PropertyValue>> target_props_;
  std::optional<Name> target_bound_var_;
  bool pin_nodes_only_ = false;  // with_target_equal_var
  std::optional<Name> path_var_;
  std::optional<graph::NodeIdSet> target_candidates_;
  bool track_edges_ = false;
  bool reset_edges_ = false;

  static constexpr std::size_t kLookahead = 16;
};

}  // namespace tavrisk::executor
