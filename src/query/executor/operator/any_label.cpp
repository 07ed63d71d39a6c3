/*
 * Resolves a pattern's labels to the store's member sets and one id range spanning them, and tests
 * a node's own label set against a pattern.
 */
#include "query/executor/operator/any_label.h"

#include <algorithm>

#include "graph/store.h"

namespace tavrisk::executor {

void AnyLabel::resolve(std::span<const graph::Label> labels, const graph::GraphStore& store) {
  sets_.clear();
  restricts_ = !labels.empty();
  // The range starts inverted so the first non-empty set fixes both ends: sets spanning 5 to 9 and
  // 7 to 20 give 5 to 20.
  low_ = restricts_ ? ~std::uint64_t{0} : 0;
  high_ = restricts_ ? 0 : ~std::uint64_t{0};
  for (const graph::Label& label : labels) {
    const graph::LabelMembers* set = store.nodes_with_label(label);
    if (set != nullptr && !set->empty()) {
      sets_.push_back(set);
      low_ = std::min(low_, set->low().value);
      high_ = std::max(high_, set->high().value);
    }
  }
}

bool carries_any_label(const graph::LabelSet& labels, std::span<const graph::Label> wanted) {
  if (wanted.empty()) return true;
  for (const graph::Label& label : wanted) {
    if (labels.contains(label)) return true;
  }
  return false;
}

}  // namespace tavrisk::executor
