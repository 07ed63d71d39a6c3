// The plans of the hierarchy shapes (hierarchy_detector.h): each is the whole
// plan, one output column, never writing, offered no limit.
//   Rollup          HierarchyRollup
//   DescendantScan  HierarchyDescendantScan
//   OrderTest       NodeScan -> HierarchyOrderTest [-> count aggregation]
//   Driven          HierarchyDescendantScan -> Expand -> count/sum aggregation
// The shapes that end in an aggregation are planned once the executor has an
// aggregation operator; until then they are left to ordinary planning.
#include <memory>
#include <utility>

#include "query/executor/expand/expand.h"
#include "query/executor/hierarchy/descendant_scan.h"
#include "query/executor/hierarchy/order_test.h"
#include "query/executor/hierarchy/rollup.h"
#include "query/executor/planner/hierarchy_detector.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/scan/node_scan.h"

namespace tavrisk::executor {

std::optional<ExecutionPlan> QueryPlanner::plan_hierarchy_rewrite(HierarchyShape shape) {
  ExecutionPlan plan;
  plan.is_write = false;
  if (auto* r = std::get_if<HierarchyShape::Rollup>(&shape.shape)) {
    plan.columns = {r->column};
    plan.root = std::make_unique<HierarchyRollupOperator>(std::move(r->index_name), r->column, r->root, r->op);
    return plan;
  }
  if (auto* s = std::get_if<HierarchyShape::DescendantScan>(&shape.shape)) {
    plan.columns = {s->variable};
    plan.root = std::make_unique<HierarchyDescendantScanOperator>(std::move(s->index_name), s->variable, s->root);
    return plan;
  }
  if (auto* t = std::get_if<HierarchyShape::OrderTest>(&shape.shape)) {
    if (t->count_column) return std::nullopt;
    auto scan = std::make_unique<NodeScanOperator>(t->variable, std::move(t->labels));
    plan.columns = {t->variable};
    plan.root = std::make_unique<HierarchyOrderTestOperator>(std::move(t->index_name), t->variable, std::move(scan),
                                                             t->root, t->negated);
    return plan;
  }
  return std::nullopt;
}

}  // namespace tavrisk::executor
