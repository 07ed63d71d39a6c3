// CALL name(arguments) YIELD items: the procedure's operator. The schema
// procedures (db.labels, db.relationshipTypes, db.propertyKeys,
// db.schema.visualization) take no arguments (any written are ignored); the
// vector search (db.index.vector.queryNodes) and the graph-algorithm
// procedures read theirs as literals; any other name fails with
// "Unknown procedure: {name}".
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/algorithm/algorithm_operator.h"
#include "query/executor/algorithm/arguments.h"
#include "query/executor/algorithm/procedure_names.h"
#include "query/executor/misc/row_list.h"
#include "query/executor/planner/call_planning.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/project/project.h"
#include "query/executor/schema/schema_visualization.h"
#include "query/executor/schema/show_labels.h"
#include "query/executor/schema/show_property_keys.h"
#include "query/executor/schema/show_relationship_types.h"
#include "query/executor/vector/vector_search.h"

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

constexpr std::string_view kVectorSearch = "db.index.vector.queryNodes";

// db.index.vector.queryNodes(label, property, vector, k): the arguments are
// checked in order, as written (never evaluated); any after the fourth are
// ignored. The YIELD items pick the columns: "node" and "score" under their
// aliases, later items replacing earlier ones, other names ignored; a column
// no item names is not bound. Without YIELD items the rows bind the
// procedure's own columns, node and score.
ExecResult<PlannedCall> plan_vector_search(const query::CallClause& call) {
  const auto& args = call.arguments;
  auto refuse = [](const char* text) { return std::unexpected(ExecutionError::planning(text)); };
  // An argument that is, or holds, a parameter without a value names it
  // rather than being refused as no literal.
  auto refuse_argument = [&](std::size_t i, const char* text) -> ExecResult<PlannedCall> {
    if (auto failed = algorithm_args::unresolved_parameter(args, i)) return std::unexpected(std::move(*failed));
    return refuse(text);
  };
  if (args.size() < 4) return refuse("db.index.vector.queryNodes requires 4 arguments: (label, property, query_vector, k)");
  const auto label = algorithm_args::literal_string(args, 0);
  if (!label) return refuse_argument(0, "First argument (label) must be a string literal");
  const auto property = algorithm_args::literal_string(args, 1);
  if (!property) return refuse_argument(1, "Second argument (property) must be a string literal");
  const graph::PropertyValue* vector = algorithm_args::literal(args, 2);
  if (!vector) return refuse_argument(2, "Third argument (vector) must be a vector literal");
  auto query_vector = vector->to_vector();
  if (!query_vector) return refuse("Third argument (vector) must be a list of numbers");
  const auto k = algorithm_args::literal_integer(args, 3);
  if (!k) return refuse_argument(3, "Fourth argument (k) must be an integer literal");
  if (*k < 0) return refuse("Fourth argument (k) must not be negative");

  std::optional<std::string> node_column;
  std::optional<std::string> score_column;
  if (call.yield_items.empty()) {
    node_column = "node";
    score_column = "score";
  }
  for (const query::YieldItem& item : call.yield_items) {
    if (item.name == "node") node_column = item.alias.value_or(item.name);
    if (item.name == "score") score_column = item.alias.value_or(item.name);
  }
  PlannedCall planned;
  planned.columns = {"node", "score"};
  planned.op = std::make_unique<VectorSearchOperator>(std::string(*label), std::string(*property),
                                                      std::move(*query_vector), static_cast<std::size_t>(*k),
                                                      std::move(node_column), std::move(score_column));
  return planned;
}

}  // namespace

ExecResult<PlannedCall> QueryPlanner::plan_call(const query::CallClause& call) {
  const std::string& name = call.procedure;
  if (name == "db.labels") return schema_procedure<ShowLabelsOperator>(call);
  if (name == "db.relationshipTypes") return schema_procedure<ShowRelationshipTypesOperator>(call);
  if (name == "db.propertyKeys") return schema_procedure<ShowPropertyKeysOperator>(call);
  if (name == "db.schema.visualization") return schema_procedure<SchemaVisualizationOperator>(call);
  if (name == kVectorSearch) return plan_vector_search(call);
  // Any "algo." name plans (one that reaches no procedure fails when it
  // runs, naming the ones there are); other names only when they reach one.
  if (name.starts_with("algo.") || AlgorithmOperator::is_algorithm(name)) {
    PlannedCall planned = planned_procedure(std::make_unique<AlgorithmOperator>(name, call.arguments), call);
    planned.writes = is_optimization_procedure(name);
    return planned;
  }
  return std::unexpected(ExecutionError::planning("Unknown procedure: " + name));
}

}  // namespace tavrisk::executor
