// The expression evaluator: the Value of one Expression for one row against
// the read-only store.
//
// Evaluation never changes the row, the expression or the store. Operators
// call eval_expression for whole expressions; their hot paths can call
// eval_into, which leaves the result in an EvalSlot that may borrow from the
// row, the expression tree or the store instead of copying (so a comparison
// of a property with a literal allocates nothing). The caller holds the
// store's lock for the whole evaluation; no state is shared between threads
// (a per-thread cache of compiled regular expressions and of column indexes
// aside).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/node.h"
#include "graph/property.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/operator/execution_error.h"
#include "query/executor/record/record.h"
#include "query/executor/record/value.h"
#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

using graph::GraphStore;
using query::Expression;
using query::UnaryOp;

// Nesting beyond this fails with a runtime error instead of exhausting the
// stack; the query builders already refuse deeper trees.
inline constexpr std::size_t kMaxEvalDepth = 2000;

// The result of eval_into. Holds either a property value (possibly borrowed)
// or a runtime value (possibly borrowed). Not copyable: views point into it.
class EvalSlot {
 public:
  EvalSlot() = default;
  EvalSlot(const EvalSlot&) = delete;
  EvalSlot& operator=(const EvalSlot&) = delete;

  // The property value when the result is one (a Property value or a null of
  // either form); nullptr for nodes, relationships, paths, lists and maps.
  const PropView* property() noexcept;
  // The result as a value, materialised on demand.
  const Value& value();
  // The result as an owned value.
  Value take();

  // Whether the result is the Boolean true (what a filter keeps).
  bool is_true() noexcept {
    const PropView* p = property();
    return p && p->is(graph::PropertyKind::Boolean) && p->b;
  }

 private:
  friend struct Evaluator;
  void set_view(const PropView& v) noexcept {
    is_prop_ = true;
    view_ = v;
  }
  void set_scratch(PropertyValue p) noexcept {
    is_prop_ = true;
    scratch_ = std::move(p);
    view_ = PropView::of(scratch_);
  }
  void set_borrowed(const Value* v) noexcept {
    is_prop_ = false;
    value_ = v;
  }
  void set_owned(Value v) noexcept {
    is_prop_ = false;
    owned_ = std::move(v);
    value_ = &owned_;
  }

  bool is_prop_ = false;
  PropView view_;
  const Value* value_ = nullptr;
  PropertyValue scratch_;
  Value owned_;
  PropView value_view_;
};

ExecResult<Value> eval_expression(const Expression& expr, const Record& record, const GraphStore& store);

// The same evaluation into a slot that may borrow.
std::expected<void, ExecutionError> eval_into(const Expression& expr, const Record& record, const GraphStore& store,
                                              EvalSlot& out);

ExecResult<Value> eval_unary_op(UnaryOp op, Value operand);

// container[index]; never fails: unusable combinations give Null.
Value eval_index(Value container, Value index, const GraphStore& store);

// list[start..end]; never fails: anything but a list gives Null.
Value eval_list_slice(Value list, std::optional<Value> start, std::optional<Value> end);

// Stable sort of strings by their bytes; non-strings compare equal to
// everything.
void sorted_keys(std::vector<PropertyValue>& keys);
// The label names in ascending byte order, as String values.
std::vector<PropertyValue> sorted_labels(const graph::LabelSet& labels);

}  // namespace tavrisk::executor
