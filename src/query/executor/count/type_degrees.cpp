#include "query/executor/count/type_degrees.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

std::string kept_key(const TypeCodeSet& types) {
  std::string key = "type-degrees:";
  if (!types) return key + "*";
  for (std::uint16_t c : *types) key += std::to_string(c) + ",";
  return key;
}

ExecResult<std::shared_ptr<const TypeDegrees>> make_type_degrees(const graph::GraphStore& store,
                                                                 const TypeCodeSet& types) {
  // No node can have more relationships than the store has.
  if (store.edge_count() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  auto d = std::make_shared<TypeDegrees>();
  const std::size_t slots = store.node_slot_count();
  d->out.assign(slots, 0);
  d->in.assign(slots, 0);
  // One flag per code the store has handed out; kNoEdgeType lies beyond.
  std::vector<std::uint8_t> wanted(store.edge_type_names().size(), types ? 0 : 1);
  if (types) {
    for (std::uint16_t c : *types) {
      if (c < wanted.size()) wanted[c] = 1;
    }
  }
  // When the set holds every type that has relationships, a node's counts
  // are its lists' lengths, and the sweep below looks for self-loops alone.
  bool every_type = true;
  for (std::size_t c = 0; c < wanted.size(); ++c) {
    if (wanted[c] == 0 && store.edge_count_for_type(static_cast<std::uint16_t>(c)) > 0) every_type = false;
  }
  if (every_type) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, slots, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) {
        d->out[i] = static_cast<std::uint32_t>(store.outgoing(graph::NodeId{i}).size());
        d->in[i] = static_cast<std::uint32_t>(store.incoming(graph::NodeId{i}).size());
      }
    });
  }
  const std::span<const graph::EdgeEnds> ends = store.edge_ends_by_id();
  const std::span<const std::uint16_t> codes = store.edge_codes_by_id();
  // Ranges of edge ids on the pool. Each thread counts into tables of its
  // own, added up after, while those take at most kLocalBytes together;
  // beyond, every range counts into the shared tables by atomic adds (the
  // ends are random, so two ranges rarely meet on a counter, but an atomic
  // add costs several plain ones). The query's deadline is this thread's;
  // every task runs under it.
  constexpr std::size_t kLocalBytes = std::size_t{64} << 20;
  const bool per_thread = !every_type && 2 * sizeof(std::uint32_t) * slots *
                                                 static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()) <=
                                             kLocalBytes;
  const Deadline deadline = query_deadline();
  std::mutex merging;
  std::vector<std::uint64_t> loop_nodes;
  std::optional<ExecutionError> failure;
  std::atomic<bool> stop{false};
  tbb::enumerable_thread_specific<std::vector<std::uint32_t>> local;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, codes.size(), 1 << 16),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      if (stop.load(std::memory_order_relaxed)) return;
                      QueryDeadlineScope scope(deadline);
                      std::vector<std::uint64_t> loops;
                      for (std::size_t i = range.begin(); every_type && i < range.end(); ++i) {
                        // A slot without an edge holds the ends (0, 0); no node has id 0.
                        if (ends[i].source == ends[i].target && ends[i].source.value != 0) {
                          loops.push_back(ends[i].source.value);
                        }
                      }
                      if (!every_type) {
                        std::uint32_t* out = d->out.data();
                        std::uint32_t* in = d->in.data();
                        if (per_thread) {
                          std::vector<std::uint32_t>& mine = local.local();
                          if (mine.empty()) mine.assign(2 * slots, 0);
                          out = mine.data();
                          in = mine.data() + slots;
                        }
                        for (std::size_t i = range.begin(); i < range.end(); ++i) {
                          const std::uint16_t c = codes[i];
                          if (c >= wanted.size() || wanted[c] == 0) continue;
                          const std::uint64_t s = ends[i].source.value;
                          const std::uint64_t t = ends[i].target.value;
                          if (per_thread) {
                            ++out[s];
                            ++in[t];
                          } else {
                            std::atomic_ref<std::uint32_t>(out[s]).fetch_add(1, std::memory_order_relaxed);
                            std::atomic_ref<std::uint32_t>(in[t]).fetch_add(1, std::memory_order_relaxed);
                          }
                          if (s == t) loops.push_back(s);
                        }
                      }
                      DeadlineTicker ticker;
                      auto ticked = ticker.tick(range.size());
                      if (loops.empty() && ticked) return;
                      const std::lock_guard lock(merging);
                      loop_nodes.insert(loop_nodes.end(), loops.begin(), loops.end());
                      if (!ticked) {
                        stop.store(true, std::memory_order_relaxed);
                        if (!failure) failure = std::move(ticked.error());
                      }
                    });
  if (failure) return std::unexpected(std::move(*failure));
  for (const std::vector<std::uint32_t>& mine : local) {
    if (mine.empty()) continue;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, slots, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) {
        d->out[i] += mine[i];
        d->in[i] += mine[slots + i];
      }
    });
  }
  std::sort(loop_nodes.begin(), loop_nodes.end());
  for (std::uint64_t n : loop_nodes) {
    if (d->loops.empty() || d->loops.back().first != n) d->loops.emplace_back(n, 0);
    ++d->loops.back().second;
  }
  // Per label set: a pass over the nodes, each range summing on its own.
  using SetCounts = std::vector<std::uint64_t>;  // leaving, then entering, per label set
  const std::size_t sets = store.catalog().label_set_count();
  const SetCounts by_set = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, slots, 1 << 16), SetCounts(),
      [&](const tbb::blocked_range<std::size_t>& range, SetCounts sum) {
        if (sum.empty()) sum.assign(2 * sets, 0);
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
          if ((d->out[i] | d->in[i]) == 0) continue;
          const graph::GraphCatalog::LabelSetId set = store.label_set_of(graph::NodeId{i});
          sum[set] += d->out[i];
          sum[sets + set] += d->in[i];
        }
        return sum;
      },
      [](SetCounts a, const SetCounts& b) {
        if (a.empty()) return b;
        for (std::size_t i = 0; i < b.size(); ++i) a[i] += b[i];
        return a;
      });
  d->leaving.assign(sets, 0);
  d->entering.assign(sets, 0);
  if (!by_set.empty()) {
    std::copy(by_set.begin(), by_set.begin() + static_cast<std::ptrdiff_t>(sets), d->leaving.begin());
    std::copy(by_set.begin() + static_cast<std::ptrdiff_t>(sets), by_set.end(), d->entering.begin());
  }
  return d;
}

}  // namespace

bool TypeDegrees::ends_carry(const graph::GraphCatalog& catalog, bool sources,
                             std::span<const std::string> labels) const {
  const std::vector<std::uint64_t>& counts = sources ? leaving : entering;
  for (std::size_t set = 0; set < counts.size(); ++set) {
    if (counts[set] == 0) continue;
    bool carries = false;
    for (const graph::Label& l : catalog.label_set(static_cast<graph::GraphCatalog::LabelSetId>(set))) {
      carries = carries || std::find(labels.begin(), labels.end(), l) != labels.end();
    }
    if (!carries) return false;
  }
  return true;
}

TypeCodeSet type_code_set(const graph::TypeCodeFilter& filter) {
  if (!filter) return std::nullopt;
  std::vector<std::uint16_t> codes(filter->begin(), filter->end());
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

std::shared_ptr<const TypeDegrees> find_type_degrees(const graph::GraphStore& store, const TypeCodeSet& types) {
  return std::static_pointer_cast<const TypeDegrees>(store.kept_derived().find(kept_key(types), store.write_version()));
}

ExecResult<std::shared_ptr<const TypeDegrees>> kept_type_degrees(const graph::GraphStore& store,
                                                                 const TypeCodeSet& types) {
  std::string key = kept_key(types);
  const std::uint64_t version = store.write_version();
  graph::KeptDerived& kept = store.kept_derived();
  if (auto found = kept.find(key, version)) return std::static_pointer_cast<const TypeDegrees>(found);
  std::lock_guard making(kept.making());
  if (auto found = kept.find(key, version)) return std::static_pointer_cast<const TypeDegrees>(found);
  // Isolated: while this thread waits for the pool it takes no outside task
  // that could ask for kept data and wait on the lock it holds.
  auto made = tbb::this_task_arena::isolate([&] { return make_type_degrees(store, types); });
  if (made && *made) kept.keep(std::move(key), version, *made);
  return made;
}

}  // namespace tavrisk::executor
