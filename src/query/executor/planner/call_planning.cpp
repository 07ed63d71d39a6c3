// CALL name(arguments) YIELD items: the procedure's operator. The schema
// procedures (db.labels, db.relationshipTypes, db.propertyKeys,
// db.schema.visualization) take no arguments (any written are ignored); the
// graph-algorithm procedures read theirs as literals; any other name fails
// with "Unknown procedure: {name}".
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "query/executor/algorithm/algorithm_operator.h"
#include "query/executor/misc/row_list.h"
#include "query/executor/planner/call_planning.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/project/project.h"
#include "query/executor/schema/schema_visualization.h"
#include "query/executor/schema/show_labels.h"
#include "query/executor/schema/show_property_keys.h"
#include "query/executor/schema/show_relationship_types.h"

namespace tavrisk::executor {

namespace {

std::vector<std::string> column_texts(const RowListOperator& op) {
  std::vector<std::string> out;
  out.reserve(op.columns().size());
  for (const Name& c : op.columns()) out.push_back(c.str());
  return out;
}

// The YIELD items over a procedure whose rows bind its own column names:
// each item's column bound under its alias, the others dropped. Nothing is
// added when the items are the columns as they are, in order.
OperatorPtr apply_yield(OperatorPtr op, const std::vector<std::string>& columns,
                        const std::vector<query::YieldItem>& items) {
  if (items.empty()) return op;
  bool as_is = items.size() == columns.size();
  for (std::size_t i = 0; as_is && i < items.size(); ++i) {
    as_is = items[i].name == columns[i] && (!items[i].alias || *items[i].alias == items[i].name);
  }
  if (as_is) return op;
  std::vector<std::pair<query::Expression, std::string>> projections;
  projections.reserve(items.size());
  for (const query::YieldItem& item : items) {
    projections.emplace_back(query::Expression::variable(item.name), item.alias ? *item.alias : item.name);
  }
  return std::make_unique<ProjectOperator>(std::move(op), std::move(projections));
}

PlannedCall planned_procedure(std::unique_ptr<RowListOperator> op, const query::CallClause& call) {
  PlannedCall planned;
  planned.columns = column_texts(*op);
  planned.op = apply_yield(std::move(op), planned.columns, call.yield_items);
  return planned;
}

template <class Op>
PlannedCall schema_procedure(const query::CallClause& call) {
  return planned_procedure(std::make_unique<Op>(), call);
}

}  // namespace

ExecResult<PlannedCall> QueryPlanner::plan_call(const query::CallClause& call) {
  const std::string& name = call.procedure;
  if (name == "db.labels") return schema_procedure<ShowLabelsOperator>(call);
  if (name == "db.relationshipTypes") return schema_procedure<ShowRelationshipTypesOperator>(call);
  if (name == "db.propertyKeys") return schema_procedure<ShowPropertyKeysOperator>(call);
  if (name == "db.schema.visualization") return schema_procedure<SchemaVisualizationOperator>(call);
  // Any "algo." name plans (one that reaches no procedure fails when it
  // runs, naming the ones there are); other names only when they reach one.
  if (name.starts_with("algo.") || AlgorithmOperator::is_algorithm(name)) {
    return planned_procedure(std::make_unique<AlgorithmOperator>(name, call.arguments), call);
  }
  return std::unexpected(ExecutionError::planning("Unknown procedure: " + name));
}

}  // namespace tavrisk::executor
