// CreateHierarchyIndexOperator: CREATE HIERARCHY INDEX. Its first mutating
// pull builds and registers the index from the definition the planner made and
// hands up the new entry's row (a declined build is registered too, and its
// row says why); the registry's refusal (a name in use, a cyclic relation)
// is the statement's runtime error. Read-only pulls refuse.
#pragma once

#include "index/hierarchy/manager.h"
#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

class CreateHierarchyIndexOperator final : public RowListOperator {
 public:
  static constexpr std::string_view kReadOnlyMessage = "CREATE HIERARCHY INDEX writes and cannot run in a read-only statement";

  explicit CreateHierarchyIndexOperator(index::hierarchy::HierarchySpec spec);

  const index::hierarchy::HierarchySpec& spec() const { return spec_; }

 protected:
  ExecResult<RowList> compute_rows_mut(GraphStore& store, std::string_view tenant) override;

 private:
  index::hierarchy::HierarchySpec spec_;
};

}  // namespace tavrisk::executor
