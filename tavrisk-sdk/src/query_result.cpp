// The query-result conversion: the engine's rows as JSON cells, with the
// nodes and edges that cells hold directly gathered once each.
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "tavrisk-sdk/src/embedded.h"

namespace tavrisk::sdk {

namespace {

using executor::Value;

std::string id_text(std::uint64_t id) { return std::to_string(id); }

JsonObject properties_json(const graph::PropertyMap& properties) {
  JsonObject out;
  for (const auto& [key, value] : properties) out.emplace(key, value.to_json());
  return out;
}

// Label sets iterate in no fixed order; sorted names make results repeatable.
std::vector<std::string> sorted_labels(const graph::LabelSet& labels) {
  std::vector<std::string> out(labels.begin(), labels.end());
  std::sort(out.begin(), out.end());
  return out;
}

JsonValue id_array(const auto& ids) {
  JsonValue out = JsonValue::array();
  out.get_ref<JsonValue::array_t&>().reserve(ids.size());
  for (const auto& id : ids) out.push_back(id_text(id.value));
  return out;
}

class Converter {
 public:
  explicit Converter(const graph::GraphStore& store) : store_(store) {}

  // The cell of a column value; only top-level nodes and edges are gathered.
  bool cell(const Value& value, JsonValue& out) { return convert(value, 0, out); }

  std::vector<models::SdkNode> take_nodes() { return std::move(nodes_); }
  std::vector<models::SdkEdge> take_edges() { return std::move(edges_); }

 private:
  bool convert(const Value& value, std::size_t depth, JsonValue& out) {
    const bool gather = depth == 0;
    switch (value.kind()) {
      case Value::Kind::Property:
        out = value.as_property()->to_json();
        return true;
      case Value::Kind::Node: {
        const executor::NodeValue& n = *value.as_node();
        node_object(n.id.value, sorted_labels(n.node.labels), properties_json(n.node.properties), gather, out);
        return true;
      }
      case Value::Kind::NodeRef: {
        const std::uint64_t id = value.as_node_ref()->id.value;
        if (const graph::Node* node = store_.get_node(graph::NodeId(id))) {
          node_object(id, sorted_labels(node->labels), properties_json(node->properties), gather, out);
        } else {
          node_object(id, {}, {}, gather, out);
        }
        return true;
      }
      case Value::Kind::Edge: {
        const executor::EdgeValue& e = *value.as_edge();
        edge_object(e.id.value, e.edge.source.value, e.edge.target.value, e.edge.edge_type,
                    properties_json(e.edge.properties), gather, out);
        return true;
      }
      case Value::Kind::EdgeRef: {
        // Resolved against the store as a node reference is, so a
        // relationship reads the same wherever it sits: bound directly, in
        // a variable-length list, or inside a list or map.
        const executor::EdgeRef& e = *value.as_edge_ref();
        JsonObject properties;
        if (std::optional<graph::Edge> edge = store_.get_edge_at_version(e.id, graph::GraphStore::current_version)) {
          properties = properties_json(edge->properties);
        }
        edge_object(e.id.value, e.source.value, e.target.value, e.type.str(), std::move(properties), gather, out);
        return true;
      }
      case Value::Kind::Path: {
        const executor::PathValue& p = *value.as_path();
        out = JsonValue::object();
        out["edges"] = id_array(p.edges);
        out["length"] = static_cast<std::uint64_t>(p.edges.size());
        out["nodes"] = id_array(p.nodes);
        return true;
      }
      case Value::Kind::List: {
        if (depth >= kMaxResultDepth) return false;
        const Value::List& items = *value.as_list();
        out = JsonValue::array();
        auto& array = out.get_ref<JsonValue::array_t&>();
        array.resize(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (!convert(items[i], depth + 1, array[i])) return false;
        }
        return true;
      }
      case Value::Kind::Map: {
        if (depth >= kMaxResultDepth) return false;
        out = JsonValue::object();
        auto& object = out.get_ref<JsonObject&>();
        for (const auto& [key, item] : value.as_map()->entries()) {
          if (!convert(item, depth + 1, object[key])) return false;
        }
        return true;
      }
      case Value::Kind::Null:
        out = nullptr;
        return true;
    }
    out = nullptr;
    return true;
  }

  void node_object(std::uint64_t id, std::vector<std::string> labels, JsonObject properties, bool gather,
                   JsonValue& out) {
    std::string id_str = id_text(id);
    out = JsonValue::object();
    out["id"] = id_str;
    out["labels"] = labels;
    out["properties"] = properties;
    if (gather && seen_nodes_.insert(id).second) {
      nodes_.push_back(models::SdkNode{std::move(id_str), std::move(labels), std::move(properties)});
    }
  }

  void edge_object(std::uint64_t id, std::uint64_t source, std::uint64_t target, const std::string& type,
                   JsonObject properties, bool gather, JsonValue& out) {
    std::string id_str = id_text(id);
    std::string source_str = id_text(source);
    std::string target_str = id_text(target);
    out = JsonValue::object();
    out["id"] = id_str;
    out["properties"] = properties;
    out["source"] = source_str;
    out["target"] = target_str;
    out["type"] = type;
    if (gather && seen_edges_.insert(id).second) {
      edges_.push_back(models::SdkEdge{std::move(id_str), std::move(source_str), std::move(target_str), type,
                                       std::move(properties)});
    }
  }

  const graph::GraphStore& store_;
  // Node and edge identifiers live in separate sets, so equal numbers do not collide.
  absl::flat_hash_set<std::uint64_t> seen_nodes_;
  absl::flat_hash_set<std::uint64_t> seen_edges_;
  std::vector<models::SdkNode> nodes_;
  std::vector<models::SdkEdge> edges_;
};

}  // namespace

std::expected<models::QueryResult, TavriskError> record_batch_to_query_result(const executor::RecordBatch& batch,
                                                                             const graph::GraphStore& store) {
  models::QueryResult result;
  result.columns = batch.columns;
  result.records.reserve(batch.records.size());
  Converter converter(store);
  for (const executor::Record& record : batch.records) {
    std::vector<JsonValue>& row = result.records.emplace_back();
    row.resize(batch.columns.size());
    for (std::size_t c = 0; c < batch.columns.size(); ++c) {
      // A projection binds its columns in order: look there first, so a
      // wide row is not searched once per column.
      const Value* value = c < record.bindings.size() && record.bindings[c].name.view() == batch.columns[c]
                               ? &record.bindings[c].value
                               : record.get(batch.columns[c]);
      if (!value) continue;  // an unbound column reads as null
      if (!converter.cell(*value, row[c])) {
        return std::unexpected(TavriskError::query("Result value nested more than " +
                                                   std::to_string(kMaxResultDepth) + " levels deep"));
      }
    }
  }
  result.nodes = converter.take_nodes();
  result.edges = converter.take_edges();
  return result;
}

}  // namespace tavrisk::sdk
