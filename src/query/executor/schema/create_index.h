// CreateIndexOperator: CREATE INDEX ON :Label(key). Its first mutating pull
// registers the pair's property index and fills it with the values the
// label's nodes hold (a pair that has an index keeps it as it is), then hands
// up one empty row. Describes itself as "Unknown"; read-only pulls refuse.
#pragma once

#include <string>

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class CreateIndexOperator final : public RowListOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage =
      "CREATE INDEX writes and cannot run in a read-only statement";

  CreateIndexOperator(std::string label, std::string property);

 protected:
  ExecResult<RowList> compute_rows_mut(GraphStore& store, std::string_view tenant) override;

 private:
  std::string label_;
  std::string property_;
};

}  // namespace tavrisk::executor
