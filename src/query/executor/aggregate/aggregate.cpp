/*
 * Consumes its whole input before giving out a row. The first pull folds each input chunk into an
 * AggregationRun and keeps the finished run in the operator's state; that pull and the later ones
 * hand out its groups chunk by chunk. Output columns are reached through slots_, which lists the
 * keys first and then the aggregates.
 */
#include "query/executor/aggregate/aggregate.h"

#include <algorithm>
#include <memory>

#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

// Used for both the declared output schema and the constructor's slot lookup, so the two agree on
// where each name lives.
Schema aggregate_schema(const Aggregation& aggregation) {
  Schema names;
  for (const auto& k : aggregation.keys()) names.bind(k.second);
  for (const AggregateFunction& fn : aggregation.aggregates()) names.bind(fn.alias);
  return names;
}

}  // namespace

ExecResult<void> aggregate_input(const PhysicalOperator& input, ExecContext& ctx, OperatorState& input_state,
                                 Chunk& in, AggregationRun& run) {
  const Schema& names = input.schema();
  DeadlineTicker ticker;
  while (true) {
    auto more = input.pull(ctx, input_state, in);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // The deadline is checked once per chunk, before the chunk is folded, so an expired statement
    // does no further grouping work.
    if (auto in_time = ticker.tick(in.selection().count(in.size())); !in_time) return in_time;
    if (auto folded = run.consume(in, names, ctx.store); !folded) return folded;
  }
  // Reached only once the input has reported its end, which includes an input that gave no chunk
  // at all.
  return run.finish(ctx.store);
}

AggregateOperator::AggregateOperator(OperatorPtr input, GroupKeys group_keys, std::vector<AggregateFunction> aggregates)
    : input_(std::move(input)), aggregation_(std::move(group_keys), std::move(aggregates)) {
  const Schema names = aggregate_schema(aggregation_);
  for (const auto& k : aggregation_.keys()) slots_.push_back(names.find(k.second));
  for (const AggregateFunction& fn : aggregation_.aggregates()) slots_.push_back(names.find(fn.alias));
}

Schema AggregateOperator::output_schema() const { return aggregate_schema(aggregation_); }

struct AggregateOperator::State : UnaryState {
  using UnaryState::UnaryState;
  std::unique_ptr<AggregationRun> run;
  std::size_t next_group = 0;
};

StatePtr AggregateOperator::make_state() const { return std::make_unique<State>(*input_); }

ExecResult<bool> AggregateOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  // The run is stored in the state only after the input was folded without error, so a non-null
  // run is always a finished one and a failed pull leaves nothing half-filled to read.
  if (!st.run) {
    aggregation_.compile(input_->schema(), ctx.store);
    auto run = std::make_unique<AggregationRun>(aggregation_, input_->is_mutating());
    if (auto done = aggregate_input(*input_, ctx, *st.input_state, st.in, *run); !done) {
      return std::unexpected(std::move(done.error()));
    }
    st.run = std::move(run);
  }
  // Each group is read once: its results are handed over.
  AggregationRun& run = *st.run;
  // With three groups more than kChunkCapacity, the first pull gives a full chunk, the second
  // gives 3 rows and the third returns false.
  const std::size_t n = std::min(kChunkCapacity, run.groups() - st.next_group);
  if (n == 0) return false;
  const std::size_t width = aggregation_.keys().size();
  const std::size_t count = aggregation_.aggregates().size();
  out.reserve(n);
  for (std::size_t o = 0; o < n; ++o) {
    const std::size_t g = st.next_group + o;
    for (std::size_t k = 0; k < width; ++k) out.column<ValueColumn>(slots_[k])[o] = run.key(g, k);
    // Aggregates follow the keys in slots_: with two keys, the first aggregate's column is
    // slots_[2].
    for (std::size_t a = 0; a < count; ++a) out.column<ValueColumn>(slots_[width + a])[o] = run.take_result(g, a);
  }
  out.set_size(n);
  // Moves past the groups just handed over, whose results have been taken and must not be asked
  // for again.
  st.next_group += n;
  return true;
}

OperatorDescription AggregateOperator::describe() const {
  OperatorDescription d{"Aggregate", aggregation_.describe_details(), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
