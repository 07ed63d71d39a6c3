/*
 * Runs the walk to its end on the first pull, gathering the distinct nodes in order of first
 * arrival, then hands that list out chunk by chunk. No row goes up before the walk has finished;
 * later pulls only advance the position in the list. The set that detects repeats lives only while
 * gathering.
 */
#include "query/executor/scan/reached_nodes.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/hash_growth.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

ReachedNodesOperator::ReachedNodesOperator(OperatorPtr walk, std::string var)
    : walk_(std::move(walk)), var_text_(std::move(var)), var_(var_text_) {}

struct ReachedNodesOperator::State : UnaryState {
  using UnaryState::UnaryState;
  bool walked = false;
  std::vector<NodeId> nodes;  // each once, in the order first reached
  std::size_t position = 0;
};

StatePtr ReachedNodesOperator::make_state() const { return std::make_unique<State>(*walk_); }

ExecResult<bool> ReachedNodesOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (!st.walked) {
    st.walked = true;
    const Slot slot = walk_->schema().slot_of(var_text_);
    absl::flat_hash_set<NodeId> seen;
    DeadlineTicker ticker;
    while (true) {
      auto more = walk_->pull(ctx, *st.input_state, st.in);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      const std::size_t rows = st.in.selection().count(st.in.size());
      for (std::size_t i = 0; i < rows; ++i) {
        const std::optional<NodeId> id = chunk_value(st.in, slot, st.in.selection().row(i)).node_id();
        // A row with no node under the name adds nothing.
        if (!id) continue;
        base::reserve_one_more(seen);
        // The set decides and the vector keeps the order: 7, 3, 7 gives 7, 3.
        if (seen.insert(*id).second) st.nodes.push_back(*id);
      }
      // The whole chunk is counted at once, repeats included, so a walk that reaches few new nodes
      // still meets the deadline check.
      if (auto s = ticker.tick(rows); !s) return std::unexpected(std::move(s.error()));
    }
  }
  // `position` never passes the list's size, so the subtraction cannot wrap. Zero covers both an
  // empty walk and a list already handed out.
  const std::size_t room = std::min(kChunkCapacity, st.nodes.size() - st.position);
  if (room == 0) return false;
  out.reserve(room);
  NodeColumn& col = out.column<NodeColumn>(0);
  for (std::size_t n = 0; n < room; ++n) col.set(n, st.nodes[st.position++]);
  out.set_size(room);
  return true;
}

OperatorDescription ReachedNodesOperator::describe() const {
  OperatorDescription d{"ReachedNodes", "var=" + var_text_, {}};
  d.children.push_back(walk_->describe());
  return d;
}

}  // namespace tavrisk::executor
