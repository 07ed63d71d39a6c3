/*
 * Produces the rows of a nearest-neighbour search for the row-list base class. The constructor
 * fixes the columns, node before score, and compute_rows must add values in that same order and
 * number. The hits are kept in results_ and turned into rows anew on each call.
 */
#include "query/executor/vector/vector_search.h"

#include <utility>

#include "graph/store.h"

namespace tavrisk::executor {

namespace {

std::vector<std::string> columns_of(std::optional<std::string> node_var, std::optional<std::string> score_var) {
  std::vector<std::string> columns;
  if (node_var) columns.push_back(std::move(*node_var));
  if (score_var) columns.push_back(std::move(*score_var));
  return columns;
}

}  // namespace

// The base is built before the members, so the label and property are still whole when its text is
// made; the names are passed as copies, so has_value still holds below.
VectorSearchOperator::VectorSearchOperator(std::string label, std::string property, std::vector<float> query_vector,
                                           std::size_t k, std::optional<std::string> node_var,
                                           std::optional<std::string> score_var)
    : RowListOperator(columns_of(node_var, score_var), "VectorSearch",
                      label + "." + property + ", k=" + std::to_string(k)),
      label_(std::move(label)),
      property_(std::move(property)),
      query_vector_(std::move(query_vector)),
      k_(k),
      with_node_(node_var.has_value()),
      with_score_(score_var.has_value()) {}

ExecResult<RowList> VectorSearchOperator::compute_rows(const GraphStore& store) {
  RowList rows = new_rows();
  if (k_ == 0) return rows;
  if (results_.empty()) {
    auto found = store.vector_search(label_, property_, query_vector_, k_);
    if (!found) return std::unexpected(ExecutionError::graph(found.error().to_string()));
    results_ = std::move(*found);
  }
  rows.reserve(results_.size());
  for (const vector::Neighbor& hit : results_) {
    const Value score(graph::PropertyValue::floating(static_cast<double>(hit.distance)));
    if (with_node_ && with_score_) {
      rows.add(Value::node_ref(hit.node_id), score);
    } else if (with_node_) {
      rows.add(Value::node_ref(hit.node_id));
    } else if (with_score_) {
      rows.add(score);
    } else {
      // With neither column asked for, each hit still counts as a row, though it carries no
      // values.
      rows.add();
    }
  }
  return rows;
}

}  // namespace tavrisk::executor
