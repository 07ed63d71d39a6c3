// What the hierarchy statements share: the twelve columns of a hierarchy
// index's row (SHOW HIERARCHY INDEXES, CREATE and REBUILD) and the row of one
// registry snapshot. No state.
#pragma once

#include <string>
#include <vector>

#include "index/hierarchy/manager.h"
#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

// "name", "encoding", "nodes", "edges", "width", "measure", "aggregates",
// "bytes", "structural_bytes", "rollup_bytes", "stale", "status".
const std::vector<std::string>& hierarchy_info_columns();

// Appends the row of `info` to `rows` (made with the twelve columns): a
// declined entry shows encoding "declined" and its reason as status; sizes
// are Integers.
void add_info_row(RowList& rows, const index::hierarchy::HierarchyInfo& info);

// A registry failure as the statement's error: a runtime error with its text.
ExecutionError hierarchy_error(const index::hierarchy::HierarchyError& error);

}  // namespace tavrisk::executor
