// CompositeCreateIndexOperator: CREATE INDEX ON :Label(k1, k2, ...). There is
// no index over several keys together: its first mutating pull creates and
// fills one single-key index per key, in the order written (an existing one
// stays), then hands up one empty row. EXPLAIN: CreateCompositeIndex
// (:Label(k1, k2)); read-only pulls refuse.
#pragma once

#include <string>
#include <vector>

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class CompositeCreateIndexOperator final : public RowListOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage = "CREATE INDEX writes and cannot run in a read-only statement";

  CompositeCreateIndexOperator(std::string label, std::vector<std::string> properties);

 protected:
  ExecResult<RowList> compute_rows_mut(GraphStore& store, std::string_view tenant) override;

 private:
  std::string label_;
  std::vector<std::string> properties_;
};

}  // namespace tavrisk::executor
