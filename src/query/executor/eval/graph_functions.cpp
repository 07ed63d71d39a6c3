/*
 * Implements the built-in functions that take nodes, edges and paths apart: ids, labels, types,
 * properties, end nodes and path members. An entity arrives either as a value carrying its own
 * data or as a reference, and the functions test for each form in turn, going to the store when a
 * reference does not hold what is asked. Properties and keys share one lookup, as do the two edge
 * ends. The table at the end publishes the functions to the catalogue, whose caller has already
 * dealt with null arguments and short calls by the time one runs.
 */
#include "query/executor/eval/graph_functions.h"

#include <string>
#include <string_view>
#include <utility>

#include "graph/store.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/eval/plain_function.h"

namespace tavrisk::executor {

namespace {

using K = graph::PropertyKind;
using graph::GraphStore;
using graph::PropertyMap;

// `count` is the whole phrase, such as "2 arguments", so the caller settles the plural.
ExecutionError missing_argument(std::string_view fn, std::string_view count) {
  return runtime_error(std::string(fn) + "() requires " + std::string(count));
}

ExecutionError node_not_found(NodeId id) { return runtime_error("Node " + std::to_string(id.value) + " not found"); }
ExecutionError edge_not_found(EdgeId id) { return runtime_error("Edge " + std::to_string(id.value) + " not found"); }

// The map rule P gives for x, or its failure; `fn` names the caller in the
// messages ("properties" or "keys").
ExecResult<PropertyMap> property_map_of(const Value& x, const GraphStore* store, std::string_view fn) {
  // Each branch yields a map the caller owns, which is why fn_properties may move it into its
  // result.
  if (const NodeValue* n = x.as_node()) {
    // The store's view holds the column values the copy may lack.
    if (store) return store->node_properties_full(n->id);
    // Without a store the properties carried by the value are the best available, so this form
    // does not fail where a NodeRef does.
    return n->node.properties;
  }
  if (const NodeRef* r = x.as_node_ref()) {
    if (!store) return std::unexpected(runtime_error(std::string(fn) + "() on NodeRef requires store"));
    // Existence is tested before the properties are read, so that a reference to a deleted node
    // fails with, say, "Node 7 not found".
    if (!store->get_node(r->id)) return std::unexpected(node_not_found(r->id));
    return store->node_properties_full(r->id);
  }
  // An edge value answers from its own copy even when there is a store, unlike a node value.
  if (const EdgeValue* e = x.as_edge()) return e->edge.properties;
  if (const EdgeRef* r = x.as_edge_ref()) {
    if (!store) return std::unexpected(runtime_error(std::string(fn) + "() on EdgeRef requires store"));
    // The edge comes back by value, so moving its properties out below does not disturb the store.
    std::optional<graph::Edge> edge = store->get_edge_at_version(r->id, GraphStore::current_version);
    if (!edge) return std::unexpected(edge_not_found(r->id));
    return std::move(edge->properties);
  }
  // Any other property value, a string or a list for instance, falls through to the type error.
  if (const PropertyValue* p = x.as_property(); p && p->is(K::Map)) return p->as_map();
  return std::unexpected(type_error(std::string(fn) + "() requires a node, edge, or map"));
}

// The relationship reference of a live edge, read without copying its
// properties; null when the edge is gone or there is no store.
Value edge_ref_of(EdgeId id, const GraphStore* store) {
  if (!store) return Value::null();
  const std::uint16_t code = store->edge_code(id);
  const std::optional<graph::EdgeEnds> ends = store->edge_endpoints(id);
  // Null covers three cases: the edge has no type code, its ends are not found, or the code lies
  // outside the name table. The last test also guards the indexing on the next line.
  if (code == graph::kNoEdgeType || !ends || code >= store->edge_type_names().size()) return Value::null();
  return Value::edge_ref(id, ends->source, ends->target, TypeName(store->edge_type_names()[code]));
}

}  // namespace

// Node and edge ids are returned as bare integers, so node 7 and edge 7 both give 7; elementId()
// keeps them apart.
ExecResult<Value> fn_id(std::span<const Value> args, const GraphStore*) {
  if (args.empty()) return std::unexpected(missing_argument("id", "1 argument"));
  if (auto n = args[0].node_id()) return Value(PropertyValue::integer(static_cast<std::int64_t>(n->value)));
  if (auto e = args[0].edge_id()) return Value(PropertyValue::integer(static_cast<std::int64_t>(e->value)));
  return std::unexpected(type_error("id() requires node or edge"));
}

// The prefix makes the text distinct across kinds: node 7 gives "node:7" and edge 7 gives
// "edge:7".
ExecResult<Value> fn_element_id(std::span<const Value> args, const GraphStore*) {
  if (args.empty()) return std::unexpected(missing_argument("elementId", "1 argument"));
  if (auto n = args[0].node_id()) return Value(PropertyValue::string("node:" + std::to_string(n->value)));
  if (auto e = args[0].edge_id()) return Value(PropertyValue::string("edge:" + std::to_string(e->value)));
  return std::unexpected(type_error("elementId() requires a node or edge"));
}

// A node value is answered from the labels it carries, even when a store is at hand; only a
// reference is looked up. Both forms pass through sorted_labels, so the order of the result does
// not depend on which form arrived.
ExecResult<Value> fn_labels(std::span<const Value> args, const GraphStore* store) {
  if (args.empty()) return std::unexpected(missing_argument("labels", "1 argument"));
  if (const NodeValue* n = args[0].as_node()) return Value(PropertyValue::array(sorted_labels(n->node.labels)));
  if (const NodeRef* r = args[0].as_node_ref()) {
    if (!store) return std::unexpected(runtime_error("labels() on NodeRef requires store"));
    const graph::Node* node = store->get_node(r->id);
    if (!node) return std::unexpected(node_not_found(r->id));
    return Value(PropertyValue::array(sorted_labels(node->labels)));
  }
  return std::unexpected(type_error("labels() requires a node"));
}

// Takes the node first and the list of labels second, and is true when the node carries every
// string in that list.
ExecResult<Value> fn_has_labels(std::span<const Value> args, const GraphStore* store) {
  if (args.size() < 2) return std::unexpected(missing_argument("hasLabels", "2 arguments"));
  const PropertyValue* list = args[1].as_property();
  if (!list || !list->is(K::Array)) return std::unexpected(type_error("hasLabels expects a label list"));
  // Borrowed from the argument or from the store's node to avoid copying the set, so neither may
  // change until the loop below has finished.
  const graph::LabelSet* labels = nullptr;
  if (const NodeValue* n = args[0].as_node()) {
    labels = &n->node.labels;
  } else if (const NodeRef* r = args[0].as_node_ref()) {
    if (!store) return std::unexpected(runtime_error("hasLabels on NodeRef requires store"));
    const graph::Node* node = store->get_node(r->id);
    // A deleted node has no labels to test: it fails as labels() of it does.
    if (!node) return std::unexpected(node_not_found(r->id));
    labels = &node->labels;
  } else {
    return std::unexpected(type_error("a label test requires a node"));
  }
  // The first missing label decides the result. An empty list gives true, and elements that are
  // not strings are passed over: ["Person", 5] is true for a node labelled Person.
  for (const PropertyValue& label : list->as_array()) {
    if (label.is(K::String) && !labels->contains(label.as_string())) return Value(PropertyValue::boolean(false));
  }
  return Value(PropertyValue::boolean(true));
}

// A reference carries its type name, so no store is needed and a reference to an edge deleted
// since still answers.
ExecResult<Value> fn_type(std::span<const Value> args, const GraphStore*) {
  if (args.empty()) return std::unexpected(missing_argument("type", "1 argument"));
  if (const EdgeValue* e = args[0].as_edge()) return Value(PropertyValue::string(e->edge.edge_type));
  if (const EdgeRef* r = args[0].as_edge_ref()) return Value(PropertyValue::string(r->type.view()));
  return std::unexpected(type_error("type() requires an edge"));
}

// The clock is charged one unit of work per property, counted before the map is moved away; a
// failure there ends the call in place of the result.
ExecResult<Value> fn_properties(std::span<const Value> args, const GraphStore* store) {
  if (args.empty()) return std::unexpected(missing_argument("properties", "1 argument"));
  auto map = property_map_of(args[0], store, "properties");
  // The error is moved into a new result because the lookup's result holds a PropertyMap and this
  // one a Value.
  if (!map) return std::unexpected(std::move(map.error()));
  // A node may hold a great many properties: their copy reads the clock.
  if (auto t = tick_expression(map->size()); !t) return std::unexpected(std::move(t.error()));
  return Value(PropertyValue::map(std::move(*map)));
}

// Uses the same lookup as properties(), so the two agree on which entries an entity has and fail
// in the same cases, with only the function name in the message differing.
ExecResult<Value> fn_keys(std::span<const Value> args, const GraphStore* store) {
  if (args.empty()) return std::unexpected(missing_argument("keys", "1 argument"));
  auto map = property_map_of(args[0], store, "keys");
  if (!map) return std::unexpected(std::move(map.error()));
  // A node may hold a great many properties: their copy reads the clock.
  if (auto t = tick_expression(map->size()); !t) return std::unexpected(std::move(t.error()));
  PropertyValue::Array keys;
  keys.reserve(map->size());
  for (const auto& entry : *map) keys.push_back(PropertyValue::string(entry.first));
  // Runs once all names are in, so that the result does not follow the map's own iteration order.
  sorted_keys(keys);
  return Value(PropertyValue::array(std::move(keys)));
}

namespace {

// Both forms of an edge hold the ids of their ends, so no store is consulted. For an edge from
// node 3 to node 8, `start` gives a reference to 3, otherwise to 8. Whether that node still exists
// is not checked here; labels() or properties() on the reference will report it.
ExecResult<Value> edge_end(std::span<const Value> args, bool start) {
  const char* fn = start ? "startNode" : "endNode";
  if (args.empty()) return std::unexpected(missing_argument(fn, "1 argument"));
  if (const EdgeValue* e = args[0].as_edge()) return Value::node_ref(start ? e->edge.source : e->edge.target);
  if (const EdgeRef* r = args[0].as_edge_ref()) return Value::node_ref(start ? r->source : r->target);
  return std::unexpected(type_error(std::string(fn) + "() requires an edge"));
}

}  // namespace

ExecResult<Value> fn_start_node(std::span<const Value> args, const GraphStore*) { return edge_end(args, true); }
ExecResult<Value> fn_end_node(std::span<const Value> args, const GraphStore*) { return edge_end(args, false); }

// A path holds ids only, so the list is made of references in path order, and a node the path
// visits twice appears twice.
ExecResult<Value> fn_nodes(std::span<const Value> args, const GraphStore*) {
  if (args.empty()) return std::unexpected(missing_argument("nodes", "1 argument"));
  const PathValue* path = args[0].as_path();
  if (!path) return std::unexpected(type_error("nodes() requires a path"));
  Value::List out;
  out.reserve(path->nodes.size());
  for (NodeId id : path->nodes) out.push_back(Value::node_ref(id));
  return Value(std::move(out));
}

// Every edge of the path gets one entry, in path order. One that cannot be read becomes null
// instead of failing the call, which keeps positions aligned: if the second of three edges is
// gone, the result is reference, null, reference. Without a store all entries are null. Source and
// target are those the store records for the edge, whichever way the path crossed it.
ExecResult<Value> fn_relationships(std::span<const Value> args, const GraphStore* store) {
  if (args.empty()) return std::unexpected(missing_argument("relationships", "1 argument"));
  const PathValue* path = args[0].as_path();
  if (!path) return std::unexpected(type_error("relationships() requires a path"));
  Value::List out;
  out.reserve(path->edges.size());
  for (EdgeId id : path->edges) out.push_back(edge_ref_of(id, store));
  return Value(std::move(out));
}

namespace {

// The first name must be lower case, since resolve_function lower-cases the query's spelling
// before the lookup; the second is for messages. The empty braces select the standard arity text.
// The number is only a minimum: call_function sets no upper limit, so surplus arguments are still
// evaluated and a null among them makes the result null.
constexpr FunctionDef kGraph[] = {
    {"id", "id", 1, {}, call_plain<fn_id>},
    {"elementid", "elementId", 1, {}, call_plain<fn_element_id>},
    {"labels", "labels", 1, {}, call_plain<fn_labels>},
    {"haslabels", "hasLabels", 2, {}, call_plain<fn_has_labels>},
    {"type", "type", 1, {}, call_plain<fn_type>},
    {"properties", "properties", 1, {}, call_plain<fn_properties>},
    {"keys", "keys", 1, {}, call_plain<fn_keys>},
    {"startnode", "startNode", 1, {}, call_plain<fn_start_node>},
    {"endnode", "endNode", 1, {}, call_plain<fn_end_node>},
    {"nodes", "nodes", 1, {}, call_plain<fn_nodes>},
    {"relationships", "relationships", 1, {}, call_plain<fn_relationships>},
    {"rels", "rels", 1, {}, call_plain<fn_relationships>},
};

}  // namespace

// The catalogue keeps pointers to these entries, which is sound because the table has static
// storage.
std::span<const FunctionDef> graph_functions() { return kGraph; }

}  // namespace tavrisk::executor
