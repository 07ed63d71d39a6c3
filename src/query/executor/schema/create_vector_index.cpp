/*
 * Checks the metric name, registers a vector index with it and has the store refill its vector
 * indexes.
 */
#include "query/executor/schema/create_vector_index.h"

#include <cctype>

#include "graph/store.h"

namespace tavrisk::executor {

CreateVectorIndexOperator::CreateVectorIndexOperator(std::string label, std::string property, std::string metric,
                                                     std::size_t dimensions)
    : RowListOperator({}, "Unknown", {}, std::string(kReadOnlyMessage)),
      label_(std::move(label)),
      property_(std::move(property)),
      metric_(std::move(metric)),
      dimensions_(dimensions) {}

ExecResult<RowList> CreateVectorIndexOperator::compute_rows_mut(GraphStore& store, std::string_view) {
  // The statement offers two metrics; the store knows a third (dot), which
  // only the client's own calls name.
  std::string lower = metric_;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  vector::DistanceMetric metric;
  if (lower == "cosine") {
    metric = vector::DistanceMetric::Cosine;
  } else if (lower == "l2") {
    metric = vector::DistanceMetric::L2;
  } else {
    // Returns before the store is touched, and quotes metric_ rather than the lowered copy to keep
    // the user's spelling.
    return std::unexpected(ExecutionError::runtime("Unsupported similarity metric: " + metric_));
  }
  // Registration must come before the rebuild, because the new index starts empty and is filled by
  // it.
  store.vector_indexes()->create_index(label_, property_, dimensions_, metric);
  store.rebuild_vector_index();
  return one_empty_row();
}

}  // namespace tavrisk::executor
