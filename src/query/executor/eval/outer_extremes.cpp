/*
 * Keeps a table of value ranges that fills in two steps. The first find() for a node only enters
 * it; later ones ask the caller to make the range until keep() has stored it. The lock is free in
 * between, so several callers may be asked for the same node. Once off_ is set, nothing turns the
 * table on again.
 */
#include "query/executor/eval/outer_extremes.h"

#include <new>

#include "base/hash_growth.h"
#include "graph/store.h"

namespace tavrisk::executor {

std::optional<OuterExtremes::Range> OuterExtremes::find(graph::NodeId node, const graph::GraphStore& store,
                                                        bool& make) {
  make = false;
  std::lock_guard lock(mutex_);
  if (off_) return std::nullopt;
  const std::uint64_t version = store.write_version();
  if (version_ == kUnset) version_ = version;
  if (version != version_) {
    // The statement writes: a range made before would not answer now.
    off_ = true;
    entries_ = {};
    return std::nullopt;
  }
  if (const auto it = entries_.find(node.value); it != entries_.end()) {
    if (it->second.made) return it->second.range;
    make = true;
    return std::nullopt;
  }
  if (entries_.size() >= kMaxNodes) return std::nullopt;
  try {
    base::reserve_one_more(entries_);
  } catch (const std::bad_alloc&) {
    // No room for more: the rows search as they always did.
    off_ = true;
    return std::nullopt;
  }
  entries_.emplace(node.value, Entry{});
  return std::nullopt;
}

void OuterExtremes::keep(graph::NodeId node, const Range& range) {
  std::lock_guard lock(mutex_);
  if (off_) return;
  // Only fills an entry find() made, so the table never grows here past its limit.
  if (const auto it = entries_.find(node.value); it != entries_.end()) it->second = Entry{range, true};
}

}  // namespace tavrisk::executor
