// Estimates and predicate finders of MATCH planning by anchor: how many rows
// a pattern node yields as a path's start, how many relationships one step
// follows, the cost of starting a path at each node, the conjuncts an id
// lookup or a property index can answer, and the targets an expansion can be
// narrowed to while planning.
//
// Pure reads of the store (statistics, catalog, label index, property
// indexes); an index's read lock is held only for one lookup. No failure:
// unknown labels and types have default estimates.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/model/property.h"
#include "graph/store.h"
#include "graph/model/types.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// "No usable estimate".
inline constexpr double kNoEstimate = std::numeric_limits<double>::max();
// Selectivity of a range comparison answered by an index.
inline constexpr double kRangeSelectivity = 0.3;
// The same for a range bounded on both sides.
inline constexpr double kWindowSelectivity = 0.1;
// The most nodes of one label read while planning to resolve a target.
inline constexpr std::size_t kCandidateScanLimit = 50000;
// The same for a target's inline map: written on targets a hop may reach
// only a few times, it is worth only a short read while planning.
inline constexpr std::size_t kInlineCandidateScanLimit = 4096;
// Cap of a variable-length step estimate.
inline constexpr double kMaxVarLengthFanout = 1e12;

struct IdMatch {
  std::size_t position = 0;  // of the conjunct in the list searched
  std::vector<graph::NodeId> ids;  // each once, in the order first written
};

struct IndexMatch {
  // The node's labels, each with an index on the property: a node pattern
  // matches any of its labels, so only all of their indexes find its nodes.
  std::vector<std::string> labels;
  std::string property;
  std::size_t position = 0;
  query::BinaryOp comparison = query::BinaryOp::Eq;  // property <op> value; In: value is the list
  graph::PropertyValue value;
  // A range's other end, `property <op> value` in the opposite direction,
  // from the conjunct at `position` of the list searched.
  struct OtherEnd {
    std::size_t position = 0;
    query::BinaryOp comparison = query::BinaryOp::Lt;
    graph::PropertyValue value;
  };
  std::optional<OtherEnd> other_end;
  // The positions of the conjuncts the match answers, highest first (for
  // erasing them from the list one after the other).
  std::vector<std::size_t> positions() const;
};

struct EstimatePair {
  double scan = kNoEstimate;
  double emitted = kNoEstimate;
};

// id(var) = n or id(var) IN [n, ...] with non-negative integer literals
// (the call on either side); the first match in list order. An id listed
// twice names one node, found once.
std::optional<IdMatch> find_id_predicate(std::string_view var, const std::vector<query::Expression>& conjuncts);

// var.p <op> literal (either order; the comparison turned round when the
// literal is on the left) with op one of = < <= > >=, or var.p IN a literal
// list of scalars (integers below 2^53 in size), when each of the node's
// labels indexes p; the first qualifying conjunct in list order. A range
// takes as its other end the first comparison of the same property with a
// literal in the opposite direction.
std::optional<IndexMatch> find_index_predicate(std::string_view var, const std::vector<std::string>& labels,
                                               const std::vector<query::Expression>& conjuncts,
                                               const graph::GraphStore& store);

// (scan, emitted) of starting at the node, given the path's conjuncts.
EstimatePair anchor_cardinality(const PathNodeRef& node, const std::vector<query::Expression>& conjuncts,
                                const graph::GraphStore& store);

// Relationships followed by one step over `edge` leaving node `x`;
// `x_is_left` says whether x is the node written before the relationship.
double segment_fanout(const query::EdgePattern& edge, bool x_is_left, const PathNodeRef& x,
                      const graph::GraphStore& store);

// What the cost of a path reads, gathered once for all its candidate anchors:
// every node's `anchor_cardinality`, and every relationship's fan-out in
// both directions (`rightward[j]` leaves node j, `leftward[j]` node j + 1).
struct PathEstimates {
  std::vector<EstimatePair> nodes;
  std::vector<double> rightward;
  std::vector<double> leftward;
};
PathEstimates path_estimates(const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                             const std::vector<query::Expression>& conjuncts, const graph::GraphStore& store);

// A node fixed to one node steps over its own relationships: its degree
// says what the label's average cannot, so that of a path with both ends
// fixed the end with fewer relationships is the cheaper start. For the
// choice of a path's start only: the costs of the clause planners that
// weigh a path against the rows before it keep the averages. Whether some
// node of the path is fixed so.
bool use_own_fanouts(PathEstimates& estimates, const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                     const std::vector<query::Expression>& conjuncts, const graph::GraphStore& store);

// The cost of starting the path at node `candidate`.
double path_cost(std::size_t candidate, const PathEstimates& estimates);
// The relationships the walks of path_cost read before their caps: what
// tells apart starts whose costs are equal (both ends of a path fixed).
double path_work(std::size_t candidate, const PathEstimates& estimates);
// Whether a start of this cost and work is to be preferred to the best so
// far: a lower cost, or an equal cost (but for rounding) and less work.
// (Of a path with a fixed node: with the averages alone, equal costs are
// mostly a path read from either end, whose work differs only by them.)
bool cheaper_anchor(double cost, double work, double best_cost, double best_work);
// The rows the path yields when started at node `candidate` (the walks of
// path_cost, capped alike).
double path_rows(std::size_t candidate, const PathEstimates& estimates);
double path_cost(std::size_t candidate, const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                 const std::vector<query::Expression>& conjuncts, const graph::GraphStore& store);

// The one node a variable-length target can only be: fixed by a single-id
// id conjunct, or by an equality on a property that the indexes of the
// node's own labels (each label indexed) answer with exactly one node.
std::optional<graph::NodeId> pinned_node_for(std::string_view var, const std::vector<std::string>& labels,
                                             const std::vector<query::Expression>& conjuncts,
                                             const graph::GraphStore& store);

// The nodes a single-hop target can be, from its first equality pair and
// its own labels (a node carries any of them): the indexes of the labels
// when each has one, else the labels' nodes when there are at most 50000 of
// them; none when neither answers.
// Every node the pair's equality (by the filter's rules) accepts is in the
// set.
std::optional<graph::NodeIdSet> resolve_candidate_targets(
    const std::vector<std::pair<std::string, graph::PropertyValue>>& pairs, const std::vector<std::string>& labels,
    const graph::GraphStore& store, std::size_t scan_limit = kCandidateScanLimit);

// Whether the store's plain equality of two values agrees with the filter's
// equality for every stored value compared with `value`, so that a check by
// the plain one keeps exactly the rows the filter keeps.
bool plain_equality_agrees(const graph::PropertyValue& value);

}  // namespace tavrisk::executor
