// The hierarchy functions of the function library: subsumes, hierarchy_lca
// and hierarchy_rollup. Each asks one hierarchy index of the store: the one
// named by the optional third argument (which must be usable), else the first
// usable index holding every node given; without such an index the answer is
// false, an empty list or null. They only read: the registry's and the
// entry's read locks are held for one index call each, under the store lock
// the caller holds.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "graph/store.h"
#include "index/hierarchy/manager.h"
#include "query/executor/eval/function_library.h"
#include "query/executor/eval/hierarchy_functions.h"

namespace tavrisk::executor {

namespace hier = index::hierarchy;

Value measure_to_value(const std::optional<hier::MeasureValue>& value) {
  if (!value || value->is_empty()) return Value(graph::PropertyValue::null());
  if (value->is_float()) return float_value(value->as_float());
  const hier::Int128 v = value->as_int();
  if (v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max()) {
    return integer_value(static_cast<std::int64_t>(v));
  }
  return float_value(static_cast<double>(v));
}

namespace {

// The id of a node argument (a node or a node reference).
std::optional<NodeId> node_id_of(const Value& v) {
  if (const NodeValue* n = v.as_node()) return n->id;
  if (const NodeRef* r = v.as_node_ref()) return r->id;
  return std::nullopt;
}

// What every hierarchy function checks first, in this order: graph context,
// then two or three arguments.
std::optional<ExecutionError> check_call(std::string_view fn, std::string_view signature, std::size_t count,
                                         const graph::GraphStore* store) {
  if (store == nullptr) return runtime_error(std::string(fn) + "() requires graph context");
  if (count < 2 || count > 3) return runtime_error(std::string(signature) + " takes 2 or 3 arguments");
  return std::nullopt;
}

ExecResult<NodeId> node_argument(std::string_view fn, const char* which, const Value& v) {
  if (auto id = node_id_of(v)) return *id;
  return std::unexpected(runtime_error(std::string(fn) + "(): " + which + " argument must be a node"));
}

// The entry to ask: the named one when a name is given (absent when it is not
// usable: `named` is then set), else the first usable entry holding `nodes`.
struct Chosen {
  hier::HierarchyEntryHandle entry;
  std::optional<std::string> unusable_name;
};
ExecResult<Chosen> choose_index(std::span<const Value> args, std::span<const NodeId> nodes,
                                const graph::GraphStore& store) {
  const auto& registry = *store.hierarchy_indexes();
  if (args.size() < 3) return Chosen{registry.usable_containing(nodes), std::nullopt};
  auto name = extract_string(args[2]);
  if (!name) return std::unexpected(std::move(name.error()));
  hier::HierarchyEntryHandle entry = registry.usable_named(*name);
  if (!entry) return Chosen{nullptr, std::move(*name)};
  return Chosen{std::move(entry), std::nullopt};
}

ExecResult<Value> fn_subsumes(std::span<const Value> args, const graph::GraphStore* store) {
  if (auto e = check_call("subsumes", "subsumes(child, ancestor[, index])", args.size(), store)) {
    return std::unexpected(std::move(*e));
  }
  auto child = node_argument("subsumes", "first", args[0]);
  if (!child) return std::unexpected(std::move(child.error()));
  auto ancestor = node_argument("subsumes", "second", args[1]);
  if (!ancestor) return std::unexpected(std::move(ancestor.error()));
  const NodeId nodes[] = {*child, *ancestor};
  auto chosen = choose_index(args, nodes, *store);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (chosen->unusable_name) {
    return std::unexpected(runtime_error("subsumes(): no usable hierarchy index named '" + *chosen->unusable_name +
                                         "'                              (it may be stale \u2014 REBUILD it \u2014 "
                                         "or declined)"));
  }
  if (!chosen->entry) return bool_value(false);
  const bool answer = chosen->entry->read([&](const hier::HierarchyEntry& e) {
    return e.index && e.index->subsumes_ids(*child, *ancestor).value_or(false);
  });
  return bool_value(answer);
}

ExecResult<Value> fn_hierarchy_lca(std::span<const Value> args, const graph::GraphStore* store) {
  if (auto e = check_call("hierarchy_lca", "hierarchy_lca(a, b[, index])", args.size(), store)) {
    return std::unexpected(std::move(*e));
  }
  auto a = node_argument("hierarchy_lca", "first", args[0]);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = node_argument("hierarchy_lca", "second", args[1]);
  if (!b) return std::unexpected(std::move(b.error()));
  const NodeId nodes[] = {*a, *b};
  auto chosen = choose_index(args, nodes, *store);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (chosen->unusable_name) {
    return std::unexpected(
        runtime_error("hierarchy_lca(): no usable hierarchy index named '" + *chosen->unusable_name + "'"));
  }
  std::vector<graph::PropertyValue> ids;
  if (chosen->entry) {
    chosen->entry->read([&](const hier::HierarchyEntry& e) {
      if (!e.index) return;
      if (auto found = e.index->lowest_common_ancestors_ids(*a, *b)) {
        ids.reserve(found->size());
        for (NodeId id : *found) ids.push_back(graph::PropertyValue::integer(static_cast<std::int64_t>(id.value)));
      }
    });
  }
  return Value(graph::PropertyValue::array(std::move(ids)));
}

ExecResult<Value> fn_hierarchy_rollup(std::span<const Value> args, const graph::GraphStore* store) {
  if (auto e = check_call("hierarchy_rollup", "hierarchy_rollup(root, op[, index])", args.size(), store)) {
    return std::unexpected(std::move(*e));
  }
  auto root = node_argument("hierarchy_rollup", "first", args[0]);
  if (!root) return std::unexpected(std::move(root.error()));
  auto op_text = extract_text(args[1]);
  if (!op_text) return std::unexpected(std::move(op_text.error()));
  const auto op = hier::parse_rollup(*op_text);
  if (!op) {
    return std::unexpected(runtime_error("hierarchy_rollup(): unsupported aggregate '" + std::string(*op_text) +
                                         "': expected sum, count, min or max"));
  }
  const NodeId nodes[] = {*root};
  auto chosen = choose_index(args, nodes, *store);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (chosen->unusable_name) {
    return std::unexpected(
        runtime_error("hierarchy_rollup(): no usable hierarchy index named '" + *chosen->unusable_name + "'"));
  }
  if (!chosen->entry) return Value(graph::PropertyValue::null());
  return chosen->entry->read([&](const hier::HierarchyEntry& e) {
    return measure_to_value(e.index ? e.index->rollup_id(*root, *op) : std::nullopt);
  });
}

template <ExecResult<Value> (*F)(std::span<const Value>, const graph::GraphStore*)>
ExecResult<Value> call(FunctionCall& c) {
  return F(c.args, c.store);
}

// min_args 0: the graph-context test comes before the argument count.
constexpr FunctionDef kHierarchy[] = {
    {"subsumes", "subsumes", 0, {}, call<fn_subsumes>},
    {"hierarchy_lca", "hierarchy_lca", 0, {}, call<fn_hierarchy_lca>},
    {"hierarchy_rollup", "hierarchy_rollup", 0, {}, call<fn_hierarchy_rollup>},
};

}  // namespace

std::span<const FunctionDef> hierarchy_functions() { return kHierarchy; }

}  // namespace tavrisk::executor
