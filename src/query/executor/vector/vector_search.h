// VectorSearchOperator: CALL db.index.vector.queryNodes(label, property,
// vector, k): the k nearest neighbours of a query vector in the vector index
// of (label, property), one row per neighbour, nearest first: the node (a
// reference) and, when a score column is asked for, its distance as the
// index reported it (by the index's own metric), widened to a Float.
//
// The search runs once, at the first pull; its (node, distance) pairs are
// kept, so a later run of the plan hands out the same rows again without
// searching, even when the index has changed in between. A search that found
// nothing keeps nothing, so a later run searches again. k = 0 asks for
// nothing and never reaches the index; a k above the index's size yields
// every vector, and nothing here is sized by k, only by what was found.
// A pair without a vector index yields no rows; a vector error (a query of
// another dimension than the index's) fails the pull with its text.
//
// Owned by its plan and pulled by the query's thread. The store is borrowed
// for one pull, read-only; the index's read lock is taken and released by the
// registry's search, and nothing of the index is kept but the copied pairs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "query/executor/misc/row_list.h"
#include "vector/index.h"

namespace tavrisk::executor {

class VectorSearchOperator final : public RowListOperator {
 public:
  // Rows bind `node_var` and `score_var`, each when given, in that order.
  VectorSearchOperator(std::string label, std::string property, std::vector<float> query_vector, std::size_t k,
                       std::optional<std::string> node_var, std::optional<std::string> score_var);

  const std::string& label() const noexcept { return label_; }
  const std::string& property() const noexcept { return property_; }
  const std::vector<float>& query_vector() const noexcept { return query_vector_; }
  std::size_t k() const noexcept { return k_; }

 protected:
  ExecResult<RowList> compute_rows(const GraphStore& store) override;

 private:
  std::string label_;
  std::string property_;
  std::vector<float> query_vector_;
  std::size_t k_;
  bool with_node_;
  bool with_score_;
  // The answer of the last search, in the index's order.
  std::vector<vector::Neighbor> results_;
};

}  // namespace tavrisk::executor
