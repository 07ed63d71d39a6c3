// The two intermediate forms of graph-native MATCH planning: the graph form
// of one MATCH pattern (PatternGraph) and trees of logical operators
// (LogicalPlanNode) that the enumerator builds, rewrites and prices before
// the cheapest becomes physical operators.
//
// Plain values: a tree owns its children (copying copies the subtree) and
// the rewrites consume a tree and return a new one. No state, no locks.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "graph/model/property.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// One node of the pattern: its variable, the labels and the literal
// properties written on any of its occurrences (first occurrence first;
// every one of them must hold).
struct PatternNode {
  std::string variable;
  std::vector<std::string> labels;
  std::vector<std::pair<std::string, graph::PropertyValue>> properties;
};

// One relationship of the pattern, oriented from its source side to its
// target side whatever the arrow's written direction.
struct PatternEdge {
  std::string src;
  std::string dst;
  std::vector<std::string> types;
  std::optional<std::string> variable;
  query::Direction direction = query::Direction::Outgoing;
};

struct PatternGraph {
  // The named nodes: the start variables of the enumeration. Ordered by
  // name, so plans come out alike on every run.
  std::map<std::string, PatternNode, std::less<>> nodes;
  // The nodes written without a variable, each under its own internal name
  // (never a start variable).
  std::vector<PatternNode> anonymous;
  // In pattern order: paths in order, segments in order.
  std::vector<PatternEdge> edges;

  // The graph of a MATCH pattern. An anonymous node is named "__node_{n}",
  // skipping any name in `taken` (the names the query may read) and any
  // name the pattern writes.
  static PatternGraph from_match_clause(const query::MatchClause& clause, const VarSet& taken = {});

  // The named or anonymous node of that name, or nullptr.
  const PatternNode* node(std::string_view name) const;
};

// One adjacency constraint of a trie join: the target is among the
// out-neighbours (Outgoing) or in-neighbours (Incoming) of `variable`.
struct TrieJoinConstraint {
  std::string variable;
  std::vector<std::string> edge_types;
  std::optional<std::string> edge_variable;
  query::Direction direction = query::Direction::Outgoing;
};

struct LogicalPlanNode;
using LogicalBox = query::Box<LogicalPlanNode>;

struct LogicalPlanNode {
  struct NodeScan {
    std::string variable;
    std::optional<std::string> label;
  };
  struct IndexScan {
    std::string variable;
    std::string label;
    std::string property;
    query::BinaryOp op = query::BinaryOp::Eq;  // property op value
    query::Expression value;                   // a Literal
    // A range's other end: property op value, the value a Literal.
    std::optional<std::pair<query::BinaryOp, query::Expression>> other_end;
  };
  struct Expand {
    LogicalBox input;
    std::string from;
    std::string to;
    std::optional<std::string> edge_variable;
    std::vector<std::string> edge_types;
    query::Direction direction = query::Direction::Outgoing;  // never Both
  };
  struct ExpandInto {
    LogicalBox input;
    std::string src;
    std::string dst;
    std::optional<std::string> edge_variable;
    std::vector<std::string> edge_types;
  };
  struct TrieJoin {
    LogicalBox input;
    std::string target;
    std::vector<TrieJoinConstraint> constraints;
  };
  struct Filter {
    LogicalBox input;
    query::Expression predicate;
  };
  struct Join {
    LogicalBox left;
    LogicalBox right;
    std::vector<std::string> join_variables;
  };
  struct CartesianProduct {
    LogicalBox left;
    LogicalBox right;
  };
  struct AdjacencyCountAggregate {
    LogicalBox input;
    std::string source;
    std::string target;
    std::string edge_type;
    query::Direction direction = query::Direction::Outgoing;
    std::string alias;
    std::optional<std::string> target_label;
    bool distinct = false;
  };

  using Node = std::variant<NodeScan, IndexScan, Expand, ExpandInto, TrieJoin, Filter, Join, CartesianProduct,
                            AdjacencyCountAggregate>;
  Node node;

  template <class T>
    requires(std::is_same_v<T, NodeScan> || std::is_same_v<T, IndexScan> || std::is_same_v<T, Expand> ||
             std::is_same_v<T, ExpandInto> || std::is_same_v<T, TrieJoin> || std::is_same_v<T, Filter> ||
             std::is_same_v<T, Join> || std::is_same_v<T, CartesianProduct> ||
             std::is_same_v<T, AdjacencyCountAggregate>)
  LogicalPlanNode(T value) : node(std::move(value)) {}  // NOLINT: every variant converts

  template <class T>
  const T* as() const noexcept {
    return std::get_if<T>(&node);
  }
  template <class T>
  T* as() noexcept {
    return std::get_if<T>(&node);
  }

  // The names the tree binds.
  VarSet bound_variables() const;
  // The tree's text: one line per node, children indented three blanks per
  // level after a "+- " marker; no trailing line break.
  std::string display_plan(std::size_t depth = 0) const;
  // "*" for no type, else the names joined by "|".
  static std::string fmt_etypes(const std::vector<std::string>& types);
};

// A candidate plan and its estimated cost.
struct CandidatePlan {
  LogicalPlanNode plan;
  double cost = 0;
};

}  // namespace tavrisk::executor
