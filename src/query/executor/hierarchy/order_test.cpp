/*
 * Filters the input's rows by whether a variable's node lies below a pinned node in a hierarchy
 * index, or does not when negated. Each pull looks the index up by name, then draws input chunks
 * into `out` and narrows their selection in place until one keeps a row. Errors and the end of the
 * input pass straight through.
 */
#include "query/executor/hierarchy/order_test.h"

#include <optional>

#include "query/executor/hierarchy/index_lookup.h"

namespace tavrisk::executor {

namespace hier = index::hierarchy;

struct HierarchyOrderTestOperator::State : UnaryState {
  using UnaryState::UnaryState;
  // Chunks that lose every row hand nothing up; the deadline is consulted
  // as their rows are read.
  DeadlineTicker ticker;
};

HierarchyOrderTestOperator::HierarchyOrderTestOperator(std::string index_name, std::string variable,
                                                       OperatorPtr input, graph::NodeId pinned, bool negated)
    : index_name_(std::move(index_name)),
      variable_(std::move(variable)),
      input_(std::move(input)),
      pinned_(pinned),
      negated_(negated) {}

StatePtr HierarchyOrderTestOperator::make_state() const { return std::make_unique<State>(*input_); }

ExecResult<bool> HierarchyOrderTestOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  const Slot slot = input_->schema().find(variable_);
  // The entry's read lock spans the whole loop, input pulls included, so the index and the pinned
  // position taken from it hold for every row tested in this pull.
  return with_hierarchy_index(ctx.store, index_name_, [&](const hier::OehIndex& index) -> ExecResult<bool> {
    const std::optional<hier::Pos> pinned = index.poset().idx(pinned_);
    // Whether a row whose variable holds node `id` passes.
    auto passes = [&](NodeId id) {
      // Stays empty when either node is missing from the index, which counts as not below. If the
      // pinned node is missing, the plain test therefore drops every row and the negated one keeps
      // every row that holds a node.
      std::optional<bool> below;
      if (pinned) {
        if (const auto pos = index.poset().idx(id)) below = index.subsumes(*pos, *pinned);
      }
      return negated_ ? !below.value_or(false) : below.value_or(false);
    };
    while (true) {
      auto more = input_->pull(ctx, *st.input_state, out);
      if (!more || !*more) return more;
      // Counted before refining, since afterwards the rejected rows would be missing from the
      // number given to the ticker.
      const std::size_t read = out.selection().count(out.size());
      // Rows that do not bind the variable fail under negation too, because `passes` is not
      // consulted.
      if (slot == kNoSlot) {
        out.selection().refine(out.size(), [](std::size_t) { return false; });
      } else if (out.type(slot) == ColumnType::NodeId) {
        const NodeColumn& ids = out.column<NodeColumn>(slot);
        // Validity is tested first, so a null id is dropped even when negated and its slot is
        // never read as a node.
        out.selection().refine(out.size(), [&](std::size_t r) { return ids.valid(r) && passes(ids[r]); });
      } else {
        // A value may hold a full node or only a reference to one; both are tested by id. Anything
        // else, null included, is rejected whether or not the test is negated.
        const ValueColumn& values = out.column<ValueColumn>(slot);
        out.selection().refine(out.size(), [&](std::size_t r) {
          const Value& v = values[r];
          if (const NodeValue* n = v.as_node()) return passes(n->id);
          if (const NodeRef* ref = v.as_node_ref()) return passes(ref->id);
          return false;
        });
      }
      // A chunk with no survivor is not handed up; the loop overwrites it with the next one after
      // the deadline check.
      if (out.selection().count(out.size()) > 0) return true;
      if (auto s = st.ticker.tick(read); !s) return std::unexpected(std::move(s.error()));
    }
  });
}

OperatorDescription HierarchyOrderTestOperator::describe() const {
  std::string details = negated_ ? "NOT " : "";
  details += variable_ + " \u2291 " + std::to_string(pinned_.value) + " via " + index_name_;
  OperatorDescription d{"HierarchyOrderTest", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
