/*
 * Turns a whole input into the rows of one WITH and then deals them out in chunks. The first
 * successful pull runs execute_all, which projects, filters, deduplicates, sorts and pages; later
 * pulls only move rows out of the state. Rows live in flat arrays there, a row number picking out
 * its cells, order keys and hash, so a change to row numbers has to reach every array in use.
 * Under ORDER BY with a LIMIT, keep_best cuts those arrays back while reading and sets the
 * threshold that before_threshold checks new rows against. The expressions are compiled once and
 * shared by later runs.
 */
#include "query/executor/with/with_barrier.h"

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "base/hash_growth.h"
#include "graph/model/property_column.h"
#include "query/executor/aggregate/aggregate_eval.h"
#include "query/executor/aggregate/aggregation.h"
#include "query/executor/eval/chunk_eval.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/operator/memory.h"
#include "query/executor/operator/timed_sort.h"
#include "query/executor/sort/sort.h"

namespace tavrisk::executor {

namespace {

std::vector<Name> item_names(const std::vector<std::pair<query::Expression, std::string>>& items) {
  Schema names;
  for (const auto& item : items) names.bind(item.second);
  return names.names();
}

// Rows kept while an ORDER BY with a LIMIT reads: at most this many, or
// twice the rows the LIMIT needs, before the worst are dropped.
constexpr std::size_t kTopRowsSlack = 4096;

}  // namespace

WithBarrierOperator::WithBarrierOperator(OperatorPtr input, WithBarrierSpec spec) : spec_(std::move(spec)) {
  if (spec_.aggregating) {
    input = std::make_unique<AggregateOperator>(std::move(input), std::move(spec_.group_keys),
                                                std::move(spec_.aggregates));
  }
  input_ = std::move(input);
  names_ = item_names(spec_.items);
  const Schema names(names_);
  for (const auto& item : spec_.items) slots_.push_back(names.find(item.second));
}

Schema WithBarrierOperator::output_schema() const { return Schema(names_); }

void WithBarrierOperator::compile(const GraphStore& store) const {
  if (compiled_) return;
  const Schema& in = input_->schema();
  // Three scopes meet here: items see the input's names, WHERE sees the WITH's own, and order keys
  // see whichever order_over_input selects. The rows they are evaluated on must be built over the
  // same schemas.
  for (const auto& item : spec_.items) items_.push_back(compile_expression(item.first, in, &store));
  if (spec_.where) where_ = compile_expression(*spec_.where, schema(), &store);
  for (const auto& key : spec_.order_keys) {
    keys_.push_back(compile_expression(key.first, spec_.order_over_input ? in : schema(), &store));
  }
  compiled_ = true;
}

struct WithBarrierOperator::State : UnaryState {
  explicit State(const WithBarrierOperator& op) : UnaryState(*op.input_), produced(op.make_chunk()) {}

  // The set stores row numbers only and looks up hashes and cells through st, so a row's hash and
  // cells must be in place before its number is inserted.
  struct RowHash {
    const State* st;
    std::size_t operator()(std::uint32_t row) const { return st->hashes[row]; }
  };
  struct RowEq {
    const State* st;
    std::size_t width;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      if (st->hashes[a] != st->hashes[b]) return false;
      for (std::size_t c = 0; c < width; ++c) {
        if (!same_key(st->cells[a * width + c], st->cells[b * width + c])) return false;
      }
      return true;
    }
  };

  Chunk produced;
  bool executed = false;
  std::size_t rows = 0;
  std::vector<Value> cells;                // width per row, in arrival order
  std::vector<graph::PropertyValue> keys;  // order keys per row
  std::vector<std::uint64_t> hashes;       // DISTINCT: per row
  std::optional<absl::flat_hash_set<std::uint32_t, RowHash, RowEq>> seen;
  std::vector<std::uint32_t> order;  // the rows to hand out
  std::size_t cursor = 0;
  // Under ORDER BY with a LIMIT: the keys of the worst row kept once the
  // kept rows are cut to the LIMIT; a row not before it can never enter.
  std::vector<graph::PropertyValue> threshold;
  bool has_threshold = false;
  // Order keys read by column for a chunk, and one row's keys.
  std::vector<graph::PropertyColumn> key_columns;
  std::vector<bool> key_from_column;
  std::vector<graph::NodeId> ids;
  std::vector<graph::PropertyValue> candidate;
  // The items evaluated a chunk at a time where they can be.
  ChunkExpressions chunk_items;
  std::vector<ChunkValues*> item_values;
};

StatePtr WithBarrierOperator::make_state() const { return std::make_unique<State>(*this); }

bool WithBarrierOperator::before_threshold(const State& st) const {
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    const std::weak_ordering o = graph::cypher_order(st.candidate[k], st.threshold[k]);
    if (o != 0) return spec_.order_keys[k].second ? o < 0 : o > 0;
  }
  // A tie on every key counts as not before: the kept row arrived earlier and wins, as it does in
  // the final sort.
  return false;
}

bool WithBarrierOperator::before(const State& st, std::uint32_t a, std::uint32_t b) const {
  const std::size_t width = keys_.size();
  const graph::PropertyValue* ka = st.keys.data() + a * width;
  const graph::PropertyValue* kb = st.keys.data() + b * width;
  for (std::size_t k = 0; k < width; ++k) {
    const std::weak_ordering o = graph::cypher_order(ka[k], kb[k]);
    if (o != 0) return spec_.order_keys[k].second ? o < 0 : o > 0;
  }
  // Arrival order breaks ties, so no two different rows compare equal and the nth_element cut
  // keeps the same rows a stable sort would put first. With ascending keys 3, 1, 3 the order is
  // rows 1, 0, 2.
  return a < b;
}

// Partitions row numbers, not rows, then rebuilds cells and keys from the survivors, which get new
// numbers from 0. With ascending keys 5, 1, 4, 2 and a bound of 2, rows 1 and 3 survive as rows 0
// and 1, and the threshold becomes 2.
ExecResult<void> WithBarrierOperator::keep_best(State& st, std::size_t bound) const {
  std::vector<std::uint32_t> idx(st.rows);
  std::iota(idx.begin(), idx.end(), 0);
  auto less = [&](std::uint32_t a, std::uint32_t b) { return before(st, a, b); };
  if (bound < idx.size()) {
    auto picked = order_in_time(less, [&](auto& timed) {
      std::nth_element(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(bound), idx.end(), timed);
    });
    if (!picked) return picked;
    idx.resize(bound);
  }
  // The kept rows keep their arrival order, so ties still sort stably.
  std::sort(idx.begin(), idx.end());
  const std::size_t width = names_.size();
  const std::size_t kw = keys_.size();
  std::vector<Value> cells;
  std::vector<graph::PropertyValue> keys;
  cells.reserve(std::max<std::size_t>(idx.size(), 1) * width * 2);
  keys.reserve(std::max<std::size_t>(idx.size(), 1) * kw * 2);
  for (std::uint32_t r : idx) {
    for (std::size_t c = 0; c < width; ++c) cells.push_back(std::move(st.cells[r * width + c]));
    for (std::size_t k = 0; k < kw; ++k) keys.push_back(std::move(st.keys[r * kw + k]));
  }
  st.cells = std::move(cells);
  st.keys = std::move(keys);
  st.rows = idx.size();
  // Only a full set of kept rows gives a threshold: with fewer than bound, any new row could still
  // enter. A bound of 0 has no worst row to take.
  if (st.rows == bound && bound > 0) {
    std::uint32_t worst = 0;
    for (std::uint32_t r = 1; r < st.rows; ++r) {
      if (before(st, worst, r)) worst = r;
    }
    st.threshold.assign(st.keys.begin() + worst * kw, st.keys.begin() + (worst + 1) * kw);
    st.has_threshold = true;
  }
  return {};
}

ExecResult<void> WithBarrierOperator::execute_all(ExecContext& ctx, State& st) const {
  compile(ctx.store);
  const GraphStore& store = ctx.store;
  const Schema& in_names = input_->schema();
  const Schema& out_names = schema();
  const std::size_t width = names_.size();
  const std::size_t kw = keys_.size();
  std::optional<std::size_t> bound;
  if (spec_.limit) {
    const std::uint64_t skip = spec_.skip.value_or(0);
    const std::uint64_t max = std::numeric_limits<std::size_t>::max();
    // The rows needed are SKIP plus LIMIT, since the skipped ones must be found too: SKIP 10 LIMIT
    // 5 needs 15. A sum that would overflow is held at the maximum.
    bound = static_cast<std::size_t>(skip > max - *spec_.limit ? max : skip + *spec_.limit);
  }
  // Without ORDER BY the first rows are the ones kept: reading stops there.
  const bool early_stop = bound && kw == 0 && !spec_.aggregating;
  // DISTINCT is left out because keep_best renumbers rows, while seen and hashes refer to them by
  // their old numbers.
  const bool top_rows = bound && kw > 0 && !spec_.distinct;
  if (spec_.distinct) st.seen.emplace(0, State::RowHash{&st}, State::RowEq{&st, width});

  // Only the keys decide whether a row is kept: they are read before its
  // items.
  const bool prune_first = top_rows && spec_.order_over_input && !where_;
  // A bound of 0 here means the input is never pulled. In the other cases, such as an aggregating
  // WITH, or ORDER BY with a WHERE, the input is read to its end even for LIMIT 0.
  bool full = (early_stop || prune_first) && *bound == 0;
  DeadlineTicker ticker;
  while (!full) {
    auto more = input_->pull(ctx, *st.input_state, st.in);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    const std::size_t n = st.in.selection().count(st.in.size());
    if (auto in_time = ticker.tick(n); !in_time) return in_time;
    if (auto held = charge_memory(n * (width * sizeof(Value) + kw * sizeof(graph::PropertyValue))); !held) return held;
    if (prune_first) {
      // The keys first: a row that cannot make the cut costs no items.
      st.key_columns.resize(kw);
      st.key_from_column.resize(kw);
      for (std::size_t k = 0; k < kw; ++k) {
        // Column entries are numbered by o, the position among the selected rows, while a RowRef
        // takes the chunk's own row number; the two differ as soon as the selection skips a row.
        st.key_from_column[k] = read_column(keys_[k], st.in, n, store, st.ids, st.key_columns[k]);
      }
      st.candidate.resize(kw);
      // An integer first key against an integer threshold: most rows are
      // dropped by one comparison, before any key is built.
      const graph::PropertyColumn* first = st.key_from_column[0] ? &st.key_columns[0] : nullptr;
      const bool int_first = first && first->kind() == graph::PropertyColumn::Kind::Integer;
      const bool ascending = spec_.order_keys[0].second;
      for (std::size_t o = 0; o < n; ++o) {
        // Drops only a strictly worse value. With an ascending threshold of 10, 11 goes at once,
        // but 10 goes on to the full comparison because a later key may decide; so does an entry
        // that is not valid.
        if (int_first && st.has_threshold && first->valid(o) && st.threshold[0].is(graph::PropertyKind::Integer)) {
          const std::int64_t v = first->integers()[o];
          const std::int64_t t = st.threshold[0].as_integer();
          if (ascending ? v > t : v < t) continue;
        }
        const RowRef row(st.in, st.in.selection().row(o), in_names);
        for (std::size_t k = 0; k < kw; ++k) {
          if (st.key_from_column[k]) {
            st.candidate[k] = st.key_columns[k].get(o);
            continue;
          }
          auto key = SortOperator::key_value(keys_[k], row, store);
          if (!key) return std::unexpected(std::move(key.error()));
          st.candidate[k] = std::move(*key);
        }
        if (st.has_threshold && !before_threshold(st)) continue;
        for (std::size_t i = 0; i < items_.size(); ++i) {
          auto v = eval_aggregate_expression(items_[i], row, store);
          if (!v) return std::unexpected(std::move(v.error()));
          // Items may land out of column order, so the row's whole width is made first and each
          // value is then assigned to its slot.
          st.cells.resize(std::max(st.cells.size(), (st.rows + 1) * width));
          st.cells[st.rows * width + slots_[i]] = std::move(*v);
        }
        for (std::size_t k = 0; k < kw; ++k) st.keys.push_back(std::move(st.candidate[k]));
        ++st.rows;
      }
      // Waiting for twice the bound means each cut drops at least half the rows, which spreads its
      // cost. Without a SKIP, LIMIT 10 cuts at 4096 rows and LIMIT 5000 at 10000; the check runs
      // once a chunk, so the count may go past that.
      if (st.rows >= std::max(2 * *bound, kTopRowsSlack)) {
        if (auto kept = keep_best(st, *bound); !kept) return kept;
      }
      continue;
    }
    Chunk& prod = st.produced;
    prod.clear();
    prod.reserve(n);
    const bool by_chunk = n >= kChunkEvalMinRows;
    if (by_chunk && !st.chunk_items.compiled) st.chunk_items.compile(items_, input_->column_types());
    // Items with a chunk form first; should one leave the chunk to the
    // rows, every item goes row by row (a failing row fails as it does).
    st.item_values.assign(items_.size(), nullptr);
    if (by_chunk && st.chunk_items.any_usable()) {
      for (std::size_t i = 0; i < items_.size(); ++i) {
        auto& item = st.chunk_items.items[i];
        if (!item || item->given_up()) continue;
        st.item_values[i] = item->evaluate(st.in, store);
        if (!st.item_values[i]) {
          st.item_values.assign(items_.size(), nullptr);
          break;
        }
      }
    }
    // Every selected row of the chunk is projected before the loop below filters or stops, so an
    // item that fails on a row beyond the LIMIT still fails the query. Produced rows are packed
    // from 0, whatever the selection was.
    for (std::size_t o = 0; o < n; ++o) {
      const RowRef row(st.in, st.in.selection().row(o), in_names);
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (ChunkValues* values = st.item_values[i]) {
          prod.column<ValueColumn>(slots_[i])[o] = values->take(o);
          continue;
        }
        auto v = eval_aggregate_expression(items_[i], row, store);
        if (!v) return std::unexpected(std::move(v.error()));
        prod.column<ValueColumn>(slots_[i])[o] = std::move(*v);
      }
    }
    prod.set_size(n);
    for (std::size_t o = 0; o < n && !full; ++o) {
      const RowRef produced(prod, o, out_names);
      if (where_) {
        auto keep = eval_aggregate_expression(*where_, produced, store);
        if (!keep) return std::unexpected(std::move(keep.error()));
        const graph::PropertyValue* p = keep->as_property();
        // Only a Boolean true keeps the row; Null and values of other kinds drop it without an
        // error.
        if (!p || !p->is(graph::PropertyKind::Boolean) || !p->as_bool()) continue;
      }
      const RowRef input_row(st.in, st.in.selection().row(o), in_names);
      // Keys are read before the cells leave prod, because a key over the produced row needs those
      // cells.
      for (std::size_t k = 0; k < kw; ++k) {
        auto key = SortOperator::key_value(keys_[k], spec_.order_over_input ? input_row : produced, store);
        if (!key) return std::unexpected(std::move(key.error()));
        st.keys.push_back(std::move(*key));
      }
      for (std::size_t c = 0; c < width; ++c) st.cells.push_back(std::move(prod.column<ValueColumn>(c)[o]));
      const auto row = static_cast<std::uint32_t>(st.rows);
      if (st.seen) {
        std::uint64_t h = width;
        for (std::size_t c = 0; c < width; ++c) h = absl::HashOf(h, st.cells[row * width + c].hash());
        // The hash goes in first because the insert reads hashes[row]. On a duplicate the row's
        // tail is cut off again and its number is reused: with width 2, a duplicate row 3 takes
        // cells back to 6 values.
        st.hashes.push_back(h);
        base::reserve_one_more(*st.seen);
        if (!st.seen->insert(row).second) {
          st.cells.resize(row * width);
          st.keys.resize(row * kw);
          st.hashes.pop_back();
          continue;
        }
      }
      ++st.rows;
      if (early_stop && st.rows >= *bound) full = true;
    }
    // Rows on this path are not checked against the threshold; the cut just limits how many are
    // held, and the final sort picks the winners.
    if (top_rows && st.rows >= std::max(2 * *bound, kTopRowsSlack)) {
      if (auto kept = keep_best(st, *bound); !kept) return kept;
    }
  }

  st.order.resize(st.rows);
  std::iota(st.order.begin(), st.order.end(), 0);
  if (kw > 0) {
    auto sorted = order_in_time([&](std::uint32_t a, std::uint32_t b) { return before(st, a, b); },
                                [&](auto& less) { std::stable_sort(st.order.begin(), st.order.end(), less); });
    if (!sorted) return sorted;
  }
  // Clamping skip to the row count keeps the subtraction below from wrapping. With 10 rows, SKIP 3
  // LIMIT 4 gives end 7; the tail goes first because end counts from the unskipped front, leaving
  // positions 3 to 6.
  const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(spec_.skip.value_or(0), st.rows));
  std::size_t end = st.rows;
  if (spec_.limit) end = skip + static_cast<std::size_t>(std::min<std::uint64_t>(*spec_.limit, st.rows - skip));
  st.order.erase(st.order.begin() + static_cast<std::ptrdiff_t>(end), st.order.end());
  st.order.erase(st.order.begin(), st.order.begin() + static_cast<std::ptrdiff_t>(skip));
  st.seen.reset();
  st.keys.clear();
  st.executed = true;
  return {};
}

ExecResult<bool> WithBarrierOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (!st.executed) {
    if (auto done = execute_all(ctx, st); !done) {
      // A failed run leaves nothing buffered; the next pull reads on.
      st.rows = 0;
      st.cells.clear();
      st.keys.clear();
      st.hashes.clear();
      st.seen.reset();
      return std::unexpected(std::move(done.error()));
    }
  }
  // Cells are moved out below, so a row can be handed up once per state. Reaching the end of order
  // gives n = 0, which is also what an empty result answers on its first pull.
  const std::size_t n = std::min(kChunkCapacity, st.order.size() - st.cursor);
  if (n == 0) return false;
  const std::size_t width = names_.size();
  out.reserve(n);
  for (std::size_t o = 0; o < n; ++o) {
    const std::uint32_t r = st.order[st.cursor + o];
    for (std::size_t c = 0; c < width; ++c) out.column<ValueColumn>(c)[o] = std::move(st.cells[r * width + c]);
  }
  out.set_size(n);
  st.cursor += n;
  return true;
}

OperatorDescription WithBarrierOperator::describe() const {
  std::string details = "items=[";
  for (std::size_t i = 0; i < spec_.items.size(); ++i) {
    if (i > 0) details += ", ";
    details += format_expression(spec_.items[i].first) + " AS " + spec_.items[i].second;
  }
  details += "]";
  if (spec_.distinct) details += ", DISTINCT";
  if (!spec_.order_keys.empty()) details += ", ORDER BY";
  if (spec_.skip) details += ", SKIP " + std::to_string(*spec_.skip);
  if (spec_.limit) details += ", LIMIT " + std::to_string(*spec_.limit);
  OperatorDescription d{"WithBarrier", std::move(details), {}};
  // The aggregation of an aggregating WITH is part of the barrier.
  const auto* aggregate = spec_.aggregating ? dynamic_cast<const AggregateOperator*>(input_.get()) : nullptr;
  d.children.push_back(aggregate ? aggregate->input().describe() : input_->describe());
  return d;
}

}  // namespace tavrisk::executor
