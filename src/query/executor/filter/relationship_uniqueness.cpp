#include "query/executor/filter/relationship_uniqueness.h"

#include <algorithm>

namespace tavrisk::executor {

RelationshipUniquenessOperator::RelationshipUniquenessOperator(OperatorPtr input,
                                                               const std::vector<std::vector<std::string>>& paths)
    : input_(std::move(input)) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (const std::string& name : paths[i]) names_.emplace_back(Name(name), i);
  }
}

bool RelationshipUniquenessOperator::unique(const Record& row) {
  seen_.clear();
  auto add = [&](const Value& v, std::size_t path) {
    if (std::optional<EdgeId> id = v.edge_id()) seen_.emplace_back(id->value, path);
  };
  for (const auto& [name, path] : names_) {
    const Value* v = row.get(name.view());
    if (v == nullptr) continue;
    if (const Value::List* list = v->as_list()) {
      for (const Value& item : *list) add(item, path);
    } else {
      add(*v, path);
    }
  }
  std::sort(seen_.begin(), seen_.end());
  for (std::size_t i = 1; i < seen_.size(); ++i) {
    if (seen_[i].first == seen_[i - 1].first && seen_[i].second != seen_[i - 1].second) return false;
  }
  return true;
}

RecordResult RelationshipUniquenessOperator::next(const GraphStore& store) {
  while (true) {
    RecordResult in = input_->next(store);
    if (!in || !*in) return in;
    if (unique(**in)) return in;
  }
}

BatchResult RelationshipUniquenessOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  while (true) {
    BatchResult in = input_->next_batch(store, batch_size);
    if (!in || !*in) return in;
    std::vector<Record>& rows = (*in)->records;
    std::erase_if(rows, [&](const Record& row) { return !unique(row); });
    if (!rows.empty()) return in;
  }
}

OperatorDescription RelationshipUniquenessOperator::describe() const {
  // The paths' variables, the paths apart by "; ".
  std::string details;
  std::size_t path = names_.empty() ? 0 : names_.front().second;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i > 0) details += names_[i].second == path ? ", " : "; ";
    path = names_[i].second;
    details += names_[i].first.view();
  }
  OperatorDescription d{"RelationshipUniqueness", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
