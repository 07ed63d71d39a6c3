/*
 * Builds the pieces that several schema operators share: three-column listing rows, a bounded
 * sample of relationships per type, and the label-and-keys text.
 */
#include "query/executor/schema/schema_rows.h"

#include <algorithm>

#include "graph/store.h"

namespace tavrisk::executor {

RowList index_key_rows(const std::vector<index::PropertyIndexKey>& keys, std::string_view type) {
  RowList rows(3);
  rows.reserve(keys.size());
  for (const index::PropertyIndexKey& key : keys) rows.add(text_value(key.label), text_value(key.property), text_value(type));
  return rows;
}

std::vector<std::vector<graph::EdgeId>> first_edges_per_type(const graph::GraphStore& store, std::size_t limit) {
  const std::size_t types = store.edge_type_names().size();
  std::vector<std::vector<graph::EdgeId>> out(types);
  // How many relationships each type still has to give, and how many live
  // relationships the scan has yet to meet: the scan ends when either runs out.
  std::size_t wanted = 0;
  std::vector<std::size_t> missing(types);
  for (std::size_t code = 0; code < types; ++code) {
    const std::uint64_t live = store.edge_count_for_type(static_cast<std::uint16_t>(code));
    // With a limit of 1000, types with 3 and 2500 live relationships need 3 and 1000, so wanted
    // becomes 1003.
    missing[code] = static_cast<std::size_t>(std::min<std::uint64_t>(live, limit));
    out[code].reserve(missing[code]);
    wanted += missing[code];
  }
  std::uint64_t unseen = store.edge_count();
  // Ids start at 1 and the loop has no upper id bound, so its end rests on the two counters.
  for (std::uint64_t id = 1; wanted > 0 && unseen > 0; ++id) {
    const std::uint16_t code = store.edge_code(graph::EdgeId(id));
    // An id without a type is not a live relationship, so it must not lower unseen, or the scan
    // would stop too early.
    if (code == graph::kNoEdgeType) continue;
    --unseen;
    // The range check comes first because code indexes missing; a type that has its share is
    // passed over but still counted as seen.
    if (code < types && missing[code] > 0) {
      out[code].push_back(graph::EdgeId(id));
      --missing[code];
      --wanted;
    }
  }
  return out;
}

std::string label_keys_text(std::string_view label, const std::vector<std::string>& keys) {
  std::string out = ":";
  out += label;
  out += '(';
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += keys[i];
  }
  out += ')';
  return out;
}

}  // namespace tavrisk::executor
