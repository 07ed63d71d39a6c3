#include "query/executor/eval/pattern.h"

#include <algorithm>
#include <cmath>
#include <span>

#include <absl/container/flat_hash_set.h>

#include "base/hash_growth.h"
#include "base/memory_budget.h"
#include "graph/adjacency.h"
#include "graph/model/label_members.h"
#include "graph/store.h"
#include "index/manager.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/comprehensions.h"
#include "query/executor/eval/edge_types.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/function_library.h"
#include "query/executor/eval/functions.h"
#include "query/executor/operator/any_label.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

using query::Direction;

// Adjacency lists this short are read whole: a binary search would cost
// about as much.
constexpr std::size_t kRangedAdjacencyMin = 16;

// ---- compilation ----

// Whether a property map has entries evaluated on the row.
bool evaluates(const std::vector<PatternProperty>& props) {
  return std::any_of(props.begin(), props.end(), [](const PatternProperty& p) { return p.expr.has_value(); });
}

struct PatternCompiler {
  CompileScope& scope;
  std::size_t depth;
  PatternPlan& plan;

  std::uint32_t local(const std::optional<std::string>& name, PatternLocal kind) {
    if (!name) return kNoLocal;
    for (std::size_t i = 0; i < plan.names.size(); ++i) {
      if (same_text(plan.names[i].view(), *name)) return static_cast<std::uint32_t>(i);
    }
    plan.names.emplace_back(*name);
    plan.kinds.push_back(kind);
    return static_cast<std::uint32_t>(plan.names.size() - 1);
  }

  // Names first (the frame must be complete before anything is compiled in it).
  void declare(const query::PathPattern& path, PatternPathPlan& out) {
    out.path_local = local(path.path_variable, PatternLocal::Path);
    out.start.local = local(path.start.variable, PatternLocal::Node);
    out.hops.resize(path.segments.size());
    for (std::size_t i = 0; i < path.segments.size(); ++i) {
      out.hops[i].local = local(path.segments[i].edge.variable, PatternLocal::Relationship);
      out.hops[i].node.local = local(path.segments[i].node.variable, PatternLocal::Node);
    }
  }

  std::vector<PatternProperty> properties(const std::optional<graph::PropertyValue::Map>& literals,
                                          const std::optional<query::ExpressionMap>& exprs) {
    std::vector<PatternProperty> out;
    if (literals) {
      for (const auto& [key, value] : *literals) out.push_back(PatternProperty{PropertyKey(key, scope.store()), &value, {}});
    }
    if (exprs) {
      for (const auto& [key, expr] : *exprs) {
        out.push_back(PatternProperty{PropertyKey(key, scope.store()), nullptr, scope.compile(expr, depth + 1)});
      }
    }
    return out;
  }

  void node(const query::NodePattern& n, PatternNodeTest& out) {
    out.labels = n.labels;
    out.properties = properties(n.properties, n.property_exprs);
  }

  void fill(const query::PathPattern& path, PatternPathPlan& out) {
    node(path.start, out.start);
    for (std::size_t i = 0; i < path.segments.size(); ++i) {
      const query::PathSegment& seg = path.segments[i];
      PatternHop& hop = out.hops[i];
      hop.types = seg.edge.types;
      hop.direction = seg.edge.direction;
      if (seg.edge.length) {
        hop.min = seg.edge.length->min.value_or(1);
        hop.max = seg.edge.length->max.value_or(kOpenHops);
      }
      hop.properties = properties(seg.edge.properties, seg.edge.property_exprs);
      node(seg.node, hop.node);
    }
    out.reversed = reverse(out);
  }

  // An index lookup for a labelled start written with a literal value of a
  // key that every one of its labels indexes (any one label may hold the
  // node), when no seed of the filter narrows it.
  std::vector<PatternPathPlan::Seed> literal_seeds(const PatternNodeTest& start) const {
    const graph::GraphStore* store = scope.store();
    if (store == nullptr || start.labels.empty() || !store->property_indexes()) return {};
    for (const PatternProperty& p : start.properties) {
      if (p.literal == nullptr || !seedable(*p.literal)) continue;
      const std::string key(p.key.text());
      const bool indexed = std::all_of(start.labels.begin(), start.labels.end(), [&](const std::string& label) {
        return store->property_indexes()->get_index(label, key) != nullptr;
      });
      if (indexed) return {PatternPathPlan::Seed{key, nullptr, p.literal}};
    }
    return {};
  }

  // Values whose index entry holds every node the node test accepts for
  // them (a list or map value, which indexes may not hold, or a NaN is
  // left to the scan).
  static bool seedable(const PropertyValue& v) {
    switch (v.kind()) {
      case PropertyValue::Kind::Integer:
      case PropertyValue::Kind::String:
      case PropertyValue::Kind::Boolean:
        return true;
      case PropertyValue::Kind::Float:
        return std::isfinite(v.as_float());
      default:
        return false;
    }
  }

  static std::shared_ptr<const PatternPathPlan> reverse(const PatternPathPlan& path) {
    if (path.hops.empty() || path.path_local != kNoLocal || evaluates(path.start.properties)) return nullptr;
    for (const PatternHop& hop : path.hops) {
      const bool variable_length = hop.min != 1 || hop.max != 1;
      if (evaluates(hop.properties) || evaluates(hop.node.properties) || (variable_length && hop.local != kNoLocal)) {
        return nullptr;
      }
    }
    auto out = std::make_shared<PatternPathPlan>();
    out->start = path.hops.back().node;
    for (std::size_t i = path.hops.size(); i-- > 0;) {
      PatternHop hop = path.hops[i];
      if (hop.direction == Direction::Outgoing) {
        hop.direction = Direction::Incoming;
      } else if (hop.direction == Direction::Incoming) {
        hop.direction = Direction::Outgoing;
      }
      hop.node = i == 0 ? path.start : path.hops[i - 1].node;
      out->hops.push_back(std::move(hop));
    }
    return out;
  }
};

// ---- the search ----

enum class Step : std::uint8_t { Go, Stop };

// One level of the walk: the node reached after `depth` hops of segment
// `hop`, and how far its choices have been tried.
struct Entry {
  std::uint32_t hop = 0;
  std::uint32_t depth = 0;
  NodeId node;
  EdgeId edge;                           // the relationship that led here (when `took_edge`)
  std::uint32_t bound_local = kNoLocal;  // a node variable bound on the way here, unbound on the way back
  std::uint32_t pos = 0;                 // position in the adjacency list being walked
  std::uint8_t phase = 0;                // 0: try ending the segment here; 1: outgoing; 2: incoming; 3: done
  bool took_edge = false;
};

// The buffers of one search, reused across rows.
struct Scratch {
  std::vector<Value> locals;
  std::vector<std::uint8_t> pinned;  // per variable: bound by the row, so it restricts
  std::vector<Entry> stack;
  std::vector<std::uint64_t> used;
  // The same relationships hashed, kept only while `used` is long (a long
  // variable-length walk), so the distinctness test stays constant-time.
  absl::flat_hash_set<std::uint64_t> used_set;
  // The nodes an open last hop has gone on from (EXISTS).
  absl::flat_hash_set<NodeId> expanded;
  // Per node test (start, then each hop's end): the labels it carries one of.
  std::vector<AnyLabel> node_labels;
  std::vector<std::uint16_t> codes;
  std::vector<std::uint32_t> code_begin;  // per hop, into codes
  std::vector<NodeId> path_nodes;
  std::vector<EdgeId> path_edges;
  TypeNameCache type_names;
  // The starts a path's seeds looked up, and the indexes they were looked up in.
  std::vector<NodeId> seeded;
  std::vector<index::IndexManager::Handle> seed_indexes;
};

// Searches nest (an EXISTS in the WHERE of another), so each takes its own
// scratch from the thread's pool and gives it back when done.
class ScratchLease {
 public:
  ScratchLease() {
    if (in_use_ == pool_.size()) pool_.push_back(std::make_unique<Scratch>());
    scratch_ = pool_[in_use_++].get();
  }
  ~ScratchLease() {
    // A very long walk does not leave its buffers with the thread.
    constexpr std::size_t kKeep = 1 << 14;
    if (scratch_->stack.capacity() > kKeep) {
      scratch_->stack = {};
      scratch_->used = {};
      scratch_->used_set = {};
    }
    --in_use_;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() const { return *scratch_; }

 private:
  static thread_local std::vector<std::unique_ptr<Scratch>> pool_;
  static thread_local std::size_t in_use_;
  Scratch* scratch_;
};

thread_local std::vector<std::unique_ptr<Scratch>> ScratchLease::pool_;
thread_local std::size_t ScratchLease::in_use_ = 0;

using Status = std::expected<void, ExecutionError>;

// A turn of the walk that finds every node a correlated EXISTS holds for:
// the outer node's variable is left free, each complete match adds the
// node it bound, and the walk pauses after `budget` steps.
struct Collect {
  std::uint32_t local = kNoLocal;
  NodeBits& nodes;
  std::uint64_t budget = 0;
};

// That walk between its turns: its frame and stack, the nodes it starts
// from and how far it has gone through them, what it has found. It reads
// nothing of the rows (an empty row stands in for them).
struct OuterWalk final : OuterNodes::Walk {
  explicit OuterWalk(std::size_t slots) : nodes(slots) {}
  Scratch scratch;
  Record row;
  std::vector<NodeId> starts;
  std::size_t next = 0;
  bool listed = false;
  NodeBits nodes;
};

enum class Turn : std::uint8_t { Done, Paused, GiveUp };

// A walk starts from at most this many nodes: one from a few nodes is small
// beside the rows' searches, one from many may not be.
inline constexpr std::size_t kFewStarts = 128;

class Matcher {
 public:
  Matcher(const PatternPlan& plan, const RowRef& row, const GraphStore& store, Scratch& s, bool exists,
          ListCollector* out, Collect* collect = nullptr)
      : plan_(plan),
        store_(store),
        s_(s),
        framed_(row, plan.base, std::span<const Value>(), plan.names),
        row_(row),
        exists_(exists),
        out_(out),
        collect_(collect) {
    // A walk keeps its frame from turn to turn.
    if (collect == nullptr) {
      s_.locals.assign(plan.names.size(), Value());
      s_.pinned.assign(plan.names.size(), 0);
    }
    framed_ = RowRef(row, plan.base, std::span<const Value>(s_.locals), plan.names);
  }

  // One turn of the outer nodes' walk (collecting): on from where it
  // paused, until it is done or has spent its budget.
  ExecResult<Turn> take_turn(OuterWalk& w) {
    const PatternPathPlan& written = plan_.paths.front();
    const PatternPathPlan& path = plan_.walk_reversed ? *written.reversed : written;
    path_ = &path;
    resolve(path);
    const PatternNodeTest& start = path.start;
    if (!w.listed) {
      s_.locals.assign(plan_.names.size(), Value());
      s_.pinned.assign(plan_.names.size(), 0);
      framed_ = RowRef(row_, plan_.base, std::span<const Value>(s_.locals), plan_.names);
      s_.stack.clear();
      std::optional<Status> seeded;
      if (!path.seeds.empty()) seeded = seeded_starts(path);
      if (seeded) {
        if (!*seeded) return std::unexpected(std::move(seeded->error()));
        w.starts = s_.seeded;
      } else if (!start.labels.empty()) {
        for_each_any_label_member(s_.node_labels[0], [&](NodeId id) {
          w.starts.push_back(id);
          return w.starts.size() <= kFewStarts;
        });
      }
      if (start.labels.empty() || w.starts.size() > kFewStarts) return Turn::GiveUp;
      w.listed = true;
    }
    auto paused = [&](ExecutionError e) -> ExecResult<Turn> {
      if (spent_) return Turn::Paused;
      return std::unexpected(std::move(e));
    };
    while (true) {
      if (!s_.stack.empty()) {
        if (auto walked = walk(); !walked) return paused(std::move(walked.error()));
        if (start.local != kNoLocal) s_.locals[start.local] = Value();
      }
      if (w.next == w.starts.size()) return Turn::Done;
      if (auto t = step(); !t) return paused(std::move(t.error()));
      const NodeId id = w.starts[w.next++];
      auto holds = node_holds(start, 0, id);
      if (!holds) return std::unexpected(std::move(holds.error()));
      if (!*holds) continue;
      if (start.local != kNoLocal) s_.locals[start.local] = Value::node_ref(id);
      s_.used.clear();
      s_.used_set.clear();
      s_.stack.push_back(Entry{0, 0, id, EdgeId(), kNoLocal, 0, 0, false});
    }
  }

  // Runs every path; for EXISTS, whether one matched.
  ExecResult<bool> run() {
    for (const PatternPathPlan& path : plan_.paths) {
      auto found = run_path(path);
      if (!found) return found;
      if (*found) return true;
    }
    return false;
  }

  // The start nodes tried and relationships looked at.
  std::uint64_t steps() const { return steps_; }

  // Makes run() gather the range of the compared property over every match
  // (PatternPlan::compared) instead of testing the filter; it ends early
  // once a value is not an integer.
  void gather_into(OuterExtremes::Range* range) { range_ = range; }

 private:
  // One unit of the search's work.
  Status step() {
    ++steps_;
    if (collect_ != nullptr && steps_ > collect_->budget) {
      spent_ = true;
      return std::unexpected(ExecutionError::runtime("walk past its budget"));
    }
    return ticker_.tick();
  }

  // The frame as the row gives it: each variable the row binds (and the
  // pattern's own kinds allow) restricts the match. False when a variable
  // is bound to something the pattern cannot match (a null, or a value of
  // another kind), so this path has no match.
  bool seed_frame() {
    for (std::size_t i = 0; i < plan_.names.size(); ++i) {
      s_.locals[i] = Value();
      s_.pinned[i] = 0;
      if (plan_.kinds[i] == PatternLocal::Path) continue;
      Value cell;
      const Value* bound = plan_.outer[i].bound_in(row_, cell);
      if (!bound) continue;
      const bool fits = plan_.kinds[i] == PatternLocal::Node ? bound->is_node() : bound->is_edge();
      if (!fits) return false;
      s_.locals[i] = *bound;
      s_.pinned[i] = 1;
    }
    return true;
  }

  // Labels and relationship types of the path, resolved once per search.
  void resolve(const PatternPathPlan& path) {
    // Resized, never shrunk: each test keeps its buffers for the next row.
    if (s_.node_labels.size() < path.hops.size() + 1) s_.node_labels.resize(path.hops.size() + 1);
    std::size_t test = 0;
    auto labels = [&](const PatternNodeTest& t) { s_.node_labels[test++].resolve(t.labels, store_); };
    labels(path.start);
    s_.codes.clear();
    s_.code_begin.clear();
    for (const PatternHop& hop : path.hops) {
      labels(hop.node);
      s_.code_begin.push_back(static_cast<std::uint32_t>(s_.codes.size()));
      for (const std::string& type : hop.types) {
        if (auto code = store_.edge_type_code(type)) s_.codes.push_back(*code);
      }
    }
    s_.code_begin.push_back(static_cast<std::uint32_t>(s_.codes.size()));
  }

  // Whether one property map holds for the value's properties.
  ExecResult<bool> properties_hold(const std::vector<PatternProperty>& props, const Value& holder) {
    for (const PatternProperty& p : props) {
      PropView want{PropView::Unset{}};
      EvalSlot evaluated;
      if (p.literal) {
        want.assign(*p.literal);
      } else {
        if (auto st = eval_into(*p.expr, framed_, store_, evaluated); !st) return std::unexpected(std::move(st.error()));
        const PropView* v = evaluated.property();
        // A node, a list or a map is never a property's value.
        if (v == nullptr) return false;
        want = *v;
      }
      if (want.is_null()) return false;
      PropView have{PropView::Unset{}};
      std::optional<PropertyValue> scratch;
      resolve_property_into(holder, p.key, store_, have, scratch);
      if (have.is_null() || !views_equal(have, want)) return false;
    }
    return true;
  }

  // Node test number `test` (0 the start, h + 1 the end of hop h).
  ExecResult<bool> node_holds(const PatternNodeTest& t, std::size_t test, NodeId id) {
    if (!store_.node_exists(id)) return false;
    if (t.local != kNoLocal && !s_.locals[t.local].is(Value::Kind::Null)) {
      const std::optional<NodeId> bound = s_.locals[t.local].node_id();
      if (!bound || *bound != id) return false;
    }
    if (!s_.node_labels[test].matches(id)) return false;
    if (t.properties.empty()) return true;
    return properties_hold(t.properties, Value::node_ref(id));
  }

  static bool holds_node(const Value& v) { return !v.is(Value::Kind::Null); }

  ExecResult<bool> run_path(const PatternPathPlan& written) {
    if (!seed_frame()) return false;
    const PatternPathPlan* chosen = &written;
    if (written.reversed) {
      const std::uint32_t first = written.start.local;
      const std::uint32_t last = written.hops.back().node.local;
      const bool start_bound = first != kNoLocal && holds_node(s_.locals[first]);
      const bool end_bound = last != kNoLocal && holds_node(s_.locals[last]);
      if (!start_bound && end_bound) chosen = written.reversed.get();
    }
    const PatternPathPlan& path = *chosen;
    path_ = &path;
    resolve(path);
    // EXISTS of a path that ends in an open variable-length hop (from 0 or
    // 1 hops, naming neither the relationships nor the path) asks only
    // which nodes that hop reaches: a reached node need not be walked on
    // from twice. Any node it reaches at all, it reaches over a path, which
    // uses no relationship twice; and a way back to the hop's first node
    // is found as a relationship back into it, which the first walk meets.
    reach_hop_ = kNoReach;
    if (exists_ && path.path_local == kNoLocal && !path.hops.empty()) {
      const PatternHop& last = path.hops.back();
      if (last.min <= 1 && last.max == kOpenHops && last.local == kNoLocal) {
        reach_hop_ = static_cast<std::uint32_t>(path.hops.size() - 1);
      }
    }
    const PatternNodeTest& start = path.start;
    auto try_start = [&](NodeId id) -> ExecResult<bool> {
      if (auto t = step(); !t) return std::unexpected(std::move(t.error()));
      auto holds = node_holds(start, 0, id);
      if (!holds || !*holds) return holds;
      const bool bind = start.local != kNoLocal && s_.locals[start.local].is(Value::Kind::Null);
      if (bind) s_.locals[start.local] = Value::node_ref(id);
      ExecResult<bool> found = from_start(id);
      if (bind) s_.locals[start.local] = Value();
      return found;
    };
    if (start.local != kNoLocal && !s_.locals[start.local].is(Value::Kind::Null)) {
      return try_start(*s_.locals[start.local].node_id());
    }
    if (!path.seeds.empty()) {
      if (auto starts = seeded_starts(path)) {
        if (!*starts) return std::unexpected(std::move(starts->error()));
        for (NodeId id : s_.seeded) {
          auto found = try_start(id);
          if (!found || *found) return found;
        }
        return false;
      }
    }
    if (!start.labels.empty()) {
      ExecResult<bool> found = false;
      for_each_any_label_member(s_.node_labels[0], [&](NodeId id) {
        found = try_start(id);
        return found && !*found;
      });
      return found;
    }
    const std::size_t slots = store_.node_slot_count();
    for (std::size_t i = 1; i < slots; ++i) {
      const NodeId id(i);
      if (!store_.node_exists(id)) continue;
      auto found = try_start(id);
      if (!found || *found) return found;
    }
    return false;
  }

  // The starts the path's seeds give, into s_.seeded (ascending, once each);
  // nothing when a label of the start has no index on a seed's key (the
  // starts are then scanned).
  std::optional<Status> seeded_starts(const PatternPathPlan& path) {
    const std::shared_ptr<index::IndexManager>& registry = store_.property_indexes();
    if (!registry) return std::nullopt;
    std::vector<index::IndexManager::Handle>& handles = s_.seed_indexes;
    // A dropped index is not kept alive by the thread's scratch.
    struct Release {
      std::vector<index::IndexManager::Handle>& held;
      ~Release() { held.clear(); }
    } release{handles};
    for (const PatternPathPlan::Seed& seed : path.seeds) {
      for (const std::string& label : path.start.labels) {
        index::IndexManager::Handle handle = registry->get_index(label, seed.key);
        if (!handle) return std::nullopt;
        handles.push_back(std::move(handle));
      }
    }
    s_.seeded.clear();
    std::size_t h = 0;
    for (const PatternPathPlan::Seed& seed : path.seeds) {
      std::optional<PropertyValue> value;
      if (seed.literal != nullptr) {
        if (!seed.literal->is_null()) value = *seed.literal;
      } else {
        EvalSlot evaluated;
        if (auto st = eval_into(*seed.value, framed_, store_, evaluated); !st) return Status(std::unexpected(st.error()));
        const PropView* v = evaluated.property();
        // Null, or a value no property holds: no node has it.
        if (v != nullptr && !v->is_null()) value = v->materialize();
      }
      ++steps_;
      for (std::size_t l = 0; l < path.start.labels.size(); ++l, ++h) {
        if (!value) continue;
        // 0.0 and -0.0 are equal and may be filed apart.
        const bool zero = value->is(PropertyValue::Kind::Float) && value->as_float() == 0.0;
        handles[h]->read([&](const index::PropertyIndex& ix) {
          auto add = [&](const PropertyValue& key) {
            if (const index::IdSet* ids = ix.find(key)) ids->for_each([&](NodeId id) { s_.seeded.push_back(id); });
          };
          add(*value);
          if (zero) add(PropertyValue::floating(-value->as_float()));
        });
      }
    }
    std::sort(s_.seeded.begin(), s_.seeded.end());
    s_.seeded.erase(std::unique(s_.seeded.begin(), s_.seeded.end()), s_.seeded.end());
    return Status{};
  }

  // The walk from one start node; true when EXISTS has its match.
  ExecResult<bool> from_start(NodeId start) {
    const std::vector<PatternHop>& hops = path_->hops;
    s_.used.clear();
    s_.used_set.clear();
    if (hops.empty()) return complete(start);
    s_.stack.clear();
    s_.stack.push_back(Entry{0, 0, start, EdgeId(), kNoLocal, 0, 0, false});
    ExecResult<bool> result = walk();
    // A search that ended early leaves entries whose bindings are undone here.
    while (!s_.stack.empty()) pop();
    return result;
  }

  void pop() {
    const Entry done = s_.stack.back();
    s_.stack.pop_back();
    if (done.bound_local != kNoLocal) s_.locals[done.bound_local] = Value();
    if (done.took_edge) {
      unuse();
      const PatternHop& hop = path_->hops[done.hop];
      if (hop.local != kNoLocal && !s_.pinned[hop.local]) {
        // Back to the relationship of the hop before, if the segment had one.
        const bool earlier = done.depth > 1;
        s_.locals[hop.local] = earlier ? edge_value(s_.stack.back()) : Value();
      }
    }
  }

  static constexpr std::size_t kHashUsedFrom = 32;

  bool is_used(EdgeId edge) const {
    if (!s_.used_set.empty()) return s_.used_set.contains(edge.value);
    return std::find(s_.used.begin(), s_.used.end(), edge.value) != s_.used.end();
  }
  void use(EdgeId edge) {
    s_.used.push_back(edge.value);
    if (s_.used.size() > kHashUsedFrom) {
      // The set lives on with the thread: it grows only where its memory
      // can be had, so running out never leaves it half grown.
      if (s_.used_set.empty()) {
        base::reserve_more(s_.used_set, s_.used.size());
        s_.used_set.insert(s_.used.begin(), s_.used.end());
      } else {
        base::reserve_one_more(s_.used_set);
        s_.used_set.insert(edge.value);
      }
    }
  }
  void unuse() {
    if (!s_.used_set.empty()) {
      s_.used_set.erase(s_.used.back());
      if (s_.used.size() - 1 <= kHashUsedFrom) s_.used_set.clear();
    }
    s_.used.pop_back();
  }

  Value edge_value(const Entry& e) {
    const auto ends = store_.edge_endpoints(e.edge);
    const std::uint16_t code = store_.edge_code(e.edge);
    return Value::edge_ref(e.edge, ends ? ends->source : NodeId(), ends ? ends->target : NodeId(),
                           s_.type_names.name_of(code, store_));
  }

  ExecResult<bool> walk() {
    const std::vector<PatternHop>& hops = path_->hops;
    while (!s_.stack.empty()) {
      Entry& e = s_.stack.back();
      const PatternHop& hop = hops[e.hop];
      if (e.phase == 0) {
        e.phase = 1;
        // A node this walk has already gone on from: whatever it reaches was
        // tried then (it is still tested as an end).
        if (e.hop == reach_hop_) {
          if (e.depth == 0) s_.expanded.clear();
          base::reserve_one_more(s_.expanded);
          if (!s_.expanded.insert(e.node).second) e.phase = 3;
        }
        if (e.depth < hop.min) continue;
        auto holds = node_holds(hop.node, e.hop + 1, e.node);
        if (!holds) return std::unexpected(std::move(holds.error()));
        if (!*holds) continue;
        // A node the collecting walk has already found as the outer node
        // adds nothing more.
        if (collect_ != nullptr && hop.node.local == collect_->local &&
            s_.locals[collect_->local].is(Value::Kind::Null) && collect_->nodes.contains(e.node)) {
          continue;
        }
        std::uint32_t bound = kNoLocal;
        if (hop.node.local != kNoLocal && s_.locals[hop.node.local].is(Value::Kind::Null)) {
          bound = hop.node.local;
          s_.locals[bound] = Value::node_ref(e.node);
        }
        if (e.hop + 1 == hops.size()) {
          auto found = complete(e.node);
          if (bound != kNoLocal) s_.locals[bound] = Value();
          if (!found || *found) return found;
          if (cut_) cut_back();
        } else {
          const Entry next{e.hop + 1, 0, e.node, EdgeId(), bound, 0, 0, false};
          s_.stack.push_back(next);  // `e` is not used past here
        }
        continue;
      }
      if (e.phase < 3 && e.depth < hop.max) {
        auto advanced = advance(e, hop);
        if (!advanced) return std::unexpected(std::move(advanced.error()));
        continue;
      }
      pop();
    }
    return false;
  }

  // Tries the next relationship out of `e`'s node; pushes the walk's next
  // entry, or moves `e` on to its next list (or to done).
  Status advance(Entry& e, const PatternHop& hop) {
    const bool outgoing = e.phase == 1;
    if ((outgoing && hop.direction == Direction::Incoming) || (!outgoing && hop.direction == Direction::Outgoing)) {
      ++e.phase;
      e.pos = 0;
      return {};
    }
    const std::span<const graph::AdjEntry> list = outgoing ? store_.outgoing(e.node) : store_.incoming(e.node);
    // The last hop the segment may take must end at an end node the frame
    // already holds: go straight to it in the list, which is sorted by
    // neighbour.
    std::optional<NodeId> pin;
    if (e.depth + 1 == hop.max && hop.node.local != kNoLocal) pin = s_.locals[hop.node.local].node_id();
    std::size_t i = e.pos;
    if (pin && i == 0) i = graph::AdjacencyList::lower_bound(list, *pin);
    // A single hop ends at a node of the end's labels, which lies between
    // the lowest and highest ids their nodes have: a long list (a node with
    // many relationships of other kinds to other nodes) is read only there.
    const AnyLabel& ends = s_.node_labels[e.hop + 1];
    const bool ranged = !pin && hop.max == 1 && ends.restricts();
    if (ranged && i == 0 && list.size() > kRangedAdjacencyMin) i = graph::AdjacencyList::lower_bound(list, ends.low());
    const std::uint32_t codes_from = s_.code_begin[e.hop];
    const std::uint32_t codes_to = s_.code_begin[e.hop + 1];
    const bool typed = !hop.types.empty();
    for (; i < list.size(); ++i) {
      if (auto t = step(); !t) return t;
      const graph::AdjEntry& entry = list[i];
      const NodeId neighbour = entry.neighbor();
      if (pin && neighbour != *pin) break;
      if (ranged && neighbour.value > ends.high().value) break;
      // A self-loop is listed once, from the outgoing side, as MATCH lists it.
      if (!outgoing && hop.direction == Direction::Both && neighbour == e.node) continue;
      if (typed) {
        const std::uint16_t code = entry.type_code();
        const auto* first = s_.codes.data() + codes_from;
        const auto* last = s_.codes.data() + codes_to;
        if (std::find(first, last, code) == last) continue;
      }
      const EdgeId edge = entry.edge();
      if (is_used(edge)) continue;
      if (hop.local != kNoLocal && s_.pinned[hop.local] && s_.locals[hop.local].edge_id() != edge) continue;
      const NodeId source = outgoing ? e.node : neighbour;
      const NodeId target = outgoing ? neighbour : e.node;
      Value previous;
      const bool rebind = hop.local != kNoLocal && !s_.pinned[hop.local];
      if (rebind) {
        previous = std::move(s_.locals[hop.local]);
        s_.locals[hop.local] = Value::edge_ref(edge, source, target, s_.type_names.name_of(entry.type_code(), store_));
      }
      if (!hop.properties.empty()) {
        auto holds = properties_hold(hop.properties, Value::edge_ref(edge, source, target, TypeName()));
        if (!holds) return std::unexpected(std::move(holds.error()));
        if (!*holds) {
          if (rebind) s_.locals[hop.local] = std::move(previous);
          continue;
        }
      }
      e.pos = static_cast<std::uint32_t>(i + 1);
      use(edge);
      const Entry next{e.hop, e.depth + 1, neighbour, edge, kNoLocal, 0, 0, true};
      s_.stack.push_back(next);  // `e` is not used past here
      return {};
    }
    ++e.phase;
    e.pos = 0;
    return {};
  }

  // A complete match ending at `end`: EXISTS tests its WHERE; a
  // comprehension filters and projects. True when EXISTS has its answer.
  ExecResult<bool> complete(NodeId end) {
    const bool named_path = path_->path_local != kNoLocal;
    if (named_path) bind_path(end);
    ExecResult<bool> result = evaluate();
    if (named_path) s_.locals[path_->path_local] = Value();
    return result;
  }

  ExecResult<bool> evaluate() {
    if (range_ != nullptr) return gather();
    if (plan_.filter) {
      EvalSlot keep;
      if (auto st = eval_into(*plan_.filter, framed_, store_, keep); !st) return std::unexpected(std::move(st.error()));
      if (!keep.is_true()) return false;
    }
    if (collect_ != nullptr) {
      if (const auto id = s_.locals[collect_->local].node_id()) collect_->nodes.insert(*id);
      cut_ = true;
      return false;
    }
    if (exists_) return true;
    auto v = eval_bound(*plan_.projection, framed_, store_);
    if (!v) return std::unexpected(std::move(v.error()));
    if (auto m = out_->push(std::move(*v)); !m) return std::unexpected(std::move(m.error()));
    return false;
  }

  // A match's share of the range: its value, where the filter's other
  // conjuncts hold for it.
  ExecResult<bool> gather() {
    const PatternPlan::Compared& c = plan_.compared;
    for (const BoundExpr* test : c.steady) {
      EvalSlot keep;
      if (auto st = eval_into(*test, framed_, store_, keep); !st) return std::unexpected(std::move(st.error()));
      if (!keep.is_true()) return false;
    }
    EvalSlot mine;
    if (auto st = eval_into(*c.mine, framed_, store_, mine); !st) return std::unexpected(std::move(st.error()));
    const PropView* v = mine.property();
    if (c.mine2 != nullptr) return gather_pair(v);
    if (v == nullptr || v->is_null()) return false;
    if (!v->is(PropertyValue::Kind::Integer)) {
      range_->mixed = true;
      return true;
    }
    if (!range_->any || v->i < range_->low) range_->low = v->i;
    if (!range_->any || v->i > range_->high) range_->high = v->i;
    range_->any = true;
    return false;
  }

  // A lexicographic comparison: the best pair, its first value greatest
  // (op >) or least (op <), then its second as op2 asks. A match with a
  // null or a value other than an integer in either place leaves the
  // answer to the rows' searches.
  ExecResult<bool> gather_pair(const PropView* v) {
    const PatternPlan::Compared& c = plan_.compared;
    EvalSlot mine2;
    if (auto st = eval_into(*c.mine2, framed_, store_, mine2); !st) return std::unexpected(std::move(st.error()));
    const PropView* w = mine2.property();
    if (v == nullptr || w == nullptr || !v->is(PropertyValue::Kind::Integer) || !w->is(PropertyValue::Kind::Integer)) {
      range_->mixed = true;
      return true;
    }
    const bool greatest = c.op == query::BinaryOp::Gt;
    const bool greatest2 = c.op2 == query::BinaryOp::Gt || c.op2 == query::BinaryOp::Ge;
    const std::int64_t best = greatest ? range_->high : range_->low;
    if (!range_->any || (greatest ? v->i > best : v->i < best)) {
      range_->low = range_->high = v->i;
      range_->tie = w->i;
    } else if (v->i == best && (greatest2 ? w->i > range_->tie : w->i < range_->tie)) {
      range_->tie = w->i;
    }
    range_->any = true;
    return false;
  }

  // After a collecting walk's match: the rest of the walk from where it
  // bound the outer node could only find that node again.
  void cut_back() {
    cut_ = false;
    for (std::size_t i = s_.stack.size(); i-- > 0;) {
      if (s_.stack[i].bound_local != collect_->local) continue;
      while (s_.stack.size() > i) pop();
      return;
    }
  }

  void bind_path(NodeId end) {
    s_.path_nodes.clear();
    s_.path_edges.clear();
    if (s_.stack.empty()) {
      s_.path_nodes.push_back(end);
    } else {
      s_.path_nodes.push_back(s_.stack.front().node);
      for (const Entry& e : s_.stack) {
        if (!e.took_edge) continue;
        s_.path_edges.push_back(e.edge);
        s_.path_nodes.push_back(e.node);
      }
    }
    s_.locals[path_->path_local] = Value::path(s_.path_nodes, s_.path_edges);
  }

  const PatternPlan& plan_;
  const GraphStore& store_;
  Scratch& s_;
  RowRef framed_;
  const RowRef& row_;
  bool exists_;
  ListCollector* out_;
  const PatternPathPlan* path_ = nullptr;
  static constexpr std::uint32_t kNoReach = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t reach_hop_ = kNoReach;
  DeadlineTicker ticker_;
  Collect* collect_;
  OuterExtremes::Range* range_ = nullptr;
  bool cut_ = false;
  bool spent_ = false;
  std::uint64_t steps_ = 0;
};

// Whether `e` reads only the row outside a frame that starts at slot `base`
// and gives one value per row (no frame of its own, no random function).
bool reads_outside(const BoundExpr& e, Slot base) {
  switch (e.kind) {
    case BoundKind::Literal:
    case BoundKind::Parameter:
      return true;
    case BoundKind::Variable:
    case BoundKind::Property:
      return e.slot != kNoSlot && e.slot < base;
    case BoundKind::Binary:
    case BoundKind::Unary:
    case BoundKind::Case:
    case BoundKind::List:
    case BoundKind::Map:
    case BoundKind::Index:
    case BoundKind::Slice:
      break;
    case BoundKind::Call: {
      static constexpr std::string_view kSteady[] = {"startnode", "endnode",  "id",      "elementid", "tointeger",
                                                     "tofloat",   "tostring", "tolower", "toupper",   "trim"};
      if (e.function == nullptr || e.function->lazy ||
          std::find(std::begin(kSteady), std::end(kSteady), e.function->name) == std::end(kSteady)) {
        return false;
      }
      break;
    }
    default:
      return false;
  }
  return std::all_of(e.args.begin(), e.args.end(), [&](const BoundExpr& a) { return reads_outside(a, base); });
}

// The values the filter `e` needs the node at `slot` to hold under a key,
// as alternatives: when `e` holds, one of them does.
std::optional<std::vector<PatternPathPlan::Seed>> seeds_of(const BoundExpr& e, Slot slot, Slot base) {
  if (e.kind != BoundKind::Binary || e.args.size() != 2) return std::nullopt;
  switch (e.binary_op()) {
    case query::BinaryOp::And:
      if (auto left = seeds_of(e.args[0], slot, base)) return left;
      return seeds_of(e.args[1], slot, base);
    case query::BinaryOp::Or: {
      auto left = seeds_of(e.args[0], slot, base);
      if (!left) return std::nullopt;
      auto right = seeds_of(e.args[1], slot, base);
      if (!right) return std::nullopt;
      left->insert(left->end(), right->begin(), right->end());
      return left;
    }
    case query::BinaryOp::Eq:
      for (int side = 0; side < 2; ++side) {
        const BoundExpr& prop = e.args[side];
        const BoundExpr& value = e.args[1 - side];
        if (prop.kind == BoundKind::Property && prop.slot == slot && reads_outside(value, base)) {
          return std::vector<PatternPathPlan::Seed>{{std::string(prop.key.text()), &value}};
        }
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Whether the filter reads nothing but the match and cannot fail: a
// collecting walk meets the matches in another order than a row's search
// and skips those of a node it has found, so its filter must give each
// match the answer the row's search would, and raise no error the row's
// search could have met first.
bool steady_value(const BoundExpr& e, const PatternPlan& plan) {
  if (e.kind == BoundKind::Literal) return true;
  if (e.kind != BoundKind::Property || e.slot == kNoSlot || e.slot < plan.base) return false;
  const std::size_t local = e.slot - plan.base;
  return local < plan.kinds.size() && plan.kinds[local] != PatternLocal::Path;
}

bool steady_test(const BoundExpr& e, const PatternPlan& plan) {
  switch (e.kind) {
    case BoundKind::Literal:
      return e.literal().is(PropertyValue::Kind::Boolean) || e.literal().is_null();
    case BoundKind::Binary: {
      if (e.args.size() != 2) return false;
      switch (e.binary_op()) {
        case query::BinaryOp::And:
        case query::BinaryOp::Or:
        case query::BinaryOp::Xor:
          return steady_test(e.args[0], plan) && steady_test(e.args[1], plan);
        case query::BinaryOp::Eq:
        case query::BinaryOp::Ne:
        case query::BinaryOp::Lt:
        case query::BinaryOp::Le:
        case query::BinaryOp::Gt:
        case query::BinaryOp::Ge:
        case query::BinaryOp::StartsWith:
        case query::BinaryOp::EndsWith:
        case query::BinaryOp::Contains:
          return steady_value(e.args[0], plan) && steady_value(e.args[1], plan);
        default:
          return false;
      }
    }
    case BoundKind::Unary:
      if (e.args.size() != 1) return false;
      switch (e.unary_op()) {
        case query::UnaryOp::Not:
          return steady_test(e.args[0], plan);
        case query::UnaryOp::IsNull:
        case query::UnaryOp::IsNotNull:
          return steady_value(e.args[0], plan);
        default:
          return false;
      }
    default:
      return false;
  }
}

// Marks an EXISTS of one path whose answer depends on the row only through
// one node (the one variable the row binds, a node of the path), whose
// relationships are single hops and whose maps and filter read only the
// match; and picks the end its collecting walk starts from: one that is
// not the outer node and is looked up or labelled.
void choose_outer_node(PatternPlan& plan) {
  if (plan.paths.size() != 1) return;
  std::uint32_t outer = kNoLocal;
  for (std::size_t i = 0; i < plan.names.size(); ++i) {
    if (plan.outer[i].slot == kNoSlot) continue;
    if (outer != kNoLocal || plan.kinds[i] != PatternLocal::Node) return;
    outer = static_cast<std::uint32_t>(i);
  }
  const PatternPathPlan& path = plan.paths.front();
  if (outer == kNoLocal || path.hops.empty() || evaluates(path.start.properties)) return;
  for (const PatternHop& hop : path.hops) {
    if (hop.min != 1 || hop.max != 1 || evaluates(hop.properties) || evaluates(hop.node.properties)) return;
  }
  if (plan.filter && !steady_test(*plan.filter, plan)) return;
  // 0: looked up; 1: labelled; 2 and up: not a start to walk from.
  auto rank = [&](const PatternPathPlan& from) { return !from.seeds.empty() ? 0 : from.start.labels.empty() ? 2 : 1; };
  const int written = path.start.local != outer ? rank(path) : 3;
  const int reversed = path.reversed && path.hops.back().node.local != outer ? rank(*path.reversed) : 3;
  if (std::min(written, reversed) > 1) return;
  plan.outer_node = outer;
  plan.walk_reversed = reversed < written;
  plan.outer_nodes = std::make_unique<OuterNodes>();
}

void and_parts(const BoundExpr& e, std::vector<const BoundExpr*>& out) {
  if (e.kind == BoundKind::Binary && e.binary_op() == query::BinaryOp::And && e.args.size() == 2) {
    and_parts(e.args[0], out);
    and_parts(e.args[1], out);
  } else {
    out.push_back(&e);
  }
}

// Marks an EXISTS of one path whose answer depends on the row through one
// node of the path and one order comparison in its filter between a
// property of the match and a value of the row, the filter's other
// conjuncts reading only the match (the pattern otherwise as
// choose_outer_node asks).
void choose_compared(PatternPlan& plan) {
  if (plan.paths.size() != 1 || !plan.filter) return;
  std::uint32_t outer = kNoLocal;
  for (std::size_t i = 0; i < plan.names.size(); ++i) {
    if (plan.outer[i].slot == kNoSlot) continue;
    if (outer != kNoLocal || plan.kinds[i] != PatternLocal::Node) return;
    outer = static_cast<std::uint32_t>(i);
  }
  const PatternPathPlan& path = plan.paths.front();
  // Values fixed for the statement (literals, parameters) may stand in the
  // maps: every row's matches are then tested alike.
  auto fixed = [](const std::vector<PatternProperty>& props) {
    return std::all_of(props.begin(), props.end(), [](const PatternProperty& p) {
      return !p.expr || p.expr->kind == BoundKind::Literal || p.expr->kind == BoundKind::Parameter;
    });
  };
  if (outer == kNoLocal || path.hops.empty() || !fixed(path.start.properties)) return;
  for (const PatternHop& hop : path.hops) {
    if (hop.min != 1 || hop.max != 1 || !fixed(hop.properties) || !fixed(hop.node.properties)) return;
  }
  std::vector<const BoundExpr*> parts;
  and_parts(*plan.filter, parts);
  PatternPlan::Compared compared;
  // A value of the row: one per row (reads_outside), evaluated once for
  // the row rather than once per match.
  auto of_row = [&](const BoundExpr& e) { return reads_outside(e, plan.base); };
  auto of_match = [&](const BoundExpr& e) { return e.kind == BoundKind::Property && steady_value(e, plan); };
  // `part` as `mine op theirs`, read from the match's side.
  struct Side {
    const BoundExpr* mine;
    const BoundExpr* theirs;
    query::BinaryOp op;
  };
  auto side_of = [&](const BoundExpr& part) -> std::optional<Side> {
    if (part.kind != BoundKind::Binary || part.args.size() != 2) return std::nullopt;
    const query::BinaryOp op = part.binary_op();
    if (op != query::BinaryOp::Lt && op != query::BinaryOp::Le && op != query::BinaryOp::Gt &&
        op != query::BinaryOp::Ge && op != query::BinaryOp::Eq) {
      return std::nullopt;
    }
    const BoundExpr& left = part.args[0];
    const BoundExpr& right = part.args[1];
    if (of_match(left) && of_row(right)) return Side{&left, &right, op};
    if (!of_row(left) || !of_match(right)) return std::nullopt;
    const query::BinaryOp turned = op == query::BinaryOp::Lt   ? query::BinaryOp::Gt
                                   : op == query::BinaryOp::Le ? query::BinaryOp::Ge
                                   : op == query::BinaryOp::Gt ? query::BinaryOp::Lt
                                   : op == query::BinaryOp::Ge ? query::BinaryOp::Le
                                                               : op;
    return Side{&right, &left, turned};
  };
  auto same = [](const BoundExpr* a, const BoundExpr* b) {
    return a->source != nullptr && b->source != nullptr && *a->source == *b->source;
  };
  // `a OR b AND c` with a `mine op theirs` (op strict), b `mine = theirs`
  // and c the tie's comparison: whether some match ranks above the row.
  auto lexicographic = [&](const BoundExpr& part) -> bool {
    if (part.kind != BoundKind::Binary || part.args.size() != 2 || part.binary_op() != query::BinaryOp::Or) {
      return false;
    }
    for (int first = 0; first < 2; ++first) {
      const std::optional<Side> strict = side_of(part.args[first]);
      const BoundExpr& tie = part.args[1 - first];
      if (!strict || (strict->op != query::BinaryOp::Gt && strict->op != query::BinaryOp::Lt)) continue;
      if (tie.kind != BoundKind::Binary || tie.args.size() != 2 || tie.binary_op() != query::BinaryOp::And) continue;
      for (int eq = 0; eq < 2; ++eq) {
        const std::optional<Side> equal = side_of(tie.args[eq]);
        const std::optional<Side> then = side_of(tie.args[1 - eq]);
        if (!equal || !then || equal->op != query::BinaryOp::Eq || then->op == query::BinaryOp::Eq) continue;
        if (!same(equal->mine, strict->mine) || !same(equal->theirs, strict->theirs)) continue;
        compared.mine = strict->mine;
        compared.theirs = strict->theirs;
        compared.op = strict->op;
        compared.mine2 = then->mine;
        compared.theirs2 = then->theirs;
        compared.op2 = then->op;
        return true;
      }
    }
    return false;
  };
  for (const BoundExpr* part : parts) {
    if (steady_test(*part, plan)) {
      compared.steady.push_back(part);
      continue;
    }
    if (compared.mine != nullptr) return;
    if (lexicographic(*part)) continue;
    const std::optional<Side> side = side_of(*part);
    if (!side || side->op == query::BinaryOp::Eq) return;
    compared.mine = side->mine;
    compared.theirs = side->theirs;
    compared.op = side->op;
  }
  if (compared.mine == nullptr) return;
  plan.outer_node = outer;
  plan.compared = std::move(compared);
  plan.extremes = std::make_unique<OuterExtremes>();
}

// Marks an EXISTS of one plain relationship between two nodes (or one
// node twice) that the row binds: no labels, maps, filter or names beyond
// the two nodes.
void choose_between_bound(PatternPlan& plan) {
  if (plan.paths.size() != 1 || plan.filter) return;
  const PatternPathPlan& path = plan.paths.front();
  if (path.path_local != kNoLocal || path.hops.size() != 1) return;
  const PatternHop& hop = path.hops.front();
  const PatternNodeTest& a = path.start;
  const PatternNodeTest& b = hop.node;
  if (hop.local != kNoLocal || hop.min != 1 || hop.max != 1 || !hop.properties.empty()) return;
  for (const PatternNodeTest* n : {&a, &b}) {
    if (n->local == kNoLocal || !n->labels.empty() || !n->properties.empty() || plan.outer[n->local].slot == kNoSlot ||
        plan.kinds[n->local] != PatternLocal::Node) {
      return;
    }
  }
  plan.between_bound = true;
}

// The lookup of such a relationship; nothing where the row does not bind
// both nodes (the search then says what it says).
std::optional<bool> between_bound(const PatternPlan& plan, const RowRef& row, const GraphStore& store) {
  const PatternPathPlan& path = plan.paths.front();
  const PatternHop& hop = path.hops.front();
  Value from_cell;
  Value to_cell;
  const Value* from = plan.outer[path.start.local].bound_in(row, from_cell);
  const Value* to = plan.outer[hop.node.local].bound_in(row, to_cell);
  if (from == nullptr || to == nullptr) return std::nullopt;
  if (!from->is_node() || !to->is_node()) return false;
  const NodeId x = *from->node_id();
  const NodeId y = *to->node_id();
  if (!store.node_exists(x) || !store.node_exists(y)) return false;
  std::uint16_t codes[8];
  std::size_t typed = 0;
  if (!hop.types.empty()) {
    if (hop.types.size() > std::size(codes)) return std::nullopt;
    for (const std::string& type : hop.types) {
      if (auto code = store.edge_type_code(type)) codes[typed++] = *code;
    }
    if (typed == 0) return false;
  }
  auto joins = [&](std::span<const graph::AdjEntry> list) {
    for (std::size_t i = graph::AdjacencyList::lower_bound(list, y); i < list.size() && list[i].neighbor() == y; ++i) {
      if (hop.types.empty() || std::find(codes, codes + typed, list[i].type_code()) != codes + typed) return true;
    }
    return false;
  };
  switch (hop.direction) {
    case Direction::Outgoing:
      return joins(store.outgoing(x));
    case Direction::Incoming:
      return joins(store.incoming(x));
    default:
      return joins(store.outgoing(x)) || joins(store.incoming(x));
  }
}

// The answer of the set for the row: whether its outer node is in it (a
// null or another kind of value matches nothing); nothing when the row
// binds another of the pattern's variables, which would restrict the match.
std::optional<bool> looked_up(const PatternPlan& plan, const NodeBits& nodes, const RowRef& row) {
  std::optional<bool> out;
  for (std::size_t i = 0; i < plan.names.size(); ++i) {
    if (plan.kinds[i] == PatternLocal::Path) continue;
    Value cell;
    const Value* bound = plan.outer[i].bound_in(row, cell);
    if (i != plan.outer_node) {
      if (bound != nullptr) return std::nullopt;
      continue;
    }
    if (bound == nullptr) return std::nullopt;
    const std::optional<NodeId> id = bound->is_node() ? bound->node_id() : std::nullopt;
    out = id && nodes.contains(*id);
  }
  return out;
}

// The answer of the row's node's range, made here the second time the node
// is asked for; nothing where the row's own search must answer (the node's
// first time, values other than integers, a row value that is not a
// property value, anything that fails: the search meets it as it did).
std::optional<bool> compared_answer(const PatternPlan& plan, const RowRef& row, const GraphStore& store) {
  std::optional<NodeId> node;
  for (std::size_t i = 0; i < plan.names.size(); ++i) {
    if (plan.kinds[i] == PatternLocal::Path) continue;
    Value cell;
    const Value* bound = plan.outer[i].bound_in(row, cell);
    if (i != plan.outer_node) {
      if (bound != nullptr) return std::nullopt;
      continue;
    }
    if (bound == nullptr) return std::nullopt;
    if (!bound->is_node()) return false;
    node = bound->node_id();
  }
  if (!node) return std::nullopt;
  bool make = false;
  std::optional<OuterExtremes::Range> range = plan.extremes->find(*node, store, make);
  if (!range) {
    if (!make) return std::nullopt;
    OuterExtremes::Range made;
    {
      ScratchLease scratch;
      Matcher m(plan, row, store, *scratch, false, nullptr);
      m.gather_into(&made);
      if (!m.run()) return std::nullopt;
    }
    plan.extremes->keep(*node, made);
    range = made;
  }
  if (range->mixed) return std::nullopt;
  if (!range->any) return false;
  const PatternPlan::Compared& c = plan.compared;
  EvalSlot theirs;
  if (!eval_into(*c.theirs, row, store, theirs)) return std::nullopt;
  const PropView* value = theirs.property();
  if (value == nullptr) return std::nullopt;
  if (c.mine2 != nullptr) {
    // Lexicographic: integers on the row's side too, else its search.
    EvalSlot theirs2;
    if (!eval_into(*c.theirs2, row, store, theirs2)) return std::nullopt;
    const PropView* value2 = theirs2.property();
    if (value2 == nullptr || !value->is(PropertyValue::Kind::Integer) || !value2->is(PropertyValue::Kind::Integer)) {
      return std::nullopt;
    }
    const bool greatest = c.op == query::BinaryOp::Gt;
    const std::int64_t best = greatest ? range->high : range->low;
    if (best != value->i) return greatest ? best > value->i : best < value->i;
    switch (c.op2) {
      case query::BinaryOp::Gt: return range->tie > value2->i;
      case query::BinaryOp::Ge: return range->tie >= value2->i;
      case query::BinaryOp::Lt: return range->tie < value2->i;
      default: return range->tie <= value2->i;
    }
  }
  if (value->is_null()) return false;
  // Every value of the range compares as its least or greatest does.
  const bool above = c.op == query::BinaryOp::Gt || c.op == query::BinaryOp::Ge;
  auto held = binary_on_views(c.op, PropView::integer(above ? range->high : range->low), *value);
  if (!held) return std::nullopt;
  return held->is(PropertyValue::Kind::Boolean) && held->as_bool();
}

// A turn of the outer nodes' walk, begun here on its first turn.
void take_walk_turn(const PatternPlan& plan, const GraphStore& store, OuterNodes::Attempt& attempt) {
  std::unique_ptr<OuterWalk> fresh;
  auto* walk = static_cast<OuterWalk*>(attempt.walk);
  if (walk == nullptr) {
    // Only where the statement's budget has room: the rows' own searches
    // need none.
    const std::size_t slots = store.node_slot_count();
    const std::uint64_t bytes = slots / 8 + sizeof(std::uint64_t);
    if (!base::fits_memory(bytes)) return plan.outer_nodes->failed(attempt);
    (void)base::charge_memory(bytes);
    fresh = std::make_unique<OuterWalk>(slots);
    walk = fresh.get();
  }
  const RowRef row(walk->row);
  ExecResult<Turn> turn = Turn::Paused;
  {
    Collect collect{plan.outer_node, walk->nodes, attempt.budget};
    Matcher m(plan, row, store, walk->scratch, false, nullptr, &collect);
    turn = m.take_turn(*walk);
  }
  // An error is the rows' own searches' to report, where they meet it.
  if (!turn || *turn == Turn::GiveUp) return plan.outer_nodes->failed(attempt);
  if (*turn == Turn::Done) return plan.outer_nodes->made(attempt, std::move(walk->nodes));
  plan.outer_nodes->paused(attempt, std::move(fresh));
}

}  // namespace

std::shared_ptr<const PatternPlan> compile_pattern(CompileScope& scope, const query::Pattern& pattern,
                                                   const query::Expression* filter,
                                                   const query::Expression* projection, std::size_t depth) {
  auto plan = std::make_shared<PatternPlan>();
  PatternCompiler c{scope, depth, *plan};
  plan->paths.resize(pattern.paths.size());
  for (std::size_t i = 0; i < pattern.paths.size(); ++i) c.declare(pattern.paths[i], plan->paths[i]);
  // How the row outside the frame names each variable.
  for (const Name& name : plan->names) {
    BoundExpr v;
    v.kind = BoundKind::Variable;
    v.name = name;
    v.slot = scope.find(name.view());
    plan->outer.push_back(std::move(v));
  }
  plan->base = scope.next_slot();
  scope.push(plan->names);
  for (std::size_t i = 0; i < pattern.paths.size(); ++i) c.fill(pattern.paths[i], plan->paths[i]);
  if (filter) plan->filter = scope.compile(*filter, depth + 1);
  if (projection) plan->projection = scope.compile(*projection, depth + 1);
  if (plan->filter) {
    for (PatternPathPlan& path : plan->paths) {
      if (path.start.local == kNoLocal || path.start.labels.empty()) continue;
      if (auto seeds = seeds_of(*plan->filter, plan->base + path.start.local, plan->base)) path.seeds = std::move(*seeds);
    }
  }
  if (!projection) {
    // EXISTS asks for one match, found in whatever order: an index may
    // give its starts (a comprehension lists its matches in the starts'
    // order, so it keeps its scan).
    for (PatternPathPlan& path : plan->paths) {
      if (path.seeds.empty()) path.seeds = c.literal_seeds(path.start);
      if (path.reversed && path.reversed->seeds.empty()) {
        auto reversed = std::make_shared<PatternPathPlan>(*path.reversed);
        reversed->seeds = c.literal_seeds(reversed->start);
        path.reversed = std::move(reversed);
      }
    }
    choose_outer_node(*plan);
    if (!plan->outer_nodes) choose_compared(*plan);
    if (!plan->outer_nodes && !plan->extremes) choose_between_bound(*plan);
  }
  scope.pop(plan->names.size());
  return plan;
}

std::optional<BoundExpr> compile_sized_pattern(CompileScope& scope, const query::Expression& e, std::size_t depth) {
  using query::BinaryOp;
  const auto* b = e.as<query::Expression::Binary>();
  if (b == nullptr || !b->left || !b->right) return std::nullopt;
  auto sized = [](const query::Expression& x) -> const query::Expression::PatternComprehension* {
    const auto* f = x.as<query::Expression::Function>();
    if (f == nullptr || f->distinct || f->args.size() != 1 || resolve_call(*f) != resolve_function("size")) {
      return nullptr;
    }
    return f->args.front().as<query::Expression::PatternComprehension>();
  };
  auto small = [](const query::Expression& x) -> std::optional<std::int64_t> {
    const auto* l = x.as<query::Expression::Literal>();
    if (l == nullptr || !l->value.is(PropertyValue::Kind::Integer)) return std::nullopt;
    const std::int64_t v = l->value.as_integer();
    if (v != 0 && v != 1) return std::nullopt;
    return v;
  };
  // size OP k, with the operands put that way round.
  BinaryOp op = b->op;
  const query::Expression::PatternComprehension* c = sized(*b->left);
  std::optional<std::int64_t> k = small(*b->right);
  if (c == nullptr) {
    c = sized(*b->right);
    k = small(*b->left);
    op = query::turned_round(op);
  }
  if (c == nullptr || !k || !c->projection) return std::nullopt;
  bool some = false;
  if ((op == BinaryOp::Gt && *k == 0) || (op == BinaryOp::Ge && *k == 1) || (op == BinaryOp::Ne && *k == 0)) {
    some = true;
  } else if (!((op == BinaryOp::Eq && *k == 0) || (op == BinaryOp::Lt && *k == 1) || (op == BinaryOp::Le && *k == 0))) {
    return std::nullopt;
  }
  // The projection: a literal, or a node or single relationship the
  // pattern names (a hop's list or a path may be another kind of value).
  auto named = [&](const std::string& name) {
    bool node = false;
    bool other = false;
    for (const query::PathPattern& path : c->pattern.paths) {
      other |= path.path_variable == name;
      node |= path.start.variable == name;
      for (const query::PathSegment& seg : path.segments) {
        node |= seg.node.variable == name || (seg.edge.variable == name && !seg.edge.length);
        other |= seg.edge.variable == name && seg.edge.length;
      }
    }
    return node && !other;
  };
  const query::Expression& projection = *c->projection;
  const std::string* name = nullptr;
  if (const auto* v = projection.as<query::Expression::Variable>()) name = &v->name;
  if (const auto* p = projection.as<query::Expression::Property>()) name = &p->variable;
  if (!projection.is<query::Expression::Literal>() && (name == nullptr || !named(*name))) return std::nullopt;
  BoundExpr exists;
  exists.kind = BoundKind::Exists;
  exists.source = &e;
  exists.slot = scope.next_slot();
  exists.pattern = compile_pattern(scope, c->pattern, c->filter.get(), nullptr, depth);
  if (exists.pattern->filter && !steady_test(*exists.pattern->filter, *exists.pattern)) return std::nullopt;
  if (some) return exists;
  BoundExpr none;
  none.kind = BoundKind::Unary;
  none.op = static_cast<std::uint8_t>(query::UnaryOp::Not);
  none.source = &e;
  none.args.push_back(std::move(exists));
  return none;
}

ExecResult<Value> eval_exists(const BoundExpr& expr, const RowRef& row, const GraphStore& store) {
  const PatternPlan& plan = *expr.pattern;
  if (plan.outer_nodes) {
    if (const NodeBits* nodes = plan.outer_nodes->ready(store)) {
      if (const auto held = looked_up(plan, *nodes, row)) return Value(PropertyValue::boolean(*held));
    }
  } else if (plan.extremes) {
    if (const auto held = compared_answer(plan, row, store)) return Value(PropertyValue::boolean(*held));
  } else if (plan.between_bound) {
    if (const auto held = between_bound(plan, row, store)) return Value(PropertyValue::boolean(*held));
  }
  ExecResult<bool> found = false;
  std::uint64_t steps = 0;
  {
    ScratchLease scratch;
    Matcher m(plan, row, store, *scratch, true, nullptr);
    found = m.run();
    steps = m.steps();
  }
  if (!found) return std::unexpected(std::move(found.error()));
  if (plan.outer_nodes) {
    if (auto attempt = plan.outer_nodes->count(steps, store)) take_walk_turn(plan, store, *attempt);
  }
  return Value(PropertyValue::boolean(*found));
}

ExecResult<Value> eval_pattern_comprehension(const BoundExpr& expr, const RowRef& row, const GraphStore& store) {
  ScratchLease scratch;
  ListCollector out;
  Matcher m(*expr.pattern, row, store, *scratch, false, &out);
  auto found = m.run();
  if (!found) return std::unexpected(std::move(found.error()));
  return out.finish();
}

}  // namespace tavrisk::executor
