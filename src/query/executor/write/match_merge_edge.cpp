/*
 * Merges relationships for the rows of an input and runs the matching SET items on each result.
 * The first writable pull compiles the patterns and items, drains the input into buffered chunks
 * and merges them all into output chunks; that pull and later ones then hand those up one chunk at
 * a time. Each input row meets every pattern in turn, and each such pair gives one output row.
 * Patterns, matchers and edge slots share one index, which ties a merged relationship to its
 * column.
 */
#include "query/executor/write/match_merge_edge.h"

#include <utility>

#include "graph/store.h"
#include "query/executor/write/merge.h"
#include "query/executor/write/write_common.h"

namespace tavrisk::executor {

MatchMergeEdgeOperator::MatchMergeEdgeOperator(OperatorPtr input, std::vector<MergePattern> relationships,
                                               SetItems on_create, SetItems on_match)
    : input_(std::move(input)), on_create_(std::move(on_create)), on_match_(std::move(on_match)) {
  matchers_.reserve(relationships.size());
  for (MergePattern& pattern : relationships) matchers_.emplace_back(std::move(pattern));
}

Schema MatchMergeEdgeOperator::output_schema() const {
  Schema names = input_->schema();
  // Filled as a side effect of building the schema, and merge_all reads it, so the schema must be
  // built first. A pattern without a variable keeps kNoSlot and gets no column.
  edge_slots_.assign(matchers_.size(), kNoSlot);
  for (std::size_t j = 0; j < matchers_.size(); ++j) {
    // Every pattern must hold at least one relationship, and only its first is bound.
    const auto& variable = matchers_[j].pattern().edges.front().variable;
    if (variable) edge_slots_[j] = names.bind(*variable);
  }
  return names;
}

std::vector<ColumnType> MatchMergeEdgeOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  return types;
}

struct MatchMergeEdgeOperator::State : OperatorState {
  explicit State(const PhysicalOperator& input) : input_state(input.make_state()), in(input.make_chunk()) {}
  StatePtr input_state;
  Chunk in;
  // The whole input, then the rows to hand out and how far they went.
  std::vector<Chunk> inputs;
  std::vector<Chunk> outputs;
  std::size_t handed = 0;
  bool merged = false;
  MergeScratch scratch;
  std::vector<PropertyValue> values;
};

StatePtr MatchMergeEdgeOperator::make_state() const { return std::make_unique<State>(*input_); }

void MatchMergeEdgeOperator::compile(const GraphStore& store) const {
  const Schema& names = schema();
  // Patterns see the input's names alone, as merge() is given the input row; the SET items see the
  // output row, relationship variables included.
  for (MergeMatcher& matcher : matchers_) matcher.compile(input_->schema(), &store);
  on_create_.compile(names, &store);
  on_match_.compile(names, &store);
}

ExecResult<void> MatchMergeEdgeOperator::merge_all(GraphStore& store, std::string_view tenant, State& st) const {
  const Schema& input = input_->schema();
  const Schema& names = schema();
  const std::size_t width = input.size();
  static const std::vector<Slot> no_slots;
  std::vector<Slot> edge_slot(1);
  for (const Chunk& chunk : st.inputs) {
    const std::size_t n = chunk.selection().count(chunk.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = chunk.selection().row(i);
      // Three input rows and two patterns give six output rows, both of a row's results before the
      // next row's. The capacity test sits inside this loop because one row's results may straddle
      // two chunks.
      for (std::size_t j = 0; j < matchers_.size(); ++j) {
        if (st.outputs.empty() || st.outputs.back().size() == kChunkCapacity) {
          st.outputs.push_back(make_chunk());
          st.outputs.back().reserve(kChunkCapacity);
        }
        Chunk& out = st.outputs.back();
        const std::size_t o = out.size();
        for (std::size_t c = 0; c < width; ++c) copy_cell(chunk, c, r, out, c, o);
        // Only pattern j's column is filled below, so the other relationships' columns stay null
        // in this row.
        for (Slot slot : edge_slots_) {
          if (slot != kNoSlot) put_value(out, slot, o, Value::null());
        }
        auto created = matchers_[j].merge(store, tenant, RowRef(chunk, r, input), st.scratch);
        if (!created) return std::unexpected(std::move(created.error()));
        // The relationship is bound before the items run, so they may read
        // it; it is a reference, so the row shows what they wrote.
        edge_slot[0] = edge_slots_[j];
        write_merged(store, matchers_[j].pattern(), st.scratch, no_slots, edge_slot, no_slots, out, o);
        const SetItems& items = *created ? on_create_ : on_match_;
        if (!items.empty()) {
          const EdgeId id = st.scratch.edges.front();
          // The items also get the relationship as "_edge", which works for a pattern that names
          // no variable; it is null if the store reports no ends.
          const std::optional<graph::EdgeEnds> ends = store.edge_endpoints(id);
          const Value edge = ends ? Value::edge_ref(id, ends->source, ends->target,
                                                    TypeName(matchers_[j].pattern().edges.front().type))
                                  : Value::null();
          auto applied = items.apply(store, tenant, RowRef(out, o, names), st.values, SetItems::Alias{"_edge", &edge});
          if (!applied) return applied;
        }
        // The row counts only now, so one whose merge or items failed is never handed up.
        out.set_size(o + 1);
      }
    }
  }
  return {};
}

ExecResult<bool> MatchMergeEdgeOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (!ctx.can_write()) {
    return std::unexpected(mutable_access_error("MERGE writes and cannot run in a read-only statement"));
  }
  if (!st.merged) {
    compile(ctx.store);
    // The input is read to its end before the first write, so its reads cannot meet relationships
    // merged here.
    for (;;) {
      auto more = input_->pull(ctx, *st.input_state, st.in);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      st.inputs.push_back(std::move(st.in));
      st.in = input_->make_chunk();
    }
    // Set before merging, so a failed merge is not run again by another pull.
    st.merged = true;
    auto merged = merge_all(*ctx.mutable_store, ctx.tenant, st);
    st.inputs.clear();
    if (!merged) return std::unexpected(std::move(merged.error()));
  }
  while (st.handed < st.outputs.size()) {
    Chunk& next = st.outputs[st.handed++];
    if (next.size() == 0) continue;
    std::swap(out, next);
    return true;
  }
  return false;
}

}  // namespace tavrisk::executor
