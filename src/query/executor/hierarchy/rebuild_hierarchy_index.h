// RebuildHierarchyIndexOperator: REBUILD HIERARCHY INDEX name. Its first
// mutating pull builds the entry again from its definition (clearing stale) and
// hands up the rebuilt entry's row; an unknown name or a failed build is the
// statement's runtime error and leaves the entry as it was. Read-only pulls
// refuse.
#pragma once

#include <string>

#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class RebuildHierarchyIndexOperator final : public RowListOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage = "REBUILD HIERARCHY INDEX writes and cannot run in a read-only statement";

  explicit RebuildHierarchyIndexOperator(std::string name);

 protected:
  ExecResult<RowList> compute_rows_mut(GraphStore& store, std::string_view tenant) override;

 private:
  std::string name_;
};

}  // namespace tavrisk::executor
