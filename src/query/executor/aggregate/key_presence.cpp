/*
 * Settles presence by comparing sizes: a single-kind column holds no null, so as many values as
 * live nodes means none lacks the key, and a label's members are walked only when that comparison
 * fails.
 */
#include "query/executor/aggregate/key_presence.h"

#include "graph/store.h"

namespace tavrisk::executor {

namespace {

// The key's column when it holds values of one kind (such a column holds no
// null), else nullptr.
const graph::storage::Column* typed_column(const graph::GraphStore& store, std::string_view key) {
  const graph::storage::Column* column = store.node_columns().column(key);
  if (column == nullptr || column->kind() == graph::storage::ColumnKind::Mixed) return nullptr;
  return column;
}

}  // namespace

bool every_node_holds(const graph::GraphStore& store, std::string_view key) {
  const graph::storage::Column* column = typed_column(store, key);
  return column != nullptr && column->size() == store.node_count();
}

bool every_member_holds(const graph::GraphStore& store, std::span<const std::string> labels, std::string_view key) {
  const graph::storage::Column* column = typed_column(store, key);
  if (column == nullptr) return false;
  if (column->size() == store.node_count()) return true;
  // No labels means every live node, which the comparison above has just ruled out.
  if (labels.empty()) return false;
  for (const std::string& label : labels) {
    const graph::LabelMembers* members = store.nodes_with_label(label);
    if (members == nullptr) continue;
    // Five members cannot be covered by a column of three values, so the walk is skipped.
    if (members->size() > column->size()) return false;
    for (const graph::NodeId id : *members) {
      if (!column->has(id.value)) return false;
    }
  }
  return true;
}

}  // namespace tavrisk::executor
