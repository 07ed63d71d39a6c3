// Schema commands: each is the whole plan, one operator at its root. SHOW
// INDEXES and SHOW CONSTRAINTS read (columns label, property, type); the
// index, constraint and vector-index statements write and have no columns.
// The hierarchy statements have the twelve hierarchy columns (DROP none);
// SHOW reads, CREATE, DROP and REBUILD write.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "index/hierarchy/monoid.h"
#include "query/executor/hierarchy/create_hierarchy_index.h"
#include "query/executor/hierarchy/drop_hierarchy_index.h"
#include "query/executor/hierarchy/rebuild_hierarchy_index.h"
#include "query/executor/hierarchy/show_hierarchy_indexes.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/schema/composite_create_index.h"
#include "query/executor/schema/create_constraint.h"
#include "query/executor/schema/create_index.h"
#include "query/executor/schema/create_vector_index.h"
#include "query/executor/schema/drop_index.h"
#include "query/executor/schema/show_constraints.h"
#include "query/executor/schema/show_indexes.h"

namespace tavrisk::executor {

namespace {

ExecutionPlan one_operator(OperatorPtr root, bool is_write) {
  ExecutionPlan plan;
  for (const Name& c : static_cast<const RowListOperator&>(*root).columns()) plan.columns.push_back(c.str());
  plan.root = std::move(root);
  plan.is_write = is_write;
  return plan;
}

// The definition a CREATE HIERARCHY INDEX asks for. The aggregate list counts only with a
// measure (without one it is not even read); an empty list means sum.
ExecResult<index::hierarchy::HierarchySpec> hierarchy_spec(const query::CreateHierarchyIndexClause& c) {
  index::hierarchy::HierarchySpec spec(c.name, c.relationship_types);
  spec.edges_point_down = c.reverse;
  if (!c.measure_property) return spec;
  std::vector<index::hierarchy::RollupOp> ops;
  ops.reserve(c.aggregates.size());
  for (const std::string& name : c.aggregates) {
    auto op = index::hierarchy::parse_rollup(name);
    if (!op) {
      return std::unexpected(ExecutionError::runtime("unsupported hierarchy aggregate '" + name +
                                                     "': expected sum, count, min or max"));
    }
    ops.push_back(*op);
  }
  if (ops.empty()) ops.push_back(index::hierarchy::RollupOp::Sum);
  spec.aggregates = std::move(ops);
  spec.measure = index::hierarchy::MeasureSpec{*c.measure_property, c.measure_label};
  return spec;
}

}  // namespace

ExecResult<ExecutionPlan> QueryPlanner::plan_schema_command(const query::Query& q) {
  // Tested in this order; the first present decides.
  if (q.show_indexes) return one_operator(std::make_unique<ShowIndexesOperator>(), false);
  if (q.show_hierarchy_indexes) return one_operator(std::make_unique<ShowHierarchyIndexesOperator>(), false);
  if (const auto& c = q.create_hierarchy_index) {
    auto spec = hierarchy_spec(*c);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return one_operator(std::make_unique<CreateHierarchyIndexOperator>(std::move(*spec)), true);
  }
  if (const auto& d = q.drop_hierarchy_index) {
    return one_operator(std::make_unique<DropHierarchyIndexOperator>(*d), true);
  }
  if (const auto& r = q.rebuild_hierarchy_index) {
    return one_operator(std::make_unique<RebuildHierarchyIndexOperator>(*r), true);
  }
  if (q.show_constraints) return one_operator(std::make_unique<ShowConstraintsOperator>(), false);
  if (const auto& c = q.create_constraint) {
    return one_operator(std::make_unique<CreateConstraintOperator>(c->label, c->property), true);
  }
  if (const auto& d = q.drop_index) return one_operator(std::make_unique<DropIndexOperator>(d->label, d->property), true);
  if (const auto& v = q.create_vector_index) {
    return one_operator(std::make_unique<CreateVectorIndexOperator>(v->label, v->property, v->similarity,
                                                                    static_cast<std::size_t>(v->dimensions)),
                        true);
  }
  if (const auto& i = q.create_index) {
    if (i->additional_properties.empty()) {
      return one_operator(std::make_unique<CreateIndexOperator>(i->label, i->property), true);
    }
    std::vector<std::string> keys{i->property};
    keys.insert(keys.end(), i->additional_properties.begin(), i->additional_properties.end());
    return one_operator(std::make_unique<CompositeCreateIndexOperator>(i->label, std::move(keys)), true);
  }
  return std::unexpected(ExecutionError::planning("Query must have at least one MATCH, CALL, CREATE, or RETURN clause"));
}

}  // namespace tavrisk::executor
