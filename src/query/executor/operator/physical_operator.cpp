#include "query/executor/operator/physical_operator.h"

#include <algorithm>


namespace tavrisk::executor {

void OperatorDescription::format_into(std::string& out, std::size_t depth) const {
  if (depth > 0) {
    for (std::size_t i = 1; i < depth; ++i) out += "   ";
    out += "+- ";
  }
  out += name;
  if (!details.empty()) {
    out += " (";
    out += details;
    out += ')';
  }
  out += '\n';
  for (const OperatorDescription& child : children) child.format_into(out, depth + 1);
}

std::string OperatorDescription::format(std::size_t depth) const {
  std::string out;
  format_into(out, depth);
  return out;
}

bool PhysicalOperator::try_push_limit(std::size_t) { return false; }

namespace {

// The state of a row-pulling operator pulled in chunks: only an error met
// after rows of a chunk, handed up at the next pull, so every row before a
// failing one arrives first.
struct RowAdapterState : OperatorState {
  std::optional<ExecutionError> error;
  bool done = false;  // the operator answered its end: it is not asked again
};

}  // namespace

StatePtr PhysicalOperator::make_state() const { return std::make_unique<RowAdapterState>(); }

// A row-pulling operator keeps its run state inside: the chunk is filled
// from its rows, through its mutating pull when the context can write.
ExecResult<bool> PhysicalOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<RowAdapterState&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  if (st.done) return false;
  auto* self = const_cast<PhysicalOperator*>(this);  // row pulls change the operator itself
  const Schema& names = schema();
  const std::size_t room = ctx.take_one_row() ? 1 : kChunkCapacity;
  std::size_t n = 0;
  while (n < room) {
    RecordResult r = ctx.mutable_store ? self->next_mut(*ctx.mutable_store, ctx.tenant) : self->next(ctx.store);
    if (!r) {
      if (n == 0) return std::unexpected(std::move(r.error()));
      st.error = std::move(r.error());
      break;
    }
    if (!*r) {
      st.done = true;
      break;
    }
    append_record(std::move(**r), names, out);
    ++n;
  }
  return n > 0;
}

const std::vector<ColumnType>& PhysicalOperator::column_types() const {
  if (!column_types_) column_types_.emplace(output_column_types());
  return *column_types_;
}

std::vector<ColumnType> PhysicalOperator::output_column_types() const { return value_columns(schema().size()); }

ExecResult<bool> PhysicalOperator::refill_rows(const GraphStore& store, GraphStore* write, std::string_view tenant) {
  if (!rows_) {
    rows_ = std::make_unique<RowPulls>();
    rows_->ctx.emplace(store, write, tenant);
    rows_->state = make_state();
    rows_->chunk.emplace(make_chunk());
  }
  RowPulls& r = *rows_;
  while (!r.done && r.position >= r.chunk->selection().count(r.chunk->size())) {
    auto more = pull(*r.ctx, *r.state, *r.chunk);
    if (!more) return std::unexpected(std::move(more.error()));
    r.position = 0;
    if (!*more) r.done = true;
  }
  return !r.done;
}

RecordResult PhysicalOperator::next(const GraphStore& store) { return take_row(store, nullptr, {}); }

RecordResult PhysicalOperator::take_row(const GraphStore& store, GraphStore* write, std::string_view tenant) {
  auto more = refill_rows(store, write, tenant);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<Record>();
  const Chunk& chunk = *rows_->chunk;
  return std::optional<Record>(RowRef(chunk, chunk.selection().row(rows_->position++), schema()).to_record());
}

void PhysicalOperator::reset() {
  rows_.reset();
  for (OperatorPtr* child : children_mut()) (*child)->reset();
}

namespace {

template <class Pull>
BatchResult collect_batch(std::size_t batch_size, Pull&& pull) {
  if (batch_size == 0) return std::optional<RecordBatch>();
  RecordBatch batch;
  // Room for the whole batch, within reason: the size is a caller's choice.
  batch.records.reserve(std::min<std::size_t>(batch_size, 65536));
  for (std::size_t i = 0; i < batch_size; ++i) {
    RecordResult r = pull();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
    batch.records.push_back(std::move(**r));
  }
  if (batch.records.empty()) return std::optional<RecordBatch>();
  return std::optional<RecordBatch>(std::move(batch));
}

}  // namespace

BatchResult PhysicalOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  if (!chunked()) return collect_batch(batch_size, [&] { return next(store); });
  return take_rows(store, nullptr, {}, batch_size);
}

BatchResult PhysicalOperator::take_rows(const GraphStore& store, GraphStore* write, std::string_view tenant,
                                        std::size_t batch_size) {
  if (batch_size == 0) return std::optional<RecordBatch>();
  RecordBatch batch;
  while (batch.records.size() < batch_size) {
    auto more = refill_rows(store, write, tenant);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    const Chunk& chunk = *rows_->chunk;
    const std::size_t selected = chunk.selection().count(chunk.size());
    const std::size_t take = std::min(batch_size - batch.records.size(), selected - rows_->position);
    if (batch.records.empty()) batch.records.reserve(std::min<std::size_t>(batch_size, 65536));
    for (std::size_t i = 0; i < take; ++i) {
      batch.records.push_back(RowRef(chunk, chunk.selection().row(rows_->position++), schema()).to_record());
    }
  }
  if (batch.records.empty()) return std::optional<RecordBatch>();
  return std::optional<RecordBatch>(std::move(batch));
}

BatchResult PhysicalOperator::next_batch_mut(GraphStore& store, std::string_view tenant, std::size_t batch_size) {
  if (!chunked()) return collect_batch(batch_size, [&] { return next_mut(store, tenant); });
  return take_rows(store, &store, tenant, batch_size);
}

RecordResult PhysicalOperator::next_mut(GraphStore& store, std::string_view tenant) {
  if (!chunked()) return next(static_cast<const GraphStore&>(store));
  return take_row(store, &store, tenant);
}

const query::Expression* PhysicalOperator::filter_predicate() const { return nullptr; }

std::vector<std::unique_ptr<PhysicalOperator>*> PhysicalOperator::children_mut() { return {}; }

bool PhysicalOperator::is_mutating() const { return false; }

bool PhysicalOperator::writes() const { return is_mutating(); }

OperatorDescription PhysicalOperator::describe() const { return OperatorDescription{"Unknown", {}, {}}; }

const Schema& PhysicalOperator::schema() const {
  if (!schema_) schema_.emplace(output_schema());
  return *schema_;
}

Schema PhysicalOperator::output_schema() const { return Schema{}; }

Schema extend_schema(const Schema& input, std::initializer_list<const Name*> names) {
  Schema out = input;
  for (const Name* name : names) {
    if (name) out.bind(*name);
  }
  return out;
}

}  // namespace tavrisk::executor
