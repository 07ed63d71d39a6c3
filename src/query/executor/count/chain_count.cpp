#include "query/executor/count/chain_count.h"

#include <absl/container/flat_hash_map.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <atomic>
#include <functional>
#include <mutex>
#include <limits>
#include <span>
#include <utility>

#include "graph/model/property.h"
#include "graph/model/property_column.h"
#include "graph/store.h"
#include "query/executor/count/type_degrees.h"
#include "query/executor/eval/edge_types.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

constexpr std::size_t kMaxHops = 8;
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// A relationship a path has taken, as the uniqueness test reads it.
struct Used {
  EdgeId edge;
  NodeId source;
  NodeId target;
  std::uint16_t code;
};

bool admits(const graph::TypeCodeFilter& filter, std::uint16_t code) {
  if (!filter) return true;
  for (std::uint16_t c : *filter) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

struct ChainCountOperator::State : OperatorState {
  std::vector<StatePtr> member_states;
  bool counted = false;
  // Per position: a bit per node id, set for an admissible one (a set of
  // bits, so the far-end tests of a walk stay in the nearest caches); empty
  // for "every node".
  std::vector<std::vector<std::uint64_t>> admissible;
  std::vector<NodeId> starts;
  // The last position's admissible nodes, when it has a member.
  std::vector<NodeId> ends;
  std::vector<TypeCodeCache> type_caches;
  std::vector<graph::TypeCodeFilter> filters;
  // The last hop's admissible relationships per node, kUnknown until needed.
  std::vector<std::uint64_t> last;
  // Per node of the grouping position: the paths through it.
  std::vector<std::uint64_t> per_node;
  // Or, counted a position at a time, the nodes with paths and their paths,
  // by node id.
  std::vector<std::pair<NodeId, std::uint64_t>> counts;
  std::uint64_t total = 0;
  // The rows handed out: (node, count), or the total alone.
  std::vector<std::pair<NodeId, std::uint64_t>> rows;
  std::size_t position = 0;
  DeadlineTicker ticker;
};

ChainCountOperator::ChainCountOperator(std::vector<OperatorPtr> members,
                                       std::vector<std::optional<std::vector<std::string>>> labels,
                                       std::vector<ChainHop> hops, std::optional<ChainGrouping> grouping,
                                       std::string count_alias, std::string shape)
    : members_(std::move(members)),
      labels_(std::move(labels)),
      hops_(std::move(hops)),
      grouping_(std::move(grouping)),
      count_alias_(std::move(count_alias)),
      shape_(std::move(shape)) {}

StatePtr ChainCountOperator::make_state() const {
  auto st = std::make_unique<State>();
  for (const OperatorPtr& m : members_) st->member_states.push_back(m ? m->make_state() : nullptr);
  return st;
}

std::vector<OperatorPtr*> ChainCountOperator::children_mut() {
  std::vector<OperatorPtr*> out;
  for (OperatorPtr& m : members_) {
    if (m) out.push_back(&m);
  }
  return out;
}

Schema ChainCountOperator::output_schema() const {
  if (grouping_) return Schema({Name(grouping_->variable), Name(count_alias_)});
  return Schema({Name(count_alias_)});
}

std::vector<ColumnType> ChainCountOperator::output_column_types() const {
  if (grouping_) return {ColumnType::NodeId, ColumnType::Value};
  return {ColumnType::Value};
}

namespace {

// The node ids of every selected row of `in`'s first column that binds one.
void gather_nodes(const Chunk& in, std::vector<NodeId>& ids) {
  const std::size_t n = in.selection().count(in.size());
  if (in.type(0) == ColumnType::NodeId) {
    const NodeColumn& column = in.column<NodeColumn>(0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t row = in.selection().row(i);
      if (column.valid(row)) ids.push_back(column[row]);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto id = chunk_value(in, 0, in.selection().row(i)).node_id()) ids.push_back(*id);
  }
}

bool admitted(const std::vector<std::uint64_t>& bits, NodeId id) {
  const std::size_t word = id.value >> 6;
  return bits.empty() || (word < bits.size() && ((bits[word] >> (id.value & 63)) & 1) != 0);
}

// The walk over a chain of hops with the last hop counted (see the header).
class Walker {
 public:
  // `admissible[p]`: the admissible nodes of position p (empty: every node).
  Walker(const GraphStore& store, const std::vector<ChainHop>& hops,
         std::vector<const std::vector<std::uint64_t>*> admissible, std::vector<graph::TypeCodeFilter> filters,
         ChainCountOperator::State& st, std::optional<std::size_t> group_position)
      : store_(store),
        hops_(hops),
        admissible_(std::move(admissible)),
        filters_(std::move(filters)),
        st_(st),
        k_(hops.size()),
        group_(group_position) {}

  bool ok(std::size_t position, NodeId id) const {
    return admitted(*admissible_[position], id);
  }

  // Whether relationship `u` is one the hop `h` takes from `from`.
  bool takes(std::size_t h, const Used& u, NodeId from) const {
    if (!admits(filters_[h], u.code)) return false;
    NodeId far;
    switch (hops_[h].direction) {
      case query::Direction::Outgoing:
        if (u.source != from) return false;
        far = u.target;
        break;
      case query::Direction::Incoming:
        if (u.target != from) return false;
        far = u.source;
        break;
      default:
        if (u.source == from) far = u.target;
        else if (u.target == from) far = u.source;
        else return false;
        break;
    }
    return ok(h + 1, far);
  }

  // Calls f(far, used) for each relationship hop `h` takes from `from` to an
  // admissible node (a self-loop walked both ways once).
  template <class F>
  void each(std::size_t h, NodeId from, F&& f) {
    const graph::TypeCodeFilter& filter = filters_[h];
    walk_adjacency(store_, from, hops_[h].direction, [&](std::span<const graph::AdjEntry> list, bool out, bool skip_self) {
      for (const graph::AdjEntry& e : list) {
        if (!admits(filter, e.type_code())) continue;
        const NodeId far = e.neighbor();
        if (skip_self && far == from) continue;
        if (!ok(h + 1, far)) continue;
        f(far, out ? Used{e.edge(), from, far, e.type_code()} : Used{e.edge(), far, from, e.type_code()});
      }
      ticks_ += list.size();
    });
  }

  std::uint64_t last_count(NodeId v) {
    std::uint64_t& memo = st_.last[v.value];
    if (memo == kUnknown) {
      std::uint64_t n = 0;
      each(k_ - 1, v, [&](NodeId, const Used&) { ++n; });
      memo = n;
    }
    return memo;
  }

  // Paths from `v` at `position` whose first `position` hops are in st_.used.
  std::uint64_t from(std::size_t position, NodeId v) {
    if (position + 1 == k_) {
      std::uint64_t n = last_count(v);
      for (std::size_t j = 0; j < position; ++j) n -= takes(k_ - 1, used_[j], v) ? 1 : 0;
      return n;
    }
    std::uint64_t n = 0;
    each(position, v, [&](NodeId far, const Used& u) {
      for (std::size_t j = 0; j < position; ++j) {
        if (used_[j].edge == u.edge) return;
      }
      used_[position] = u;
      const std::uint64_t paths = from(position + 1, far);
      if (group_ && *group_ == position + 1) st_.per_node[far.value] += paths;
      n += paths;
    });
    return n;
  }

  // Counts units of work done outside the walks.
  void add_ticks(std::uint64_t units) { ticks_ += units; }

  // Whether the deadline allows going on.
  bool tick() {
    if (ticks_ == 0) return true;
    auto s = ticker_.tick(ticks_);
    ticks_ = 0;
    if (!s) {
      failure_ = std::move(s.error());
      return false;
    }
    return true;
  }

  // Why tick() stopped the walk, once.
  std::optional<ExecutionError> take_failure() { return std::exchange(failure_, std::nullopt); }

 private:
  const GraphStore& store_;
  const std::vector<ChainHop>& hops_;
  std::vector<const std::vector<std::uint64_t>*> admissible_;
  std::vector<graph::TypeCodeFilter> filters_;
  ChainCountOperator::State& st_;
  std::size_t k_;
  std::optional<std::size_t> group_;
  std::uint64_t ticks_ = 0;
  std::array<Used, kMaxHops> used_{};
  DeadlineTicker ticker_;
  std::optional<ExecutionError> failure_;
};

query::Direction reversed(query::Direction d) {
  switch (d) {
    case query::Direction::Outgoing: return query::Direction::Incoming;
    case query::Direction::Incoming: return query::Direction::Outgoing;
    default: return query::Direction::Both;
  }
}

bool takes_out(query::Direction d) { return d != query::Direction::Incoming; }
bool takes_in(query::Direction d) { return d != query::Direction::Outgoing; }

// The relationships a hop in direction `d` takes from node i whose far end
// needs no test, from kept degrees; `loops` of them are self-loops, taken once.
std::uint64_t hop_degree(query::Direction d, const TypeDegrees& t, std::size_t i, std::uint32_t loops) {
  switch (d) {
    case query::Direction::Outgoing: return t.out[i];
    case query::Direction::Incoming: return t.in[i];
    default: return std::uint64_t{t.out[i]} + t.in[i] - loops;
  }
}

// Reads kept self-loop counts for ascending node ids.
class LoopCursor {
 public:
  LoopCursor(const TypeDegrees* t, std::size_t from) {
    if (t == nullptr) return;
    at_ = t->loops.data();
    end_ = at_ + t->loops.size();
    at_ = std::lower_bound(at_, end_, from, [](const auto& e, std::size_t n) { return e.first < n; });
  }
  std::uint32_t at(std::size_t i) {
    while (at_ != end_ && at_->first < i) ++at_;
    return at_ != end_ && at_->first == i ? at_->second : 0;
  }

 private:
  const std::pair<std::uint64_t, std::uint32_t>* at_ = nullptr;
  const std::pair<std::uint64_t, std::uint32_t>* end_ = nullptr;
};

// Whether a node of this label set carries one of `labels`.
bool carries_any(const graph::GraphCatalog& catalog, graph::GraphCatalog::LabelSetId set,
                 const std::vector<std::string>& labels) {
  for (const graph::Label& l : catalog.label_set(set)) {
    if (std::find(labels.begin(), labels.end(), l) != labels.end()) return true;
  }
  return false;
}

}  // namespace

ExecResult<void> ChainCountOperator::count_through_middle(ExecContext& ctx, State& st) const {
  const GraphStore& store = ctx.store;
  const graph::GraphCatalog& catalog = store.catalog();
  const std::size_t slots = store.node_slot_count();
  // A type list that names no type the store knows admits nothing.
  for (const graph::TypeCodeFilter& f : st.filters) {
    if (f && f->empty()) return {};
  }
  // Side s is hop s walked from the middle node, its far end at position 2s:
  // the first hop backwards, the second as written.
  const query::Direction back = reversed(hops_[0].direction);
  const query::Direction d1 = hops_[1].direction;
  const std::array<query::Direction, 2> from_middle{back, d1};
  const std::array<TypeCodeSet, 2> types{type_code_set(st.filters[0]), type_code_set(st.filters[1])};

  // A side is counted from kept degrees when its far end tests nothing but
  // labels that every end there of the side's types carries. Degrees are
  // used when walking the middle nodes' lists would read more than the pass
  // over every node id that reads them, and made when it would read more
  // than the sweep of the edge table that makes them too.
  std::array<std::shared_ptr<const TypeDegrees>, 2> degrees;
  std::array<bool, 2> counted{false, false};
  bool use_degrees = false;
  if ((labels_[0] || labels_[2]) && store.node_count() > 0) {
    bool kept = false;
    for (std::size_t s = 0; s < 2; ++s) {
      if (labels_[2 * s] && find_type_degrees(store, types[s])) kept = true;
    }
    std::uint64_t middle = store.node_count();
    if (labels_[1] && !labels_[1]->empty()) {
      middle = 0;
      for (const std::string& l : *labels_[1]) middle += catalog.label_count(l);
      middle = std::min(middle, store.node_count());
    }
    // Entries the walks would read, each a likely cache miss; the passes
    // read node and edge slots in order, several to a cache line.
    const double walked = static_cast<double>(middle) * 2.0 * static_cast<double>(store.edge_count()) /
                          static_cast<double>(store.node_count());
    const double swept = kept ? static_cast<double>(slots) / 8.0
                              : static_cast<double>(store.edge_ends_by_id().size() + slots);
    use_degrees = 4.0 * walked >= swept;
  }
  for (std::size_t s = 0; use_degrees && s < 2; ++s) {
    if (!labels_[2 * s]) continue;
    if (s == 1 && degrees[0] && types[1] == types[0]) {
      degrees[1] = degrees[0];
    } else {
      auto made = kept_type_degrees(store, types[s]);
      if (!made) return std::unexpected(std::move(made.error()));
      degrees[s] = std::move(*made);
    }
    if (!degrees[s]) continue;
    const std::vector<std::string>& labels = *labels_[2 * s];
    const query::Direction d = from_middle[s];
    counted[s] = labels.empty() || ((!takes_in(d) || degrees[s]->ends_carry(catalog, true, labels)) &&
                                    (!takes_out(d) || degrees[s]->ends_carry(catalog, false, labels)));
  }
  // A relationship other than a self-loop serves both hops only when both
  // walks from the middle node take it the same way round; with both sides
  // counted, those are read from the degrees of the types both hops take.
  const bool shared_out = takes_out(back) && takes_out(d1);
  const bool shared_in = takes_in(back) && takes_in(d1);
  std::shared_ptr<const TypeDegrees> common;
  if (counted[0] && counted[1]) {
    if (!types[0] || types[0] == types[1]) {
      common = degrees[1];
    } else if (!types[1]) {
      common = degrees[0];
    } else {
      std::vector<std::uint16_t> both;
      std::set_intersection(types[0]->begin(), types[0]->end(), types[1]->begin(), types[1]->end(),
                            std::back_inserter(both));
      if (both == *types[0]) {
        common = degrees[0];
      } else if (both == *types[1]) {
        common = degrees[1];
      } else if (!both.empty()) {
        auto made = kept_type_degrees(store, TypeCodeSet(std::move(both)));
        if (!made) return std::unexpected(std::move(made.error()));
        common = std::move(*made);
        counted[1] = common != nullptr;
      }
    }
  }

  // The middle nodes: every node (a free slot has no relationships), the
  // nodes whose label set carries one of the labels, or the member's.
  std::vector<std::uint8_t> middle_sets;
  if (members_[1] && labels_[1]) {
    middle_sets.resize(catalog.label_set_count());
    for (std::size_t set = 0; set < middle_sets.size(); ++set) {
      middle_sets[set] = carries_any(catalog, static_cast<graph::GraphCatalog::LabelSetId>(set), *labels_[1]);
    }
  } else if (members_[1]) {
    if (auto g = gather(ctx, st, 1); !g) return g;
  }
  const std::vector<std::uint64_t>& middle = st.admissible[1];
  const bool every_middle = !members_[1];
  auto middle_ok = [&](std::size_t i) {
    if (every_middle) return true;
    if (!middle_sets.empty()) return middle_sets[store.label_set_of(NodeId{i})] != 0;
    return admitted(middle, NodeId{i});
  };
  // A walked side's far ends come from its member; a counted one needs none.
  for (std::size_t s = 0; s < 2; ++s) {
    if (!counted[s] && members_[2 * s]) {
      if (auto g = gather(ctx, st, 2 * s); !g) return g;
    }
  }

  const bool group = grouping_.has_value();
  const std::vector<ChainHop> back_hop{ChainHop{hops_[0].types, back}};
  std::vector<const std::vector<std::uint64_t>*> admissible;
  for (const auto& a : st.admissible) admissible.push_back(&a);
  const bool walks = !(counted[0] && counted[1]);
  // Ranges of middle nodes on the pool: each node's counts are its own, so
  // the ranges share nothing but the sum. The query's deadline is this
  // thread's; every task runs under it.
  const Deadline deadline = query_deadline();
  std::mutex failed;
  std::optional<ExecutionError> failure;
  std::atomic<bool> stop{false};
  st.total = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, slots, 4096), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& range, std::uint64_t sum) {
        if (stop.load(std::memory_order_relaxed)) return sum;
        QueryDeadlineScope scope(deadline);
        Walker in_walker(store, back_hop, {&st.admissible[1], &st.admissible[0]}, {st.filters[0]}, st, std::nullopt);
        Walker out_walker(store, hops_, admissible, st.filters, st, std::nullopt);
        LoopCursor loops0(counted[0] ? degrees[0].get() : nullptr, range.begin());
        LoopCursor loops1(counted[1] ? degrees[1].get() : nullptr, range.begin());
        LoopCursor loops_common(common.get(), range.begin());
        // The lists of the nodes a few places ahead are loaded while one is
        // counted: they lie apart in memory, so walking them in turn waits on each.
        constexpr std::size_t kAhead = 8;
        auto load = [&](std::size_t i) {
          if (!walks || i >= range.end()) return;
          for (const std::span<const graph::AdjEntry> list : {store.outgoing(NodeId{i}), store.incoming(NodeId{i})}) {
            if (!list.empty()) __builtin_prefetch(list.data());
          }
        };
        for (std::size_t i = range.begin(); i < range.begin() + kAhead; ++i) load(i);
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
          load(i + kAhead);
          const NodeId b{i};
          std::uint64_t in = 0;
          std::uint64_t out = 0;
          std::uint64_t both = 0;
          if (!walks) {
            in = hop_degree(back, *degrees[0], i, loops0.at(i));
            if (in == 0) continue;
            out = hop_degree(d1, *degrees[1], i, loops1.at(i));
            if (out == 0 || !middle_ok(i)) continue;
            if (common) {
              const std::uint32_t loops = loops_common.at(i);
              both = loops;
              if (shared_out) both += common->out[i] - loops;
              if (shared_in) both += common->in[i] - loops;
            }
          } else if (counted[0]) {
            if (!middle_ok(i)) continue;
            in = hop_degree(back, *degrees[0], i, loops0.at(i));
            if (in == 0) continue;
            out_walker.each(1, b, [&](NodeId far, const Used& u) {
              ++out;
              // Taken by the first hop too: the same relationship twice.
              if (shared_out || shared_in || far == b) both += in_walker.takes(0, u, b) ? 1 : 0;
            });
          } else {
            if (!middle_ok(i)) continue;
            in_walker.each(0, b, [&](NodeId far, const Used& u) {
              ++in;
              // Taken by the last hop too: the same relationship twice.
              if (shared_out || shared_in || far == b) both += out_walker.takes(1, u, b) ? 1 : 0;
            });
            if (in == 0) continue;
            if (counted[1]) {
              out = hop_degree(d1, *degrees[1], i, loops1.at(i));
            } else {
              out_walker.each(1, b, [&](NodeId, const Used&) { ++out; });
            }
          }
          const std::uint64_t paths = in * out - both;
          sum += paths;
          if (group) st.per_node[i] += paths;
          if ((i & 255) == 255 && !(in_walker.tick() && out_walker.tick())) break;
        }
        if (!walks) in_walker.add_ticks(range.size());
        (void)(in_walker.tick() && out_walker.tick());
        std::optional<ExecutionError> e = in_walker.take_failure();
        if (!e) e = out_walker.take_failure();
        if (e) {
          stop.store(true, std::memory_order_relaxed);
          const std::lock_guard<std::mutex> lock(failed);
          if (!failure) failure = std::move(e);
        }
        return sum;
      },
      std::plus<>());
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

ExecResult<void> ChainCountOperator::gather(ExecContext& ctx, State& st, std::size_t p) const {
  const std::size_t slots = ctx.store.node_slot_count();
  Chunk in = members_[p]->make_chunk();
  std::vector<NodeId> ids;
  while (true) {
    auto more = members_[p]->pull(ctx, *st.member_states[p], in);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    gather_nodes(in, ids);
    if (auto s = st.ticker.tick(in.size()); !s) return std::unexpected(std::move(s.error()));
  }
  // A position with an input admits only its nodes, even none.
  std::vector<std::uint64_t>& a = st.admissible[p];
  a.assign(slots / 64 + 1, 0);
  for (NodeId id : ids) {
    if (id.value < slots) a[id.value >> 6] |= std::uint64_t{1} << (id.value & 63);
  }
  if (p == 0) st.starts = std::move(ids);
  else if (p + 1 == members_.size()) st.ends = std::move(ids);
  return {};
}

namespace {

// Whether no relationship can be taken by two hops: each hop names its
// types, and no two hops share one.
bool hops_disjoint(const std::vector<graph::TypeCodeFilter>& filters) {
  std::vector<std::uint16_t> seen;
  for (const graph::TypeCodeFilter& f : filters) {
    if (!f) return false;
    for (std::uint16_t c : *f) {
      if (std::find(seen.begin(), seen.end(), c) != seen.end()) return false;
    }
    seen.insert(seen.end(), f->begin(), f->end());
  }
  return true;
}

ExecutionError count_overflow() { return ExecutionError::runtime("integer overflow"); }

// Which nodes a position admits: every node, the nodes of a set of bits (a
// member's), or the nodes whose label set carries one of the position's
// labels (a member that tests labels alone, read without a scan).
struct Admission {
  const std::vector<std::uint64_t>* bits = nullptr;
  std::vector<std::uint8_t> sets;
  bool every = true;

  bool operator()(const GraphStore& store, NodeId id) const {
    if (every) return true;
    if (bits != nullptr) return admitted(*bits, id);
    const auto set = store.label_set_of(id);
    return set < sets.size() && sets[set] != 0;
  }
};

// The per-position counting of count_by_positions: sides carried from one
// end, and the other side's counts read lazily with a memo per position.
class PositionCounter {
 public:
  PositionCounter(const GraphStore& store, const std::vector<ChainHop>& hops,
                  const std::vector<graph::TypeCodeFilter>& filters, const std::vector<Admission>& admission)
      : store_(store), hops_(hops), filters_(filters), admission_(admission), memo_(hops.size() + 1) {}

  // Calls f(far) for each relationship hop `h` takes between a node at one
  // of its positions and an admissible node at the other: `from` at h and
  // far at h + 1 walking forward, `from` at h + 1 and far at h backward.
  template <class F>
  void each(std::size_t h, bool forward, NodeId from, F&& f) {
    const graph::TypeCodeFilter& filter = filters_[h];
    const Admission& far_ok = admission_[forward ? h + 1 : h];
    const query::Direction d = forward ? hops_[h].direction : reversed(hops_[h].direction);
    walk_adjacency(store_, from, d, [&](std::span<const graph::AdjEntry> list, bool, bool skip_self) {
      for (const graph::AdjEntry& e : list) {
        if (!admits(filter, e.type_code())) continue;
        const NodeId far = e.neighbor();
        if (skip_self && far == from) continue;
        if (!far_ok(store_, far)) continue;
        f(far);
      }
      ticks_ += list.size();
    });
  }

  // The paths from `v` at `position` to position `end`, each counted
  // `base(node at end)` times; nullopt past 2^64.
  template <class Base>
  std::optional<std::uint64_t> paths(std::size_t position, NodeId v, std::size_t end, const Base& base) {
    if (position == end) return base(v);
    auto& memo = memo_[position];
    if (auto it = memo.find(v.value); it != memo.end()) return it->second;
    const bool forward = end > position;
    const std::size_t h = forward ? position : position - 1;
    const std::size_t next = forward ? position + 1 : position - 1;
    std::uint64_t n = 0;
    bool overflow = false;
    each(h, forward, v, [&](NodeId far) {
      if (overflow) return;
      const std::optional<std::uint64_t> more = paths(next, far, end, base);
      overflow = !more || __builtin_add_overflow(n, *more, &n);
    });
    if (overflow) return std::nullopt;
    memo.emplace(v.value, n);
    return n;
  }

  std::uint64_t take_ticks() { return std::exchange(ticks_, 0); }

 private:
  const GraphStore& store_;
  const std::vector<ChainHop>& hops_;
  const std::vector<graph::TypeCodeFilter>& filters_;
  const std::vector<Admission>& admission_;
  std::vector<absl::flat_hash_map<std::uint64_t, std::uint64_t>> memo_;
  std::uint64_t ticks_ = 0;
};

}  // namespace

ExecResult<void> ChainCountOperator::count_by_positions(ExecContext& ctx, State& st) const {
  const GraphStore& store = ctx.store;
  const graph::GraphCatalog& catalog = store.catalog();
  const std::size_t k = hops_.size();
  // Each position's admission; a member that filters is gathered now, one
  // that tests labels alone only where its nodes start the carrying.
  std::vector<Admission> admission(k + 1);
  std::vector<std::optional<std::uint64_t>> sizes(k + 1);
  for (std::size_t p = 0; p <= k; ++p) {
    if (!members_[p]) continue;
    admission[p].every = false;
    if (labels_[p] && !labels_[p]->empty()) {
      std::uint64_t n = 0;
      for (const std::string& l : *labels_[p]) n += catalog.label_count(l);
      sizes[p] = n;
      admission[p].sets.resize(catalog.label_set_count());
      for (std::size_t set = 0; set < admission[p].sets.size(); ++set) {
        admission[p].sets[set] = carries_any(catalog, static_cast<graph::GraphCatalog::LabelSetId>(set), *labels_[p]);
      }
    } else {
      if (auto g = gather(ctx, st, p); !g) return g;
      admission[p].bits = &st.admissible[p];
      sizes[p] = p == 0 ? st.starts.size() : p == k ? st.ends.size() : 0;
    }
  }
  // Carried from the last position when its member admits fewer nodes than
  // the first position's, up to the grouping position (or the other end).
  const bool backward = members_[k] && (!sizes[0] || *sizes[k] < *sizes[0]);
  const std::size_t from = backward ? k : 0;
  if (members_[from] && admission[from].bits == nullptr) {
    if (auto g = gather(ctx, st, from); !g) return g;
  }
  std::vector<NodeId>& seeds = backward ? st.ends : st.starts;
  if (!members_[from]) {
    for (std::size_t i = 0; i < store.node_slot_count(); ++i) {
      if (store.node_exists(NodeId{i})) seeds.push_back(NodeId{i});
    }
  }
  // The first position's nodes may repeat (keys unwound twice): each
  // occurrence starts its own paths. The other positions admit a node once.
  absl::flat_hash_map<std::uint64_t, std::uint64_t> repeats;
  if (backward && admission[0].bits != nullptr) {
    std::vector<NodeId> sorted = st.starts;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i] == sorted[i - 1]) ++repeats[sorted[i].value];
    }
  }
  auto start_weight = [&](NodeId v) -> std::uint64_t {
    const auto it = repeats.find(v.value);
    return it == repeats.end() ? 1 : it->second + 1;
  };
  auto end_weight = [](NodeId) -> std::uint64_t { return 1; };

  const std::size_t meet = grouping_ ? grouping_->position : (backward ? 0 : k);
  // One position's nodes and the paths reaching each, summed per node.
  absl::flat_hash_map<std::uint64_t, std::uint64_t> sums;
  std::vector<std::pair<NodeId, std::uint64_t>> side;
  auto carry = [&](NodeId v, std::uint64_t w) {
    std::uint64_t& s = sums[v.value];
    return !__builtin_add_overflow(s, w, &s);
  };
  auto settle = [&]() {
    side.clear();
    side.reserve(sums.size());
    for (const auto& [id, w] : sums) side.emplace_back(NodeId{id}, w);
    sums.clear();
  };
  // A start met twice starts its paths twice.
  for (NodeId v : seeds) {
    if (!carry(v, 1)) return std::unexpected(count_overflow());
  }
  settle();

  PositionCounter counter(store, hops_, st.filters, admission);
  for (std::size_t position = from; position != meet; position = backward ? position - 1 : position + 1) {
    const std::size_t h = backward ? position - 1 : position;
    bool overflow = false;
    for (const auto& [v, w] : side) {
      counter.each(h, !backward, v, [&](NodeId far) { overflow |= !carry(far, w); });
      if (overflow) return std::unexpected(count_overflow());
      if (auto s = st.ticker.tick(counter.take_ticks() + 1); !s) return std::unexpected(std::move(s.error()));
    }
    settle();
  }

  // The other side of each node reached: to the first position when carried
  // from the last, to the last otherwise.
  const std::size_t other_end = backward ? 0 : k;
  std::uint64_t total = 0;
  for (const auto& [v, w] : side) {
    const std::optional<std::uint64_t> other =
        backward ? counter.paths(meet, v, other_end, start_weight) : counter.paths(meet, v, other_end, end_weight);
    std::uint64_t through = 0;
    if (!other || __builtin_mul_overflow(w, *other, &through) || __builtin_add_overflow(total, through, &total)) {
      return std::unexpected(count_overflow());
    }
    if (grouping_ && through != 0) st.counts.emplace_back(v, through);
    if (auto s = st.ticker.tick(counter.take_ticks() + 1); !s) return std::unexpected(std::move(s.error()));
  }
  std::sort(st.counts.begin(), st.counts.end());
  st.total = total;
  return {};
}

ExecResult<void> ChainCountOperator::count(ExecContext& ctx, State& st) const {
  const GraphStore& store = ctx.store;
  const std::size_t slots = store.node_slot_count();
  const std::size_t k = hops_.size();
  st.admissible.assign(k + 1, {});
  st.type_caches.resize(k);
  st.filters.clear();
  for (std::size_t h = 0; h < k; ++h) st.filters.push_back(st.type_caches[h].resolve(hops_[h].types, store));
  std::optional<std::size_t> group;
  if (grouping_) group = grouping_->position;

  const bool through_middle = k == 2 && (!group || *group == 1);
  const bool by_positions = !through_middle && k >= 2 && hops_disjoint(st.filters);
  // The walks add each path to its node of the grouping position.
  if (group && !by_positions) st.per_node.assign(slots, 0);
  if (through_middle) {
    if (auto c = count_through_middle(ctx, st); !c) return c;
  } else if (by_positions) {
    if (auto c = count_by_positions(ctx, st); !c) return c;
  } else {
    for (std::size_t p = 0; p <= k; ++p) {
      if (!members_[p]) continue;
      if (auto g = gather(ctx, st, p); !g) return g;
    }
    if (!members_[0]) {
      for (std::size_t i = 0; i < slots; ++i) {
        if (store.node_exists(NodeId{i})) st.starts.push_back(NodeId{i});
      }
    }
    st.last.assign(slots, kUnknown);
    std::vector<const std::vector<std::uint64_t>*> admissible;
    for (const auto& a : st.admissible) admissible.push_back(&a);
    Walker walker(store, hops_, admissible, st.filters, st, group);
    for (NodeId s : st.starts) {
      const std::uint64_t paths = walker.from(0, s);
      st.total += paths;
      if (group && *group == 0) st.per_node[s.value] += paths;
      if (!walker.tick()) return std::unexpected(std::move(*walker.take_failure()));
    }
  }
  for (std::size_t i = 0; group && !by_positions && i < slots; ++i) {
    if (st.per_node[i] != 0) st.counts.emplace_back(NodeId{i}, st.per_node[i]);
  }

  if (!grouping_) {
    st.rows.emplace_back(NodeId{}, st.total);
    return {};
  }
  if (grouping_->keys.empty()) {
    st.rows = std::move(st.counts);
    return {};
  }
  std::vector<NodeId> ids;
  ids.reserve(st.counts.size());
  for (const auto& [id, n] : st.counts) ids.push_back(id);
  // Groups of the key properties' values, read by column a run at a time.
  absl::flat_hash_map<std::vector<graph::PropertyValue>, std::size_t> by_key;
  std::vector<graph::PropertyColumn> columns(grouping_->keys.size());
  std::vector<graph::PropertyValue> key;
  constexpr std::size_t kRun = 2048;
  for (std::size_t from = 0; from < ids.size(); from += kRun) {
    const std::span<const NodeId> run(ids.data() + from, std::min(kRun, ids.size() - from));
    for (std::size_t c = 0; c < columns.size(); ++c) store.read_node_property(grouping_->keys[c], run, columns[c]);
    for (std::size_t i = 0; i < run.size(); ++i) {
      key.clear();
      for (const graph::PropertyColumn& column : columns) key.push_back(column.get(i));
      auto [it, fresh] = by_key.try_emplace(key, st.rows.size());
      if (fresh) st.rows.emplace_back(run[i], 0);
      st.rows[it->second].second += st.counts[from + i].second;
    }
    if (auto s = st.ticker.tick(run.size()); !s) return std::unexpected(std::move(s.error()));
  }
  return {};
}

ExecResult<bool> ChainCountOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (!st.counted) {
    st.counted = true;
    if (auto c = count(ctx, st); !c) return std::unexpected(std::move(c.error()));
  }
  const std::size_t n = std::min(kChunkCapacity, st.rows.size() - st.position);
  if (n == 0) return false;
  out.reserve(n);
  const Slot count_slot = grouping_ ? 1 : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [id, c] = st.rows[st.position + i];
    if (grouping_) out.column<NodeColumn>(0).data()[i] = id;
    out.column<ValueColumn>(count_slot)[i] = Value(graph::PropertyValue::integer(static_cast<std::int64_t>(c)));
  }
  if (grouping_) out.column<NodeColumn>(0).validity().set_first_valid(n);
  st.position += n;
  out.set_size(n);
  return true;
}

OperatorDescription ChainCountOperator::describe() const {
  OperatorDescription d{"ChainCount", shape_ + " count AS " + count_alias_, {}};
  for (const OperatorPtr& m : members_) {
    if (m) d.children.push_back(m->describe());
  }
  return d;
}

}  // namespace tavrisk::executor
