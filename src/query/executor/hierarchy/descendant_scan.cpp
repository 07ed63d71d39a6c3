/*
 * Asks a hierarchy index once per run for the nodes below a root, then deals the resulting ids out
 * as chunks. The first pull translates the root into an index position, collects the positions
 * below it and maps them back to node ids in the run's state. Later pulls only copy the next slice
 * and advance a cursor, so they no longer touch the index.
 */
#include "query/executor/hierarchy/descendant_scan.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "query/executor/hierarchy/index_lookup.h"

namespace tavrisk::executor {

struct HierarchyDescendantScanOperator::State : OperatorState {
  // Unset means not looked up yet; an empty list is a finished lookup without nodes and is not
  // repeated.
  std::optional<std::vector<NodeId>> ids;
  std::size_t position = 0;
};

// variable_ is built from the member variable_text_, not from the moved-from parameter, so
// variable_text_ has to stay declared before variable_ in the class.
HierarchyDescendantScanOperator::HierarchyDescendantScanOperator(std::string index_name, std::string variable,
                                                                 graph::NodeId root)
    : index_name_(std::move(index_name)), variable_text_(std::move(variable)), variable_(variable_text_), root_(root) {}

StatePtr HierarchyDescendantScanOperator::make_state() const { return std::make_unique<State>(); }

ExecResult<bool> HierarchyDescendantScanOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (!st.ids) {
    auto ids = with_hierarchy_index(ctx.store, index_name_,
                                    [&](const index::hierarchy::OehIndex& index) -> ExecResult<std::vector<NodeId>> {
                                      std::vector<NodeId> found;
                                      const auto root = index.poset().idx(root_);
                                      if (!root) return found;
                                      const std::vector<index::hierarchy::Pos> below = index.descendants(*root);
                                      // The index answers in positions, which mean nothing outside
                                      // it; ids() is subscripted by position to recover each node
                                      // id.
                                      const auto& by_position = index.poset().ids();
                                      found.reserve(below.size());
                                      for (index::hierarchy::Pos p : below) found.push_back(by_position[p]);
                                      return found;
                                    });
    if (!ids) return std::unexpected(std::move(ids.error()));
    st.ids = std::move(*ids);
    st.position = 0;
  }
  // The cursor never passes the list's size, so the unsigned difference cannot wrap. With a
  // capacity of 4, ten ids leave as 4, 4 and 2; the next pull finds n = 0 and reports the end.
  const std::size_t n = std::min(kChunkCapacity, st.ids->size() - st.position);
  if (n == 0) return false;
  out.reserve(n);
  NodeColumn& column = out.column<NodeColumn>(0);
  std::copy_n(st.ids->begin() + static_cast<std::ptrdiff_t>(st.position), n, column.data());
  column.validity().set_first_valid(n);
  out.set_size(n);
  st.position += n;
  return true;
}

OperatorDescription HierarchyDescendantScanOperator::describe() const {
  return OperatorDescription{
      "HierarchyDescendantScan", variable_text_ + " under " + std::to_string(root_.value) + " via " + index_name_, {}};
}

}  // namespace tavrisk::executor
