// build_view: projects the store into a GraphView; kept_view: the same,
// kept in the store for later calls until the next write.
//
// Ownership: the view owns everything it holds and keeps no reference into the
// store, so later writes do not touch it. Locking: the caller holds the
// store's read lock for the duration of the call; a large view is built on the
// data-parallel pool, which joins before the call returns.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/store.h"
#include "tavrisk-graph-algorithms/src/common/graph_view.h"

namespace tavrisk::algo {

// The ids of the nodes a view of `label` holds, in the view's index order:
// the label's members (the label index keeps them ascending), or every node
// by ascending id without a label. Other readers of "the selected nodes"
// (the feature matrix of PCA) take their rows in this order too.
std::vector<std::uint64_t> chosen_node_ids(const graph::GraphStore& store, std::optional<std::string_view> label);

// The nodes carrying `label` (in the label index's own order), or every node
// by ascending id without one, and the edges among them whose type name is
// exactly `edge_type` (any type without one). Each node's outgoing entries
// follow the store's adjacency order; incoming entries list sources by
// ascending index. With `weight_property`, every entry carries the edge's
// value of that property: a Float as it is, an Integer converted, 1.0 for any
// other kind or a missing value. A name the store does not hold gives a
// smaller view, never an error.
algorithms::GraphView build_view(const graph::GraphStore& store, std::optional<std::string_view> label,
                                 std::optional<std::string_view> edge_type,
                                 std::optional<std::string_view> weight_property);

// The view build_view gives for the store as it is now: the one kept since it
// was last built, when no write came since, else a new one, which is kept (one
// per selection and weight property, a few selections at most; every write
// drops them all). Readers under the shared lock share the kept view; two
// asking for a view not kept yet build it once.
std::shared_ptr<const algorithms::GraphView> kept_view(const graph::GraphStore& store,
                                                       std::optional<std::string_view> label,
                                                       std::optional<std::string_view> edge_type,
                                                       std::optional<std::string_view> weight_property);

}  // namespace tavrisk::algo
