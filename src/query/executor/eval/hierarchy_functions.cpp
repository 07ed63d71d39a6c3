// The hierarchy functions of the function library: subsumes, hierarchy_lca
// and hierarchy_rollup. Each asks one hierarchy index of the store: the one
// named by the optional third argument, else the first index holding every
// node given; without such an index the answer is false, an empty list or
// null. A usable index answers from its encoding. One whose encoding is out
// of date (stale: relationships of its types were written since its build)
// or was never made (declined) answers from the graph itself, by walking the
// relationships of its types: what a rebuild would answer, never the old
// encoding's word. They only read: the registry's and the entry's read locks
// are held for one index call or walk each, under the store lock the caller
// holds.
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/store.h"
#include "index/hierarchy/manager.h"
#include "query/executor/eval/function_library.h"
#include "query/executor/eval/hierarchy_functions.h"
#include "query/executor/operator/deadline.h"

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

// The order an index's definition states, read from the graph: a node's
// parents and children are its neighbours over relationships of the listed
// types, in the direction the definition gives. Walks visit each node once, so a cycle written
// since the build ends them too.
class GraphWalk {
 public:
  GraphWalk(const graph::GraphStore& store, const hier::HierarchySpec& spec) : store_(store), spec_(spec) {
    for (const std::string& type : spec.edge_types) {
      if (auto code = store.edge_type_code(type)) codes_.push_back(*code);
    }
  }

  // Whether the node takes part in the order: a relationship of a listed
  // type touches it (as an index holds exactly such nodes).
  bool holds(NodeId node) const {
    auto touches = [&](std::span<const graph::AdjEntry> list) {
      return std::any_of(list.begin(), list.end(), [&](const graph::AdjEntry& e) { return listed(e.type_code()); });
    };
    return touches(store_.outgoing(node)) || touches(store_.incoming(node));
  }

  // The node and every node above it (`up`) or below it, each once; the walk
  // stops early once `stop` says so of a node reached, or once the
  // statement's deadline has passed (then `failure()` says so).
  template <class Stop>
  absl::flat_hash_set<NodeId> reach(NodeId from, bool up, Stop&& stop) const {
    absl::flat_hash_set<NodeId> seen{from};
    std::vector<NodeId> pending{from};
    if (stop(from)) return seen;
    while (!pending.empty()) {
      if (auto t = tick_expression(); !t) {
        failure_ = std::move(t.error());
        return seen;
      }
      const NodeId at = pending.back();
      pending.pop_back();
      // Up from a node runs along its outgoing relationships when they point
      // from the lower node to the upper one, else along its incoming ones.
      const auto list = up != spec_.edges_point_down ? store_.outgoing(at) : store_.incoming(at);
      for (const graph::AdjEntry& e : list) {
        if (!listed(e.type_code()) || !seen.insert(e.neighbor()).second) continue;
        if (stop(e.neighbor())) return seen;
        pending.push_back(e.neighbor());
      }
    }
    return seen;
  }
  absl::flat_hash_set<NodeId> reach(NodeId from, bool up) const {
    return reach(from, up, [](NodeId) { return false; });
  }

  bool subsumes(NodeId child, NodeId ancestor) const {
    bool found = false;
    reach(child, true, [&](NodeId n) { return found = n == ancestor; });
    return found;
  }

  // The common ancestors of a and b that have no other common ancestor below
  // them, by ascending id. A common ancestor with one below it has one among
  // its children (every node between them lies above a and b too).
  std::vector<NodeId> lowest_common_ancestors(NodeId a, NodeId b) const {
    const absl::flat_hash_set<NodeId> above_a = reach(a, true);
    absl::flat_hash_set<NodeId> common = reach(b, true);
    absl::erase_if(common, [&](NodeId n) { return !above_a.contains(n); });
    std::vector<NodeId> lowest;
    for (NodeId c : common) {
      const auto below = spec_.edges_point_down ? store_.outgoing(c) : store_.incoming(c);
      const bool has_lower = std::any_of(below.begin(), below.end(), [&](const graph::AdjEntry& e) {
        return listed(e.type_code()) && e.neighbor() != c && common.contains(e.neighbor());
      });
      if (!has_lower) lowest.push_back(c);
    }
    std::sort(lowest.begin(), lowest.end());
    return lowest;
  }

  // The rollup the index would keep: count always; sum, min and max only of a
  // measured index that lists them, over the values of the root and every
  // node below it (the measure read as a build reads it).
  std::optional<hier::MeasureValue> rollup(NodeId root, hier::RollupOp op) const {
    const absl::flat_hash_set<NodeId> below = reach(root, false);
    if (op == hier::RollupOp::Count) return hier::MeasureValue::integer(static_cast<hier::Int128>(below.size()));
    const auto& kept = spec_.aggregates;
    if (!spec_.measure || std::find(kept.begin(), kept.end(), op) == kept.end()) return std::nullopt;
    hier::MeasureValue result = hier::rollup_identity(op);
    for (NodeId n : below) {
      if (auto v = hier::read_node_measure(store_, n, *spec_.measure)) result = hier::combine(op, result, *v);
    }
    return result;
  }

  // Why a walk stopped before its end, if it did: its answer is then void.
  const std::optional<ExecutionError>& failure() const { return failure_; }

 private:
  bool listed(std::uint16_t code) const { return std::find(codes_.begin(), codes_.end(), code) != codes_.end(); }

  const graph::GraphStore& store_;
  const hier::HierarchySpec& spec_;
  std::vector<std::uint16_t> codes_;
  mutable std::optional<ExecutionError> failure_;
};

// The entry to ask: the named one when a name is given (which must exist),
// else the first entry holding every node of `nodes`; nullptr when none.
ExecResult<hier::HierarchyEntryHandle> choose_index(std::string_view fn, std::span<const Value> args,
                                                    std::span<const NodeId> nodes, const graph::GraphStore& store) {
  const auto& registry = *store.hierarchy_indexes();
  if (args.size() < 3) {
    return registry.first_holding(nodes, [&](const hier::HierarchyEntry& e) {
      const GraphWalk walk(store, e.spec);
      return std::all_of(nodes.begin(), nodes.end(), [&](NodeId n) { return walk.holds(n); });
    });
  }
  auto name = extract_string(args[2]);
  if (!name) return std::unexpected(std::move(name.error()));
  hier::HierarchyEntryHandle entry = registry.get(*name);
  if (!entry) return std::unexpected(runtime_error(std::string(fn) + "(): no hierarchy index named '" + *name + "'"));
  return entry;
}

// Asks the entry: its index through `by_index` when it is usable, else the
// graph through `by_walk`, given a walk that holds every node of `nodes`;
// `none` when the walk does not hold them all; the error of a walk that the
// deadline stopped.
template <class R, class ByIndex, class ByWalk>
ExecResult<R> ask(const hier::HierarchyEntryHandle& entry, const graph::GraphStore& store,
                  std::span<const NodeId> nodes, R none, ByIndex&& by_index, ByWalk&& by_walk) {
  return entry->read([&](const hier::HierarchyEntry& e) -> ExecResult<R> {
    if (e.usable()) return by_index(*e.index);
    const GraphWalk walk(store, e.spec);
    if (!std::all_of(nodes.begin(), nodes.end(), [&](NodeId n) { return walk.holds(n); })) return none;
    R answer = by_walk(walk);
    if (walk.failure()) return std::unexpected(*walk.failure());
    return answer;
  });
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
  auto chosen = choose_index("subsumes", args, nodes, *store);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (!*chosen) return bool_value(false);
  auto answer = ask(
      *chosen, *store, nodes, false,
      [&](const hier::OehIndex& index) { return index.subsumes_ids(*child, *ancestor).value_or(false); },
      [&](const GraphWalk& walk) { return walk.subsumes(*child, *ancestor); });
  if (!answer) return std::unexpected(std::move(answer.error()));
  return bool_value(*answer);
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
  auto chosen = choose_index("hierarchy_lca", args, nodes, *store);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  std::vector<NodeId> found;
  if (*chosen) {
    auto answer = ask(
        *chosen, *store, nodes, std::vector<NodeId>(),
        [&](const hier::OehIndex& index) {
          return index.lowest_common_ancestors_ids(*a, *b).value_or(std::vector<NodeId>());
        },
        [&](const GraphWalk& walk) { return walk.lowest_common_ancestors(*a, *b); });
    if (!answer) return std::unexpected(std::move(answer.error()));
    found = std::move(*answer);
  }
  graph::PropertyValue::Array ids;
  ids.reserve(found.size());
  for (NodeId id : found) ids.push_back(graph::PropertyValue::integer(static_cast<std::int64_t>(id.value)));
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
  auto chosen = choose_index("hierarchy_rollup", args, nodes, *store);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (!*chosen) return Value(graph::PropertyValue::null());
  auto answer = ask(
      *chosen, *store, nodes, std::optional<hier::MeasureValue>(),
      [&](const hier::OehIndex& index) { return index.rollup_id(*root, *op); },
      [&](const GraphWalk& walk) { return walk.rollup(*root, *op); });
  if (!answer) return std::unexpected(std::move(answer.error()));
  return measure_to_value(*answer);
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
