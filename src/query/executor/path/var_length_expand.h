// VarLengthExpandOperator: a relationship pattern with a length range, such
// as (a)-[r:KNOWS*1..3]->(b). For every input row it reports each node that
// some trail from the source (a walk that uses no relationship twice; nodes
// may repeat) of an allowed length reaches, once, at the smallest such
// length, with the relationships of one such trail. Relationships the row's
// path pattern has already used are not walked again, and with
// `track_edges` the trail's relationships join the row's used ones for the
// hops after it (unless a TrailCheckOperator above settles the clause's
// trails, `defer_trail`; it asks find_trail or next_trail for other trails
// when the first do not serve).
//
// A breadth-first search finds every node at its distance: a shortest walk
// is a trail, so a node at least the minimum away is settled by it. Only the
// nodes nearer than the minimum need a longer trail: with a minimum of 1 that
// is the source alone, whose shortest closed trail is its shortest cycle
// (found during the same search: an edge back into the source, or, walked
// both ways, an edge between two of its branches); with a larger minimum
// they are sought by depth-first searches over trails of one length after
// another, each kept within reach of the nodes still unsettled (and off
// trails that have used up every way into them), until all are settled or
// no longer trail can exist: a node is sought no further than the
// relationships a trail to it can use (walked both ways, a trail never
// crosses a bridge it would have to cross back). Such a search can take
// long on a large graph with many cycles; it checks the deadline. Rows come
// in order of length.
// With a target pinned by the planner (and no relationship or path variable
// and no used relationships to keep apart) it answers from the set of nodes
// that can reach the target, computed once per run; with a target the row
// holds, from that node's set, computed again only when the node changes
// from one row to the next.
//
// The plan node is immutable; one execution's state holds the input chunk,
// the rows found for the input row being expanded (each reached node with
// its length, the trail read back from the search as the row is written) and
// the search's working sets, kept between rows to reuse their memory. Output
// rows repeat their input row's columns by index and take the reached node as
// an id. Pulled by one thread; the store is borrowed read-only per call. The
// search checks the query's deadline as it goes, so a search over a huge
// graph ends with "Query timed out".
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/eval/edge_types.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class VarLengthExpandOperator : public PhysicalOperator {
 public:
  static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

  struct Config {
    OperatorPtr input;
    std::string source_var;
    std::string target_var;
    // Bound to the list of the path's relationships.
    std::optional<std::string> edge_var;
    // Bound to the path.
    std::optional<std::string> path_var;
    std::vector<std::string> edge_types;
    query::Direction direction = query::Direction::Outgoing;
    std::uint64_t min_hops = 1;
    std::uint64_t max_hops = kUnbounded;
    std::vector<graph::Label> target_labels;
    std::optional<NodeId> pinned_target;
    // The target is the node the row holds under this name (a node bound
    // before, the hop binding it afresh under `target_var` to be compared):
    // with no relationship or path variable and no used relationships to
    // keep apart, the rows are answered from the set of nodes that reach
    // that node, computed once for each node met in turn.
    std::optional<std::string> bound_target;
    // The planner walks this segment against its written order (from the
    // pattern's later node): the relationship list and the path then come
    // out in the written order, ending at the source.
    bool backward = false;
    // Every relationship traversed must hold each property with a value the
    // filter's equality accepts (the pattern's inline relationship map).
    std::vector<std::pair<std::string, graph::PropertyValue>> edge_props;
    // A hop of a path pattern with several relationships: the trail avoids
    // the relationships the row's path has used (unless `reset_edges`, the
    // path's first hop) and adds its own to them.
    bool track_edges = false;
    bool reset_edges = false;
    // The clause's trails are settled by a TrailCheckOperator above, which
    // may choose another trail for the row: the trail does not join the
    // row's used relationships, so no later hop is refused one that only
    // this trail holds.
    bool defer_trail = false;
  };

  // The hop as a check above it searches it again (TrailCheckOperator): as
  // written, from its written first node to its second, with the names the
  // rows hold those nodes under; the trail list and path names are this
  // hop's.
  struct Written {
    std::shared_ptr<const VarLengthExpandOperator> search;
    std::string source;
    std::string target;
  };
  Written written() const;
  const std::optional<Name>& edge_var() const { return edge_var_; }
  const std::optional<Name>& path_var() const { return path_var_; }
  // Whether the hop joins its path's used relationships (a path of several
  // relationships), and whether it is the first of them to.
  bool tracks_edges() const { return track_edges_; }
  bool resets_edges() const { return reset_edges_; }
  // Whether a check of the clause above settles its trail.
  bool defers_trail() const { return defer_trail_; }
  query::Direction direction() const { return direction_; }

  // The longest walk whose relationships a row can carry.
  static constexpr std::uint64_t kMaxWalkLength = 100000;

  explicit VarLengthExpandOperator(Config config);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

  // A trail from `source` to `target` in the pattern's direction, of a
  // length within the range and over none of `used`, into `nodes` and
  // `edges` in the written order; false when there is none. `state` is one
  // this operator made (make_state) and is not pulled: it serves as the
  // search's memory from call to call.
  std::expected<bool, ExecutionError> find_trail(OperatorState& state, NodeId source, NodeId target,
                                                 std::span<const std::uint64_t> used, const GraphStore& store,
                                                 std::vector<NodeId>& nodes, std::vector<EdgeId>& edges) const;

  // Every trail from `source` to `target` in the pattern's direction, of a
  // length within the range and over none of `blocked` (sorted), one after
  // another: shortest first, in adjacency order within one length. `state`
  // is one this operator made and is not pulled; start_trails begins an
  // enumeration in it and next_trail hands the next trail into `nodes` and
  // `edges` in the written order, false once none is left. `blocked` holds
  // the same relationships for every call of one enumeration. Checks the
  // deadline.
  std::expected<void, ExecutionError> start_trails(OperatorState& state, NodeId source, NodeId target,
                                                   std::span<const std::uint64_t> blocked,
                                                   const GraphStore& store) const;
  std::expected<bool, ExecutionError> next_trail(OperatorState& state, std::span<const std::uint64_t> blocked,
                                                 const GraphStore& store, std::vector<NodeId>& nodes,
                                                 std::vector<EdgeId>& edges) const;

 protected:
  Schema output_schema() const override {
    return extend_schema(input_->schema(), {&target_var_, edge_var_ ? &*edge_var_ : nullptr, path_var_ ? &*path_var_ : nullptr});
  }
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  struct Search;

  // Calls report(node, length) for every node that a trail from `start` (in
  // the pattern's direction, or against it when `reverse`) of a length
  // within the range reaches, never over a relationship of `used`, once, at
  // its smallest such length, in order of length; stops early when report
  // returns false.
  template <class Report>
  std::expected<void, ExecutionError> walk(State& st, NodeId start, bool reverse, std::span<const std::uint64_t> used,
                                           const GraphStore& store, Report&& report) const;
  // For each node nearer than the minimum not yet settled, the longest
  // trail that can end at it (into the search's `longest`).
  std::expected<void, ExecutionError> bound_near(Search& search, NodeId start, bool reverse,
                                                 graph::TypeCodeFilter filter, std::span<const std::uint64_t> used,
                                                 const GraphStore& store, DeadlineTicker& ticker) const;
  // Settles the nodes nearer than the minimum that a trail of exactly
  // `length` reaches (depth-first, kept within reach of them), appending
  // them to the search's `settled` in the order found; false when no longer
  // trail can settle any of the rest.
  std::expected<bool, ExecutionError> settle_near(Search& search, NodeId start, std::uint64_t length, bool reverse,
                                                  graph::TypeCodeFilter filter, std::span<const std::uint64_t> used,
                                                  const GraphStore& store, DeadlineTicker& ticker) const;

  // Searches from input row `row`'s source and queues the reached nodes.
  std::expected<void, ExecutionError> expand_row(State& st, std::size_t row, const GraphStore& store) const;
  std::expected<void, ExecutionError> search(State& st, NodeId source, std::span<const std::uint64_t> used,
                                             const GraphStore& store) const;
  std::expected<void, ExecutionError> search_pinned(State& st, NodeId source, NodeId target,
                                                    const GraphStore& store) const;
  std::expected<void, ExecutionError> build_reach_set(State& st, NodeId target, const GraphStore& store) const;
  // The length of a shortest walk from `source` to `target` (two nodes)
  // within the maximum over none of `used`, searched from both ends, the
  // walk into the search's walk lists in the written order; nothing when
  // there is none.
  std::expected<std::optional<std::uint64_t>, ExecutionError> shortest_between(
      State& st, NodeId source, NodeId target, std::span<const std::uint64_t> used, const GraphStore& store) const;
  // Whether a reached node carries one of the target labels (any node when
  // there are none).
  bool carries_labels(const State& st, NodeId node) const;
  bool edge_passes(EdgeId edge, const GraphStore& store) const;
  // Queues `reached` at `length` as a row of the input row.
  std::expected<void, ExecutionError> buffer(State& st, NodeId reached, std::uint64_t length) const;
  // Writes the queued rows [from, from + n) as output rows [at, at + n).
  void emit(State& st, std::size_t from, std::size_t n, Chunk& out, std::size_t at, const GraphStore& store) const;
  // The trail by which the search reached `reached` at `length`, into the
  // search's walk lists, in the written order.
  void read_walk(State& st, NodeId reached, std::uint64_t length) const;
  // The relationship lists one step from a node walks (the pattern's
  // direction, or the reverse one): one or two.
  std::pair<std::span<const graph::AdjEntry>, std::span<const graph::AdjEntry>> step_lists(
      NodeId node, bool reverse, const GraphStore& store) const;
  // Whether a step may take the entry: its type, the pattern's relationship
  // properties, and not one of `used`.
  bool walkable(const graph::AdjEntry& entry, graph::TypeCodeFilter filter, std::span<const std::uint64_t> used,
                const GraphStore& store) const;
  template <class Visit>
  void for_each_neighbour(NodeId node, graph::TypeCodeFilter filter, std::span<const std::uint64_t> used,
                          bool reverse, const GraphStore& store, Visit&& visit) const;

  OperatorPtr input_;
  Name source_var_;
  Name target_var_;
  std::optional<Name> edge_var_;
  std::optional<Name> path_var_;
  std::vector<std::string> edge_types_;
  query::Direction direction_;
  std::uint64_t min_hops_;
  std::uint64_t max_hops_;
  std::vector<graph::Label> target_labels_;
  std::optional<NodeId> pinned_target_;
  std::optional<Name> bound_target_;
  bool backward_;
  std::vector<std::pair<std::string, graph::PropertyValue>> edge_props_;
  bool track_edges_;
  bool reset_edges_;
  bool defer_trail_;
};

}  // namespace tavrisk::executor
