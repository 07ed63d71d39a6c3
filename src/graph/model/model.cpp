/*
 * Turns labels, edge types, errors, nodes and edges into text, and carries out the Node and Edge
 * operations that build them or change their labels and properties. The debug texts of nodes and
 * edges share append_property_map_debug for their properties, and quoted names go through
 * append_quoted. Times come from now_millis; removals stamp updated_at only after something was
 * found and taken out.
 */
#include <chrono>

#include "graph/model/edge.h"
#include "graph/model/error.h"
#include "graph/model/node.h"

namespace tavrisk::graph {

std::string label_debug(std::string_view label) {
  std::string out = "Label(";
  append_quoted(out, label);
  out += ')';
  return out;
}

std::string edge_type_debug(std::string_view type) {
  std::string out = "EdgeType(";
  append_quoted(out, type);
  out += ')';
  return out;
}

// Reads the wall clock, which can be set back, so a later call may return a smaller number.
std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// kind_ decides how number_ is read: as a node id, an edge id or a transaction number. Only the
// last two kinds use text_ instead.
std::string GraphError::to_string() const {
  switch (kind_) {
    case Kind::NodeNotFound: return "Node " + NodeId(number_).to_string() + " not found";
    case Kind::EdgeNotFound: return "Edge " + EdgeId(number_).to_string() + " not found";
    case Kind::NodeAlreadyExists: return "Node " + NodeId(number_).to_string() + " already exists";
    case Kind::EdgeAlreadyExists: return "Edge " + EdgeId(number_).to_string() + " already exists";
    case Kind::InvalidEdgeSource:
      return "Invalid edge: source node " + NodeId(number_).to_string() + " does not exist";
    case Kind::InvalidEdgeTarget:
      return "Invalid edge: target node " + NodeId(number_).to_string() + " does not exist";
    case Kind::TransactionNotFound: return "Transaction " + std::to_string(number_) + " not found";
    case Kind::TransactionNotActive: return "Transaction " + std::to_string(number_) + " is not active";
    case Kind::WriteConflict: return "Write conflict: " + text_;
    case Kind::ConstraintViolation: return "Constraint violation: " + text_;
  }
  return {};
}

void append_property_map_debug(std::string& out, const PropertyMap& props) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : props) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, k);
    out += ": ";
    v.append_debug(out);
  }
  out += '}';
}

// The count passed on lets LabelSet choose its way of filling: above 16 labels it sorts to find
// repeats, below that it scans. Repeats are dropped either way, so A, B, A gives a set of A and B.
Node Node::with_labels(NodeId id, const std::vector<Label>& labels) {
  Node n;
  n.id = id;
  // Sized by its constructor: a hash set whose growth fails for want of
  // memory is left unusable, one whose construction fails never exists.
  n.labels = LabelSet(labels.begin(), labels.end(), labels.size());
  // One clock reading serves both fields, so a new node has equal times.
  n.created_at = n.updated_at = now_millis();
  return n;
}

std::optional<PropertyValue> Node::get_property(std::string_view key) const {
  auto it = properties.find(key);
  if (it == properties.end()) return std::nullopt;
  return it->second;
}

std::optional<PropertyValue> Node::set_property(std::string key, PropertyValue value) {
  updated_at = now_millis();
  // try_emplace leaves its arguments unmoved when the key is already there. The lines below rely
  // on that: value still holds the new value when it replaces the old one.
  auto [it, inserted] = properties.try_emplace(std::move(key), std::move(value));
  if (inserted) return std::nullopt;
  std::optional<PropertyValue> previous(std::move(it->second));
  it->second = std::move(value);
  return previous;
}

std::optional<PropertyValue> Node::remove_property(std::string_view key) {
  auto it = properties.find(key);
  if (it == properties.end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry that `it` refers to.
  std::optional<PropertyValue> removed(std::move(it->second));
  properties.erase(it);
  updated_at = now_millis();
  return removed;
}

bool Node::remove_label(std::string_view label) {
  auto it = labels.find(label);
  if (it == labels.end()) return false;
  // `it` points into the set's own storage, which the erase may rearrange or free, so it must not
  // be used afterwards.
  labels.erase(it);
  updated_at = now_millis();
  return true;
}

std::string Node::debug() const {
  std::string out = "Node { id: " + id.to_string() + ", version: " + std::to_string(version) + ", labels: {";
  bool first = true;
  for (const auto& l : labels) {
    if (!first) out += ", ";
    first = false;
    out += label_debug(l);
  }
  out += "}, properties: ";
  append_property_map_debug(out, properties);
  out += ", created_at: " + std::to_string(created_at) + ", updated_at: " + std::to_string(updated_at) + " }";
  return out;
}

Edge Edge::create(EdgeId id, NodeId source, NodeId target, EdgeType type) {
  Edge e;
  e.id = id;
  e.source = source;
  e.target = target;
  e.edge_type = std::move(type);
  e.created_at = now_millis();
  return e;
}

std::string Edge::debug() const {
  std::string out = "Edge { id: " + id.to_string() + ", version: " + std::to_string(version) +
                    ", source: " + source.to_string() + ", target: " + target.to_string() +
                    ", edge_type: " + edge_type_debug(edge_type) + ", properties: ";
  append_property_map_debug(out, properties);
  out += ", created_at: " + std::to_string(created_at) + " }";
  return out;
}

}  // namespace tavrisk::graph
