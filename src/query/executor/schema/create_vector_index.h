// CreateVectorIndexOperator: CREATE VECTOR INDEX on :Label(key) with its
// dimensions and similarity metric ("cosine" or "l2", in any letter case;
// any other fails with "Unsupported similarity metric: {metric}" as written
// and creates nothing). Its first mutating pull registers a new empty index
// for the pair, replacing any it had, refills every vector index of the
// store from the nodes, and hands up one empty row. Describes itself as
// "Unknown"; read-only pulls refuse.
#pragma once

#include <cstddef>
#include <string>

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class CreateVectorIndexOperator final : public RowListOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage =
      "CREATE VECTOR INDEX writes and cannot run in a read-only statement";

  CreateVectorIndexOperator(std::string label, std::string property, std::string metric, std::size_t dimensions);

 protected:
  ExecResult<RowList> compute_rows_mut(GraphStore& store, std::string_view tenant) override;

 private:
  std::string label_;
  std::string property_;
  std::string metric_;
  std::size_t dimensions_;
};

}  // namespace tavrisk::executor
