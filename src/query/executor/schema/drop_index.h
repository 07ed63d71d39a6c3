// DropIndexOperator: DROP INDEX ON :Label(key). Its first mutating pull
// removes the pair's property index (a unique constraint of the pair stays)
// and hands up one empty row; a pair without an index fails with "Index on
// :{label}({property}) does not exist". EXPLAIN: DropIndex (:Label(key));
// read-only pulls refuse.
#pragma once

#include <string>

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class DropIndexOperator final : public RowListOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage =
      "DROP INDEX writes and cannot run in a read-only statement";

  DropIndexOperator(std::string label, std::string property);

 protected:
  ExecResult<RowList> compute_rows_mut(GraphStore& store, std::string_view tenant) override;

 private:
  std::string label_;
  std::string property_;
};

}  // namespace tavrisk::executor
