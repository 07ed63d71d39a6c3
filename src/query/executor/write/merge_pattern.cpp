/*
 * Looks for a pattern in the store by backtracking and writes it when the search finds nothing.
 * MergePattern::of() flattens the parsed paths into lists of nodes and relationships that refer to
 * each other by position. compile() then fixes, once, which nodes the rows bind and in what order
 * the others are searched, so it has to run before merge(). For each row merge() resolves the
 * property values, then search() places one node per depth, place_edges() gives each relationship
 * pattern its own relationship, and create() takes over if that fails. These steps share one
 * MergeScratch, which holds the partial placement during the search and the outcome after it.
 */
#include "query/executor/write/merge_pattern.h"

#include <algorithm>

#include "graph/adjacency.h"
#include "graph/model/label_members.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/scan/store_access.h"

namespace tavrisk::executor {

namespace {

PropertyList property_list(const std::optional<PropertyValue::Map>& map) {
  return map ? PropertyList(map->begin(), map->end()) : PropertyList{};
}

ExecutionError not_scalar(std::string_view key, const Value& value) {
  std::string text = "MERGE property `";
  text += key;
  text += "` must be a scalar value, got ";
  value.append_debug(text);
  return ExecutionError::type(std::move(text));
}

// A pattern's properties for one row: the literals, then the expressions'
// values in their place.
ExecResult<void> resolve_into(const PropertyList& literals,
                              const std::vector<std::pair<std::string_view, BoundExpr>>& exprs, const RowRef& row,
                              const GraphStore& store, ResolvedProperties& out) {
  out.clear();
  for (const auto& [key, value] : literals) out.emplace_back(key, value);
  for (const auto& [key, expr] : exprs) {
    auto value = eval_bound(expr, row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    std::optional<PropertyValue> stored = property_or_null(std::move(*value));
    // The message can still show the value: property_or_null() moves from it only in the branch
    // that succeeds.
    if (!stored) return std::unexpected(not_scalar(key, *value));
    // An expression replaces a literal of the same key, so literal k = 1 with an expression for k
    // giving 2 leaves the single entry k = 2.
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == key; });
    if (same != out.end()) {
      same->second = std::move(*stored);
    } else {
      out.emplace_back(key, std::move(*stored));
    }
  }
  return {};
}

std::vector<std::pair<std::string_view, BoundExpr>> compile_map(const std::optional<query::ExpressionMap>& exprs,
                                                                const Schema& schema, const GraphStore* store) {
  // The keys are views into the pattern's own map, so that map must stay unchanged for as long as
  // the compiled list is used.
  std::vector<std::pair<std::string_view, BoundExpr>> out;
  if (!exprs) return out;
  out.reserve(exprs->size());
  for (const auto& [key, expr] : *exprs) out.emplace_back(key, compile_expression(expr, schema, store));
  return out;
}

}  // namespace

// Tries the cases in order: a held property is moved out, null becomes an empty PropertyValue, and
// the rest is left to the conversion, whose empty result means that no property can hold the
// value.
std::optional<PropertyValue> property_or_null(Value&& value) {
  if (PropertyValue* p = value.as_property()) return std::move(*p);
  if (value.is_null()) return PropertyValue();
  return to_property_value(value);
}

MergePattern MergePattern::of(const query::Pattern& pattern) {
  MergePattern out;
  std::vector<std::pair<std::string, std::size_t>> named;
  // Gives the position of a node, adding it on first sight. In (a)-[:X]->(b), (a)-[:Y]->(c) the
  // nodes get 0, 1 and 2, and the second path starts again at 0. An unnamed node gets a new
  // position at each mention.
  auto node_of = [&](const query::NodePattern& node) -> std::size_t {
    if (node.variable) {
      for (const auto& [name, index] : named) {
        if (name != *node.variable) continue;
        // A second mention adds what it writes to the one node.
        MergeNodeSpec& spec = out.nodes[index];
        for (const std::string& label : node.labels) {
          if (std::find(spec.labels.begin(), spec.labels.end(), label) == spec.labels.end()) spec.labels.push_back(label);
        }
        for (auto& entry : property_list(node.properties)) spec.properties.push_back(std::move(entry));
        if (node.property_exprs) {
          if (!spec.property_exprs) spec.property_exprs.emplace();
          // For an expression key written in both mentions, the later one wins.
          for (const auto& [key, expr] : *node.property_exprs) spec.property_exprs->insert_or_assign(key, expr);
        }
        return index;
      }
      // Recorded before the node is pushed, so the current size is the position it is about to
      // take.
      named.emplace_back(*node.variable, out.nodes.size());
    }
    out.nodes.push_back(MergeNodeSpec{node.variable, node.labels, property_list(node.properties), node.property_exprs});
    return out.nodes.size() - 1;
  };
  for (const query::PathPattern& path : pattern.paths) {
    MergePathSpec walked;
    std::size_t previous = node_of(path.start);
    walked.nodes.push_back(previous);
    for (const query::PathSegment& segment : path.segments) {
      const std::size_t next = node_of(segment.node);
      const query::EdgePattern& edge = segment.edge;
      const bool reversed = edge.direction == query::Direction::Incoming;
      walked.edges.push_back(out.edges.size());
      // The path keeps the order in which it was written, even where the relationship's own ends
      // are swapped, so it holds one more node than relationships.
      walked.nodes.push_back(next);
      // For (a)<-[:X]-(b), previous is 0 and next is 1, which gives from = 1 and to = 0. An
      // undirected relationship keeps its left node as from, and that is also the way it would be
      // created. Of several types the first is used.
      out.edges.push_back(MergeEdgeSpec{reversed ? next : previous, reversed ? previous : next,
                                        edge.direction != query::Direction::Both,
                                        edge.types.empty() ? std::string("RELATED_TO") : edge.types.front(),
                                        property_list(edge.properties), edge.property_exprs, edge.variable});
      previous = next;
    }
    // An unnamed path still adds its nodes and relationships to the pattern; just its walk is
    // dropped, as nothing binds it.
    if (path.path_variable) {
      walked.variable = *path.path_variable;
      out.paths.push_back(std::move(walked));
    }
  }
  return out;
}

MergePattern MergePattern::relationship(std::string source, std::string target, MergeEdgeSpec edge) {
  MergePattern out;
  // Compared before source is moved from. With equal names there is one node, and the relationship
  // runs from position 0 to position 0.
  const bool loop = source == target;
  out.nodes.push_back(MergeNodeSpec{std::move(source), {}, {}, std::nullopt});
  if (!loop) out.nodes.push_back(MergeNodeSpec{std::move(target), {}, {}, std::nullopt});
  edge.from = 0;
  edge.to = loop ? 0 : 1;
  out.edges.push_back(std::move(edge));
  return out;
}

void MergeMatcher::compile(const Schema& input, const GraphStore* store) {
  // A repeated call must not go on, since order_ and edge_exprs_ are appended to and would end up
  // with doubled entries.
  if (compiled_) return;
  compiled_ = true;
  const std::size_t n = pattern_.nodes.size();
  bound_slots_.assign(n, kNoSlot);
  bound_names_.resize(n);
  node_exprs_.resize(n);
  std::vector<std::uint8_t> placed(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const MergeNodeSpec& node = pattern_.nodes[i];
    if (node.variable) {
      bound_slots_[i] = input.find(*node.variable);
      bound_names_[i] = Name(*node.variable);
      placed[i] = bound_slots_[i] != kNoSlot;
    }
    // Expressions are compiled against the input's schema, not the output's, because they are
    // evaluated before the pattern's own variables have values.
    node_exprs_[i] = compile_map(node.property_exprs, input, store);
  }
  edge_exprs_.reserve(pattern_.edges.size());
  for (const MergeEdgeSpec& edge : pattern_.edges) edge_exprs_.push_back(compile_map(edge.property_exprs, input, store));
  // The search order: from what is placed, along the relationships first;
  // a node joined to nothing placed is searched among its candidates.
  for (;;) {
    // Each round places one node and then starts over from the first relationship. For
    // (a)-[r]->(b)-[s]->(c) with b bound, the steps are a over r, then c over s. With nothing
    // bound they are a among candidates, then b over r, then c over s.
    std::optional<Step> step;
    for (std::size_t e = 0; e < pattern_.edges.size() && !step; ++e) {
      const MergeEdgeSpec& edge = pattern_.edges[e];
      if (placed[edge.from] && !placed[edge.to]) step = Step{edge.to, e};
      // At most one of these two tests holds for a relationship, and neither does for a loop,
      // whose two ends are the same node.
      if (!placed[edge.from] && placed[edge.to]) step = Step{edge.from, e};
    }
    for (std::size_t i = 0; i < n && !step; ++i) {
      // Reached when no relationship leads out of the placed nodes; the lowest unplaced position
      // starts the next connected part.
      if (!placed[i]) step = Step{i, kNone};
    }
    if (!step) break;
    placed[step->node] = 1;
    order_.push_back(*step);
  }
}

ExecResult<NodeId> required_node(const RowRef& row, Slot slot, const Name& variable, std::string_view clause) {
  Value cell;
  // A chunk row without a slot has nothing to read and counts as unbound; other rows are still
  // asked, with the variable's name.
  const Value* bound = slot == kNoSlot && row.in_chunk() ? nullptr : row.get(slot, variable, cell);
  std::string text(clause);
  text += " cannot use `";
  text += variable.view();
  text += "` as a node: ";
  if (bound == nullptr) return std::unexpected(ExecutionError::runtime(text + "it is not bound"));
  if (bound->is_null()) return std::unexpected(ExecutionError::runtime(text + "it is null"));
  if (std::optional<NodeId> id = bound->node_id()) return *id;
  text += "it is not a node, got ";
  bound->append_debug(text);
  return std::unexpected(ExecutionError::type(std::move(text)));
}

ExecResult<bool> MergeMatcher::merge(GraphStore& store, std::string_view tenant, const RowRef& row,
                                     MergeScratch& scratch) const {
  if (pattern_.nodes.empty()) return std::unexpected(ExecutionError::planning("MERGE pattern has no paths"));
  const std::size_t n = pattern_.nodes.size();
  const std::size_t m = pattern_.edges.size();
  scratch.nodes.assign(n, NodeId());
  scratch.edges.assign(m, EdgeId());
  scratch.placed.assign(n, 0);
  // These lists only grow, so their buffers are reused from row to row; they may be longer than
  // this pattern needs, hence the loops run to n and m.
  if (scratch.node_props.size() < n) scratch.node_props.resize(n);
  if (scratch.edge_props.size() < m) scratch.edge_props.resize(m);
  if (scratch.candidates.size() < order_.size()) scratch.candidates.resize(order_.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (bound_slots_[i] != kNoSlot) {
      auto id = required_node(row, bound_slots_[i], bound_names_[i], "MERGE");
      if (!id) return std::unexpected(std::move(id.error()));
      scratch.nodes[i] = *id;
      scratch.placed[i] = 1;
      // Drops what an earlier use left here, so node_fits() holds a fixed node to its existence
      // and labels alone.
      scratch.node_props[i].clear();
      continue;
    }
    auto resolved = resolve_into(pattern_.nodes[i].properties, node_exprs_[i], row, store, scratch.node_props[i]);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
  }
  // Both nodes and relationships are resolved before the search and before create(), so a failing
  // expression ends the row with nothing written for it.
  for (std::size_t e = 0; e < m; ++e) {
    auto resolved = resolve_into(pattern_.edges[e].properties, edge_exprs_[e], row, store, scratch.edge_props[e]);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
  }
  // A fixed node that is gone or carries none of the pattern's labels rules out a match however
  // the others are placed, so the search is skipped.
  bool fixed_fit = true;
  for (std::size_t i = 0; i < n && fixed_fit; ++i) {
    if (bound_slots_[i] != kNoSlot) fixed_fit = node_fits(store, scratch, i, scratch.nodes[i]);
  }
  // False means found and true means created; the caller picks the ON MATCH or ON CREATE items by
  // it.
  if (fixed_fit && search(store, scratch, 0)) return false;
  if (auto created = create(store, tenant, scratch); !created) return std::unexpected(std::move(created.error()));
  return true;
}

bool MergeMatcher::search(const GraphStore& store, MergeScratch& scratch, std::size_t depth) const {
  // When the row binds each node, order_ is empty and the search comes straight here at depth 0.
  if (depth == order_.size()) return place_edges(store, scratch, 0);
  const std::size_t node = order_[depth].node;
  auto try_candidate = [&](NodeId candidate) {
    if (!node_fits(store, scratch, node, candidate)) return false;
    // The node and its placed flag must both be set before edges_possible(), which reads them. On
    // failure just the flag is taken back, as the id is ignored while it is 0. On success both
    // stay and become the outcome.
    scratch.nodes[node] = candidate;
    scratch.placed[node] = 1;
    if (edges_possible(store, scratch, node) && search(store, scratch, depth + 1)) return true;
    scratch.placed[node] = 0;
    return false;
  };
  return for_each_candidate(store, scratch, depth, try_candidate);
}

template <class Visit>
bool MergeMatcher::for_each_candidate(const GraphStore& store, MergeScratch& scratch, std::size_t depth,
                                      Visit&& visit) const {
  // A list is kept per depth, so deeper levels leave this one alone.
  std::vector<NodeId>& listed = scratch.candidates[depth];
  listed.clear();
  auto visit_listed = [&] {
    for (NodeId id : listed) {
      if (visit(id)) return true;
    }
    return false;
  };
  const Step& step = order_[depth];
  const MergeNodeSpec& node = pattern_.nodes[step.node];
  if (step.via != kNone) {
    // The neighbours of the placed end over relationships of the type.
    const MergeEdgeSpec& edge = pattern_.edges[step.via];
    const std::optional<std::uint16_t> code = store.edge_type_code(edge.type);
    // A type without a code has no relationships to follow, so there are no candidates.
    if (!code) return false;
    const bool node_is_from = edge.from == step.node;
    const NodeId placed = scratch.nodes[node_is_from ? edge.to : edge.from];
    auto take = [&](std::span<const graph::AdjEntry> list) {
      for (const graph::AdjEntry& entry : list) {
        if (entry.type_code() == *code) listed.push_back(entry.neighbor());
      }
    };
    // Seen from the placed end: if the wanted node is the target, the outgoing list leads to it,
    // and if it is the source, the incoming list does. An undirected relationship needs both.
    if (!edge.directed || !node_is_from) take(store.outgoing(placed));
    if (!edge.directed || node_is_from) take(store.incoming(placed));
    // Lists are ordered by neighbour; two of them are merged by sorting.
    if (!edge.directed) std::sort(listed.begin(), listed.end());
    // Parallel relationships list the same neighbour more than once, and trying it again would
    // repeat a failed search: 3, 3, 7 becomes 3, 7.
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    return visit_listed();
  }
  if (node.labels.empty()) {
    for (std::size_t i = 0; i < store.node_slot_count(); ++i) {
      const NodeId id(i);
      // Slots can be vacant, so existence is checked first. The pattern's properties do not narrow
      // this scan; node_fits() tests them for each node.
      if (store.node_exists(id) && visit(id)) return true;
    }
    return false;
  }
  // The node carries any of its labels. Indexes on every label answer as
  // the labels' members would, in id order.
  for (const auto& [key, value] : scratch.node_props[step.node]) {
    // Null equals nothing, so no candidate could fit and the lookup ends early.
    if (value.is_null()) return false;
    std::optional<std::vector<NodeId>> ids = planner_store::indexed_equal_ids(store, node.labels, key, value);
    // Without an index for this key the next property is tried. The first one that answers
    // supplies the candidates, and node_fits() checks the remaining properties.
    if (!ids) continue;
    listed = std::move(*ids);
    return visit_listed();
  }
  scratch.labels.resolve(node.labels, store);
  // A single set is walked in place, without copying its members.
  if (scratch.labels.sets().size() == 1) {
    for (NodeId id : *scratch.labels.sets().front()) {
      if (visit(id)) return true;
    }
    return false;
  }
  // Several labels: their members merged into id order, each node once.
  for (const graph::LabelMembers* members : scratch.labels.sets()) {
    listed.insert(listed.end(), members->begin(), members->end());
  }
  // Members 2, 5 and 1, 5 are listed as 2, 5, 1, 5 and come out as 1, 2, 5.
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  return visit_listed();
}

// Values compare with their kind, not by the filter's equality: a node
// holding 1.0 is no match for {k: 1}, which MERGE then creates. The index
// probe hands over the filter's wider set, so this is where it narrows.
bool MergeMatcher::node_fits(const GraphStore& store, MergeScratch& scratch, std::size_t index, NodeId id) const {
  const graph::Node* node = store.get_node(id);
  if (node == nullptr) return false;
  if (!carries_any_label(node->labels, pattern_.nodes[index].labels)) return false;
  const Value ref = Value::node_ref(id);
  for (const auto& [key, value] : scratch.node_props[index]) {
    if (value.is_null()) return false;
    PropView view;
    resolve_property_into(ref, key, store, view, scratch.property_scratch, scratch.columns);
    // Null is refused on its own, so the outcome does not depend on how views_equal() treats it.
    if (view.is_null() || !views_equal(view, PropView::of(value))) return false;
  }
  return true;
}

bool MergeMatcher::edge_fits(const GraphStore& store, MergeScratch& scratch, std::size_t edge, EdgeId id) const {
  for (const auto& [key, value] : scratch.edge_props[edge]) {
    if (value.is_null()) return false;
    const PropertyValue* stored = store.edge_property(id, key);
    // Equality of PropertyValue is used here, while node_fits() compares views; a change to the
    // matching rule has to reach both.
    if (stored == nullptr || stored->is_null() || !(*stored == value)) return false;
  }
  return true;
}

template <class Visit>
bool MergeMatcher::for_each_edge(const GraphStore& store, std::size_t edge, NodeId from, NodeId to,
                                 Visit&& visit) const {
  const MergeEdgeSpec& spec = pattern_.edges[edge];
  const std::optional<std::uint16_t> code = store.edge_type_code(spec.type);
  if (!code) return false;
  auto scan = [&](NodeId source, NodeId target) {
    const std::span<const graph::AdjEntry> list = store.outgoing(source);
    // The list is ordered by neighbour, so parallel relationships lie side by side. With
    // neighbours 2, 5, 5, 9 and target 5, the scan starts at index 1, visits 1 and 2 and stops at
    // 3.
    for (std::size_t i = graph::AdjacencyList::lower_bound(list, target);
         i < list.size() && list[i].neighbor() == target; ++i) {
      if (list[i].type_code() != *code) continue;
      if (visit(list[i].edge())) return true;
    }
    return false;
  };
  if (scan(from, to)) return true;
  // The opposite way is tried second, so a relationship running from left to right wins. For a
  // loop both scans would read the same entries, hence the test on the ends.
  return !spec.directed && from != to && scan(to, from);
}

bool MergeMatcher::edges_possible(const GraphStore& store, MergeScratch& scratch, std::size_t node) const {
  for (std::size_t e = 0; e < pattern_.edges.size(); ++e) {
    const MergeEdgeSpec& spec = pattern_.edges[e];
    // Just the relationships touching the newly placed node can have changed their answer; the
    // others were checked when their second end was placed, or are left to place_edges().
    if (spec.from != node && spec.to != node) continue;
    if (!scratch.placed[spec.from] || !scratch.placed[spec.to]) continue;
    // A quick test that prunes the search early. It looks at each relationship by itself and
    // ignores whether two patterns would need the same one, which place_edges() settles.
    const bool any = for_each_edge(store, e, scratch.nodes[spec.from], scratch.nodes[spec.to],
                                   [&](EdgeId id) { return edge_fits(store, scratch, e, id); });
    if (!any) return false;
  }
  return true;
}

bool MergeMatcher::place_edges(const GraphStore& store, MergeScratch& scratch, std::size_t edge) const {
  if (edge == pattern_.edges.size()) return true;
  const MergeEdgeSpec& spec = pattern_.edges[edge];
  // Answering false moves on to the next relationship, so an earlier choice can be undone. Say 10
  // fits both patterns and 11 fits the first alone: the first takes 10, the second finds nothing,
  // the first moves to 11, and the second takes 10.
  return for_each_edge(store, edge, scratch.nodes[spec.from], scratch.nodes[spec.to], [&](EdgeId id) {
    // One relationship serves one relationship pattern.
    for (std::size_t e = 0; e < edge; ++e) {
      // Entries below this position belong to the current attempt; later ones may be left over
      // from a failed one and must not be compared.
      if (scratch.edges[e] == id) return false;
    }
    if (!edge_fits(store, scratch, edge, id)) return false;
    scratch.edges[edge] = id;
    return place_edges(store, scratch, edge + 1);
  });
}

ExecResult<void> MergeMatcher::create(GraphStore& store, std::string_view tenant, MergeScratch& scratch) const {
  for (std::size_t i = 0; i < pattern_.nodes.size(); ++i) {
    if (bound_slots_[i] != kNoSlot) continue;
    // Ticked before the node is made, so a refusal here leaves no node behind for this position.
    if (auto in_time = tick_created_labels(pattern_.nodes[i].labels.size()); !in_time) return in_time;
    const NodeId id = store.create_node_with_labels(pattern_.nodes[i].labels);
    for (const auto& [key, value] : scratch.node_props[i]) {
      if (auto written = store.set_node_property(tenant, id, std::string(key), value); !written) {
        (void)store.delete_node(tenant, id);
        return std::unexpected(ExecutionError::graph(written.error()));
      }
    }
    // Overwrites whatever a failed search left at this position, and does so once the store has
    // accepted all of the node's properties.
    scratch.nodes[i] = id;
  }
  for (std::size_t e = 0; e < pattern_.edges.size(); ++e) {
    const MergeEdgeSpec& spec = pattern_.edges[e];
    // Runs after the node loop because both ends must have their ids, whether fixed by the row or
    // just created.
    auto created = store.create_edge(scratch.nodes[spec.from], scratch.nodes[spec.to], spec.type);
    if (!created) return std::unexpected(ExecutionError::graph(created.error()));
    for (const auto& [key, value] : scratch.edge_props[e]) store.set_edge_property(*created, std::string(key), value);
    // Here too the new id replaces any leftover of the search, so the caller reads the outcome the
    // same way for found and created patterns.
    scratch.edges[e] = *created;
  }
  return {};
}

}  // namespace tavrisk::executor
