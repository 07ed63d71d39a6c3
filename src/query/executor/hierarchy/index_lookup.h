// How the hierarchy query operators reach their index: by name, at run time,
// every time they need it (the plan holds only the name, so a DROP between
// planning and running is met here). The entry's stale flag is not
// consulted: a stale index answers with what it holds.
//
// The entry's read lock is held for the call of `f` only; the caller holds
// the store's lock, under which no writer can change the entry.
#pragma once

#include <string>
#include <type_traits>

#include "graph/store.h"
#include "index/hierarchy/manager.h"
#include "query/executor/record/execution_error.h"

namespace tavrisk::executor {

// "hierarchy index '{name}' disappeared mid-query"
ExecutionError hierarchy_index_gone(const std::string& name);
// "hierarchy index '{name}' is not built"
ExecutionError hierarchy_index_not_built(const std::string& name);

// Calls f(index) under the entry's read lock and returns what it returns
// (an ExecResult); the two errors above when the name is no longer
// registered or the entry holds no built index.
template <class F>
auto with_hierarchy_index(const graph::GraphStore& store, const std::string& name, F&& f)
    -> decltype(f(std::declval<const index::hierarchy::OehIndex&>())) {
  index::hierarchy::HierarchyEntryHandle entry = store.hierarchy_indexes()->get(name);
  if (!entry) return std::unexpected(hierarchy_index_gone(name));
  return entry->read([&](const index::hierarchy::HierarchyEntry& e)
                         -> decltype(f(std::declval<const index::hierarchy::OehIndex&>())) {
    if (!e.index) return std::unexpected(hierarchy_index_not_built(name));
    return f(*e.index);
  });
}

}  // namespace tavrisk::executor
