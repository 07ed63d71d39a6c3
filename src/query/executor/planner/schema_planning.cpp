// Schema commands: each is the whole plan, one operator at its root. SHOW
// INDEXES and SHOW CONSTRAINTS read (columns label, property, type); the
// index, constraint and vector-index statements write and have no columns.
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  if (!is_write) {
    for (const Name& c : static_cast<const RowListOperator&>(*root).columns()) plan.columns.push_back(c.str());
  }
  plan.root = std::move(root);
  plan.is_write = is_write;
  return plan;
}

ExecutionError hierarchy_not_supported(std::string_view statement) {
  return ExecutionError::planning(std::string(statement) + " is not yet supported by the planner");
}

}  // namespace

ExecResult<ExecutionPlan> QueryPlanner::plan_schema_command(const query::Query& q) {
  // Tested in this order; the first present decides.
  if (q.show_indexes) return one_operator(std::make_unique<ShowIndexesOperator>(), false);
  if (q.show_hierarchy_indexes) return std::unexpected(hierarchy_not_supported("SHOW HIERARCHY INDEXES"));
  if (q.create_hierarchy_index) return std::unexpected(hierarchy_not_supported("CREATE HIERARCHY INDEX"));
  if (q.drop_hierarchy_index) return std::unexpected(hierarchy_not_supported("DROP HIERARCHY INDEX"));
  if (q.rebuild_hierarchy_index) return std::unexpected(hierarchy_not_supported("REBUILD HIERARCHY INDEX"));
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
