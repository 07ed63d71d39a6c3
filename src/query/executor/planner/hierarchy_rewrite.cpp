// The plans of the hierarchy shapes (hierarchy_detector.h): each is the whole
// plan, one output column, never writing, offered no limit.
//   Rollup          HierarchyRollup
//   DescendantScan  HierarchyDescendantScan
//   OrderTest       NodeScan -> HierarchyOrderTest [-> count aggregation]
//   Driven          HierarchyDescendantScan -> Expand -> count/sum aggregation
#include <memory>
#include <utility>

#include "query/executor/aggregate/aggregate.h"
#include "query/executor/expand/expand.h"
#include "query/executor/hierarchy/descendant_scan.h"
#include "query/executor/hierarchy/order_test.h"
#include "query/executor/hierarchy/rollup.h"
#include "query/executor/planner/hierarchy_detector.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/scan/node_scan.h"

namespace tavrisk::executor {

namespace {

// count([DISTINCT] variable) over all of `input`, bound as `column`.
OperatorPtr counted(OperatorPtr input, const std::string& variable, const std::string& column, bool distinct) {
  // The argument is the bound variable itself, not a property of it, so what is counted is the
  // nodes the input rows carry under that name.
  AggregateFunction f;
  f.type = AggregateType::Count;
  f.argument = query::Expression(query::Expression::Variable{variable});
  f.alias = column;
  f.distinct = distinct;
  std::vector<AggregateFunction> aggregates;
  aggregates.push_back(std::move(f));
  // Empty group keys make the whole input one group, so the count is a single total rather than
  // one per node.
  return std::make_unique<AggregateOperator>(std::move(input), GroupKeys{}, std::move(aggregates));
}

}  // namespace

// Takes the shape by value so that names and labels can be moved into the operators. The
// alternatives are tried in turn with get_if, each branch returning, and whatever is left is taken
// as Driven by std::get. A new alternative in the variant needs its own branch before that, or
// std::get throws std::bad_variant_access.
ExecutionPlan QueryPlanner::plan_hierarchy_rewrite(HierarchyShape shape) {
  ExecutionPlan plan;
  plan.is_write = false;
  if (auto* r = std::get_if<HierarchyShape::Rollup>(&shape.shape)) {
    plan.columns = {r->column};
    // The column is copied, not moved, into both the plan and the operator, and the two names must
    // agree.
    plan.root = std::make_unique<HierarchyRollupOperator>(std::move(r->index_name), r->column, r->root, r->op);
    return plan;
  }
  if (auto* s = std::get_if<HierarchyShape::DescendantScan>(&shape.shape)) {
    plan.columns = {s->variable};
    plan.root = std::make_unique<HierarchyDescendantScanOperator>(std::move(s->index_name), s->variable, s->root);
    return plan;
  }
  if (auto* t = std::get_if<HierarchyShape::OrderTest>(&shape.shape)) {
    // The variable is copied because the order test, the output column and the count all still
    // read it; the labels have their last use here.
    auto scan = std::make_unique<NodeScanOperator>(t->variable, std::move(t->labels));
    OperatorPtr test = std::make_unique<HierarchyOrderTestOperator>(std::move(t->index_name), t->variable,
                                                                    std::move(scan), t->root, t->negated);
    // Without a count column the query returns the node itself, so the tested rows are the result
    // under the node's own variable.
    if (!t->count_column) {
      plan.columns = {t->variable};
      plan.root = std::move(test);
      return plan;
    }
    plan.columns = {*t->count_column};
    plan.root = counted(std::move(test), t->variable, *t->count_column, false);
    return plan;
  }
  auto& d = std::get<HierarchyShape::Driven>(shape.shape);
  // Binds the descendant variable, which the expansion below starts from, so both must be given
  // the same name.
  auto scan = std::make_unique<HierarchyDescendantScanOperator>(std::move(d.index_name), d.descendant_variable,
                                                                d.root);
  auto expand = std::make_unique<ExpandOperator>(std::move(scan), d.descendant_variable, d.target_variable,
                                                 std::nullopt, std::vector<std::string>{d.edge_type}, d.direction);
  // Set while the pointer still has its concrete type, before the operator is moved into the
  // aggregation.
  expand->set_target_labels(std::move(d.target_labels));
  if (const auto* c = std::get_if<HierarchyShape::DrivenCount>(&d.output)) {
    plan.columns = {c->column};
    // The flag matters when one target is linked to several descendants: a node with relationships
    // to two of them arrives in two rows, counting 2 plainly and 1 with DISTINCT.
    plan.root = counted(std::move(expand), d.target_variable, c->column, c->distinct);
    return plan;
  }
  const auto& sum = std::get<HierarchyShape::DrivenSum>(d.output);
  AggregateFunction f;
  f.type = AggregateType::Sum;
  // Adds up the property once per row, so a target with value 5 reached from two descendants
  // contributes 10.
  f.argument = query::Expression(query::Expression::Property{d.target_variable, sum.property});
  f.alias = sum.column;
  std::vector<AggregateFunction> aggregates;
  aggregates.push_back(std::move(f));
  plan.columns = {sum.column};
  plan.root = std::make_unique<AggregateOperator>(std::move(expand), GroupKeys{}, std::move(aggregates));
  return plan;
}

}  // namespace tavrisk::executor
