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
  return collect_batch(batch_size, [&] { return next(store); });
}

BatchResult PhysicalOperator::next_batch_mut(GraphStore& store, std::string_view tenant, std::size_t batch_size) {
  return collect_batch(batch_size, [&] { return next_mut(store, tenant); });
}

RecordResult PhysicalOperator::next_mut(GraphStore& store, std::string_view) {
  return next(static_cast<const GraphStore&>(store));
}

const query::Expression* PhysicalOperator::filter_predicate() const { return nullptr; }

std::vector<std::unique_ptr<PhysicalOperator>*> PhysicalOperator::children_mut() { return {}; }

bool PhysicalOperator::is_mutating() const { return false; }

OperatorDescription PhysicalOperator::describe() const { return OperatorDescription{"Unknown", {}, {}}; }

}  // namespace tavrisk::executor
