/*
 * Turns parsed MERGE, REMOVE and FOREACH clauses into write operators stacked on the plan built so
 * far. Each planner takes ownership of `current`, moves it into the operator it builds and returns
 * the new top, so the caller must go on with the returned pointer. Clause contents are first
 * gathered into item objects, and these decide which operators are built.
 */
#include "query/executor/planner/merge_planning.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "query/executor/write/foreach.h"
#include "query/executor/write/label_mutation.h"
#include "query/executor/write/match_merge_edge.h"
#include "query/executor/write/merge.h"
#include "query/executor/write/merge_pattern.h"
#include "query/executor/write/remove_property.h"
#include "query/executor/write/set_items.h"

namespace tavrisk::executor {

namespace {

// The pattern's relationships one by one, when each joins two nodes the rows
// bind and the pattern holds nothing else to find or create.
std::optional<std::vector<MergePattern>> bound_relationships(const MergePattern& pattern, const Schema& bound) {
  if (pattern.edges.empty() || !pattern.paths.empty()) return std::nullopt;
  // One unnamed or unbound node rejects the whole pattern: with a and b bound,
  // (a)-[:R]->(b)-[:S]->(c) gives nullopt because of c, while with c bound too it gives two
  // patterns, a-b and b-c.
  for (const MergeNodeSpec& node : pattern.nodes) {
    if (!node.variable || !bound.contains(*node.variable)) return std::nullopt;
  }
  std::vector<MergePattern> out;
  out.reserve(pattern.edges.size());
  for (const MergeEdgeSpec& edge : pattern.edges) {
    // `from` and `to` index `pattern.nodes`; the loop above has shown that each node has a
    // variable, so the dereferences hold.
    out.push_back(MergePattern::relationship(*pattern.nodes[edge.from].variable, *pattern.nodes[edge.to].variable, edge));
  }
  return out;
}

}  // namespace

OperatorPtr plan_merge(const query::MergeClause& clause, OperatorPtr current) {
  MergePattern pattern = MergePattern::of(clause.pattern);
  SetItems on_create = SetItems::of_merge_action(clause.on_create, clause.on_create_entities, clause.on_create_labels);
  SetItems on_match = SetItems::of_merge_action(clause.on_match, clause.on_match_entities, clause.on_match_labels);
  if (on_create.labels().empty() && on_match.labels().empty()) {
    // Reads the schema while `current` is still owned here, so it must not be null. On nullopt
    // `pattern` is untouched and can still be moved into the MergeOperator below.
    if (auto relationships = bound_relationships(pattern, current->schema())) {
      return std::make_unique<MatchMergeEdgeOperator>(std::move(current), std::move(*relationships),
                                                      std::move(on_create), std::move(on_match));
    }
  }
  return std::make_unique<MergeOperator>(std::move(current), std::move(pattern), std::move(on_create),
                                         std::move(on_match));
}

OperatorPtr plan_remove_clauses(std::span<const query::RemoveClause> clauses, OperatorPtr current) {
  RemoveItems items = RemoveItems::of_clauses(clauses);
  // A kind with no items adds no operator; with neither kind, `current` comes back unchanged.
  if (!items.properties().empty()) {
    current = std::make_unique<RemovePropertyOperator>(std::move(current), items.properties());
  }
  if (!items.labels().empty()) {
    current = std::make_unique<LabelMutationOperator>(std::move(current), std::vector<LabelChange>{}, items.labels());
  }
  return current;
}

OperatorPtr plan_foreach(const query::ForeachClause& clause, OperatorPtr current) {
  std::vector<DeleteItems> deletes;
  deletes.reserve(clause.delete_clauses.size());
  // One DeleteItems per clause keeps each `detach` flag with its own expressions.
  for (const query::DeleteClause& del : clause.delete_clauses) deletes.emplace_back(del.expressions, del.detach);
  std::vector<query::Pattern> creates;
  creates.reserve(clause.create_clauses.size());
  for (const query::CreateClause& create : clause.create_clauses) creates.push_back(create.pattern);
  // The body arrives grouped by kind: order holds among the DELETE clauses and among the CREATE
  // clauses, but not between the two.
  return std::make_unique<ForeachOperator>(std::move(current), clause.variable, clause.list,
                                           SetItems::of_clauses(clause.set_clauses),
                                           RemoveItems::of_clauses(clause.remove_clauses), std::move(deletes),
                                           std::move(creates));
}

}  // namespace tavrisk::executor
