#include "query/executor/vector/vector_search.h"

#include <utility>

#include "graph/store.h"

namespace tavrisk::executor {

namespace {

std::vector<std::string> columns_of(std::string node_var, std::optional<std::string> score_var) {
  std::vector<std::string> columns{std::move(node_var)};
  if (score_var) columns.push_back(std::move(*score_var));
  return columns;
}

}  // namespace

VectorSearchOperator::VectorSearchOperator(std::string label, std::string property, std::vector<float> query_vector,
                                           std::size_t k, std::string node_var,
                                           std::optional<std::string> score_var)
    : RowListOperator(columns_of(std::move(node_var), std::move(score_var)), "VectorSearch",
                      label + "." + property + ", k=" + std::to_string(k)),
      label_(std::move(label)),
      property_(std::move(property)),
      query_vector_(std::move(query_vector)),
      k_(k) {}

ExecResult<RowList> VectorSearchOperator::compute_rows(const GraphStore& store) {
  RowList rows = new_rows();
  if (k_ == 0) return rows;
  if (results_.empty()) {
    auto found = store.vector_search(label_, property_, query_vector_, k_);
    if (!found) return std::unexpected(ExecutionError::graph(found.error().to_string()));
    results_ = std::move(*found);
  }
  const bool with_score = rows.width() == 2;
  rows.reserve(results_.size());
  for (const vector::Neighbor& hit : results_) {
    if (with_score) {
      rows.add(Value::node_ref(hit.node_id), Value(graph::PropertyValue::floating(static_cast<double>(hit.distance))));
    } else {
      rows.add(Value::node_ref(hit.node_id));
    }
  }
  return rows;
}

}  // namespace tavrisk::executor
