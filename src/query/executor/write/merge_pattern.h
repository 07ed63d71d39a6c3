// The find-or-create at the heart of MERGE: a pattern of nodes and
// relationships is looked for in the store as MATCH of the same pattern
// would find it, save for equality, and created whole when it is not there.
//
// Matching: a node pattern matches a node carrying any of its labels (any
// node when it has none) whose properties equal the pattern's as values of
// the same kind (Integer 1 is not Float 1.0, 'true' is not true; null equals
// nothing), so that what MERGE finds holds exactly the values it would have
// created; a relationship pattern matches a relationship of its type, in its
// direction (either one when written without), with properties equal by the
// same rule; distinct relationship patterns match distinct relationships,
// while two node patterns may meet in one node. A variable written twice is
// one node. A node the input row binds is fixed: the search keeps it and the
// creation connects it; bound to null or to anything but a node, the row
// fails naming the variable. The first match in candidate order wins:
// candidates come from a covering property index on each label when there
// are such (the index answers the filter's wider equality, in ascending id
// order; each candidate is then held to the rule above), else the labels'
// members, each node once, else every node; nodes joined to an already
// placed node are reached over its relationships.
//
// Creation: every node that is not fixed, in pattern order, with its labels
// and properties, then every relationship in pattern order (an undirected
// one from its left node to its right one). A property the store refuses
// (a unique constraint) deletes the node just made and fails the row.
//
// MergePattern is plan-time data; MergeMatcher compiles it against the
// schema of the rows it merges for (once, on the first row) and is then
// read-only; the per-row working values live in a MergeScratch owned by the
// caller's run state. Used on the query's thread under the store's write
// lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/model/types.h"
#include "graph/store.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/property_read.h"
#include "query/executor/operator/any_label.h"
#include "query/executor/record/chunk.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/schema.h"
#include "query/executor/write/write_common.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

struct MergeNodeSpec {
  std::optional<std::string> variable;
  std::vector<graph::Label> labels;
  PropertyList properties;
  std::optional<query::ExpressionMap> property_exprs;
};

struct MergeEdgeSpec {
  // Node positions, in the direction the relationship is created.
  std::size_t from = 0;
  std::size_t to = 0;
  // Written without a direction: matches either way.
  bool directed = true;
  graph::EdgeType type;
  PropertyList properties;
  std::optional<query::ExpressionMap> property_exprs;
  std::optional<std::string> variable;
};

// A named path of the pattern: its nodes and relationships by position.
struct MergePathSpec {
  std::string variable;
  std::vector<std::size_t> nodes;
  std::vector<std::size_t> edges;
};

struct MergePattern {
  std::vector<MergeNodeSpec> nodes;
  std::vector<MergeEdgeSpec> edges;
  std::vector<MergePathSpec> paths;

  // Every path of the pattern; a variable written more than once is one node.
  static MergePattern of(const query::Pattern& pattern);
  // One relationship between two named nodes.
  static MergePattern relationship(std::string source, std::string target, MergeEdgeSpec edge);
};

// A property as the row resolves it; the key points into the pattern.
using ResolvedProperties = std::vector<std::pair<std::string_view, PropertyValue>>;

// The working values of one merge, reused from row to row.
struct MergeScratch {
  // The outcome: the node and relationship of each pattern position.
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  std::vector<ResolvedProperties> node_props;
  std::vector<ResolvedProperties> edge_props;
  std::vector<std::uint8_t> placed;
  std::vector<std::vector<NodeId>> candidates;  // listed ones, per search depth
  AnyLabel labels;                                // a candidate's labels, resolved where it is listed
  std::optional<PropertyValue> property_scratch;
  ColumnIndexCache columns;
};

class MergeMatcher {
 public:
  explicit MergeMatcher(MergePattern pattern) : pattern_(std::move(pattern)) {}

  const MergePattern& pattern() const noexcept { return pattern_; }

  // Compiles against the input rows' schema (once; later calls do nothing):
  // which nodes the rows bind, the property expressions, the search order.
  void compile(const Schema& input, const GraphStore* store);

  // Looks the pattern up for `row` (a row of the compiled schema) and
  // creates it when it is not there; the nodes and relationships, by
  // position, are left in `scratch`. True when it was created.
  ExecResult<bool> merge(GraphStore& store, std::string_view tenant, const RowRef& row, MergeScratch& scratch) const;

 private:
  struct Step {
    std::size_t node = 0;
    // Reached over this relationship from an already placed node, or
    // searched among candidates when none is (kNone).
    std::size_t via = kNone;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  ExecResult<void> resolve(const RowRef& row, const GraphStore& store, MergeScratch& scratch) const;
  ExecResult<void> fix_bound(const RowRef& row, MergeScratch& scratch) const;
  bool search(const GraphStore& store, MergeScratch& scratch, std::size_t depth) const;
  bool place_edges(const GraphStore& store, MergeScratch& scratch, std::size_t edge) const;
  // Calls visit(id) for the candidates of the node at `depth`, in order,
  // until it answers true; whether one did.
  template <class Visit>
  bool for_each_candidate(const GraphStore& store, MergeScratch& scratch, std::size_t depth, Visit&& visit) const;
  bool node_fits(const GraphStore& store, MergeScratch& scratch, std::size_t node, NodeId id) const;
  bool edge_fits(const GraphStore& store, MergeScratch& scratch, std::size_t edge, EdgeId id) const;
  bool edges_possible(const GraphStore& store, MergeScratch& scratch, std::size_t node) const;
  template <class Visit>
  bool for_each_edge(const GraphStore& store, std::size_t edge, NodeId from, NodeId to, Visit&& visit) const;
  ExecResult<void> create(GraphStore& store, std::string_view tenant, MergeScratch& scratch) const;

  MergePattern pattern_;
  bool compiled_ = false;
  // Per node: the input slot binding it, or kNoSlot.
  std::vector<Slot> bound_slots_;
  std::vector<Name> bound_names_;
  std::vector<std::vector<std::pair<std::string_view, BoundExpr>>> node_exprs_;
  std::vector<std::vector<std::pair<std::string_view, BoundExpr>>> edge_exprs_;
  // The steps of the search in order: the nodes the row does not bind.
  std::vector<Step> order_;
};

// A value as a property holds it: a property value as it is, null as Null,
// a list or map of such values as an Array or Map; nothing for a value no
// property can hold (a node, relationship or path, or a list holding one).
std::optional<PropertyValue> property_or_null(Value&& value);

// The node a write needs at `slot` (named `variable`) of the row; fails
// naming the variable when the row holds null there, anything but a node, or
// nothing. `clause` names the writing clause in the message.
ExecResult<NodeId> required_node(const RowRef& row, Slot slot, const Name& variable, std::string_view clause);

}  // namespace tavrisk::executor
