// SetItems: the items of a SET clause (variable.property = value, variable =
// value, variable += value, variable:Label) applied to one row by the SET
// clause's rules, for the writes that carry SET items of their own: MERGE's
// ON CREATE and ON MATCH, and the body of FOREACH.
//
// The rules, as SET's: the property items' values are all evaluated against
// the row before any is written; the entity items then run one at a time,
// each seeing what the items before it wrote; the labels come last. A
// failing expression, a value no property can hold, a store refusal, and a
// target that is neither null, a node nor a relationship fail the row. A
// null target (an OPTIONAL MATCH that found nothing) or a name the row does
// not bind is skipped.
//
// Plan-time data: built by the planner, compiled once against the schema of
// the rows it applies to (on the first row, when the plan is complete), then
// read-only; the per-row scratch lives with the caller's run state. Used on
// the query's thread under the store's write lock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/record/chunk.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/schema.h"
#include "query/executor/write/label_mutation.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// One item of SET other than a label item.
struct SetAssignment {
  std::string variable;
  // variable.property = value when present; variable = / += value otherwise.
  std::optional<std::string> property;
  // += (merge into the entity's properties) rather than = (replace them).
  bool merge = false;
  query::Expression value;

  static SetAssignment property_item(std::string variable, std::string property, query::Expression value) {
    return {std::move(variable), std::move(property), false, std::move(value)};
  }
  static SetAssignment entity_item(std::string variable, query::Expression value, bool merge) {
    return {std::move(variable), std::nullopt, merge, std::move(value)};
  }
};

// A name the row does not hold that items may still target: MERGE of a
// relationship lets its actions name the relationship "_edge".
struct SetAlias {
  std::string_view name;
  const Value* value = nullptr;
};

class SetItems {
 public:
  using Alias = SetAlias;
  SetItems() = default;
  // `assignments` in the order written; `labels` (variable, label) to add.
  SetItems(std::vector<SetAssignment> assignments, std::vector<LabelChange> labels);

  // The property, entity and label items of SET clauses, clause after
  // clause, each clause's entries in the order written.
  static SetItems of_clauses(std::span<const query::SetClause> clauses);
  // The items of one MERGE action (ON CREATE or ON MATCH).
  static SetItems of_merge_action(const std::vector<query::SetItem>& items,
                                  const std::vector<query::SetEntityItem>& entities,
                                  const std::vector<query::SetLabelItem>& labels);

  bool empty() const noexcept { return assignments_.empty() && labels_.empty(); }
  const std::vector<SetAssignment>& assignments() const noexcept { return assignments_; }
  const std::vector<LabelChange>& labels() const noexcept { return labels_; }

  // Compiles the items against `schema`, once (later calls do nothing). The
  // compiled items point into this object, which must then stay put.
  void compile(const Schema& schema, const GraphStore* store);

  // Applies the items to `row` (a row of the compiled schema). `scratch`
  // holds the evaluated property values between evaluation and writing.
  ExecResult<void> apply(GraphStore& store, std::string_view tenant, const RowRef& row,
                         std::vector<PropertyValue>& scratch, Alias alias = {}) const;

  // "v.p = expr, v = expr, v += expr" as EXPLAIN shows SET items.
  std::string describe() const;

 private:
  ExecResult<void> apply_entity(GraphStore& store, std::string_view tenant, const RowRef& row, std::size_t item,
                                const Value& target) const;
  static const Value* target(const RowRef& row, Slot slot, const std::string& variable, Value& scratch, Alias alias);

  std::vector<SetAssignment> assignments_;
  std::vector<LabelChange> labels_;
  bool compiled_ = false;
  std::vector<BoundExpr> bound_;      // per assignment
  std::vector<Slot> assignment_slots_;  // per assignment, the target's slot
  std::vector<Slot> label_slots_;       // per label change
};

}  // namespace tavrisk::executor
