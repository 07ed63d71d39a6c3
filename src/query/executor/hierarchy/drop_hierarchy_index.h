// DropHierarchyIndexOperator: DROP HIERARCHY INDEX name. Its first mutating
// pull removes the entry and hands up no row; an unknown name is the
// statement's runtime error. Read-only pulls refuse.
#pragma once

#include <string>

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class DropHierarchyIndexOperator final : public RowListOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage = "DROP HIERARCHY INDEX writes and cannot run in a read-only statement";

  explicit DropHierarchyIndexOperator(std::string name);

 protected:
  ExecResult<RowList> compute_rows_mut(GraphStore& store, std::string_view tenant) override;

 private:
  std::string name_;
};

}  // namespace tavrisk::executor
