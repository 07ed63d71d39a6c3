/*
 * Turns a MATCH pattern into a graph of merged nodes and oriented edges, and reads logical plan
 * trees in two ways: as the set of names they bind and as indented text. Building the graph walks
 * the paths in written order; edges hold their ends by name only, so a reader resolves an end
 * through the lookup by name. Both tree readings dispatch on the variant inside a plan node and
 * treat AdjacencyCountAggregate as the final else, so a new alternative needs its own branch in
 * each.
 */
#include "query/parser/made_names.h"
#include "query/executor/planner/logical_plan.h"

#include <algorithm>

namespace tavrisk::executor {

using query::Direction;

namespace {

// The literal pairs of an inline map, by key (the map itself is unordered).
std::vector<std::pair<std::string, graph::PropertyValue>> sorted_pairs(const graph::PropertyValue::Map& map) {
  std::vector<std::pair<std::string, graph::PropertyValue>> out(map.begin(), map.end());
  // Comparing keys alone settles the order, since a map holds a key once; node properties thus
  // come out alike on every run.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Adds what one occurrence writes on a node: labels not yet listed, and
// property pairs not yet listed with an equal value.
void add_occurrence(PatternNode& node, const query::NodePattern& pattern) {
  for (const std::string& label : pattern.labels) {
    if (std::find(node.labels.begin(), node.labels.end(), label) == node.labels.end()) node.labels.push_back(label);
  }
  if (!pattern.properties) return;
  for (auto& pair : sorted_pairs(*pattern.properties)) {
    // One key may stay listed with different values: {a: 1} on one occurrence and {a: 2} on
    // another leave both pairs, so neither condition overwrites the other.
    const bool listed = std::any_of(node.properties.begin(), node.properties.end(), [&](const auto& p) {
      return p.first == pair.first && p.second.kind() == pair.second.kind() && p.second == pair.second;
    });
    if (!listed) node.properties.push_back(std::move(pair));
  }
}

// Depth 0 adds nothing; depth 2 gives six blanks and the marker, which puts the marker under the
// first letter of a depth 1 line.
void append_indent(std::string& out, std::size_t depth) {
  for (std::size_t i = 0; i < depth; ++i) out += "   ";
  if (depth > 0) out += "+- ";
}

// Incoming from a over KNOWS and LIKES gives N_in(a)[:KNOWS|LIKES]. Without types the bracket is
// dropped, so the "*" of fmt_etypes does not appear here.
std::string constraint_text(const TrieJoinConstraint& c) {
  std::string out = c.direction == Direction::Incoming ? "N_in(" : "N_out(";
  out += c.variable;
  out += ')';
  if (!c.edge_types.empty()) {
    out += "[:";
    out += LogicalPlanNode::fmt_etypes(c.edge_types);
    out += ']';
  }
  return out;
}

}  // namespace

PatternGraph PatternGraph::from_match_clause(const query::MatchClause& clause, const VarSet& taken) {
  PatternGraph g;
  VarSet reserved = taken;
  // Gathered before the walk, so a name written only in a later path is already barred when an
  // earlier unnamed node is named.
  reserved.merge(QueryPlanner::clause_variables(clause));
  std::size_t counter = 0;

  // Returns the name by value, because a reference into `anonymous` would dangle once that vector
  // grows. An empty variable counts as unnamed.
  auto name_of = [&](const query::NodePattern& pattern) -> std::string {
    if (pattern.variable && !pattern.variable->empty()) {
      auto [it, fresh] = g.nodes.try_emplace(*pattern.variable);
      if (fresh) it->second.variable = *pattern.variable;
      add_occurrence(it->second, pattern);
      return *pattern.variable;
    }
    std::string name;
    // The counter also advances past a rejected name: if number 0 is reserved, this node gets 1
    // and the next unnamed one starts at 2.
    do {
      name = query::made_name("__node_", counter++);
    } while (reserved.contains(name));
    PatternNode& node = g.anonymous.emplace_back();
    node.variable = name;
    add_occurrence(node, pattern);
    return name;
  };

  for (const auto& path : clause.pattern.paths) {
    std::string previous = name_of(path.start);
    for (const auto& seg : path.segments) {
      std::string here = name_of(seg.node);
      PatternEdge& edge = g.edges.emplace_back();
      // (a)<-[:T]-(b) becomes src b, dst a, with direction still Incoming, so a reader must not
      // swap the ends again. An undirected relationship keeps the written order.
      if (seg.edge.direction == Direction::Incoming) {
        edge.src = here;
        edge.dst = previous;
      } else {
        edge.src = previous;
        edge.dst = here;
      }
      // A length range or properties written on the relationship have no field in the edge and are
      // not carried over.
      edge.types = seg.edge.types;
      edge.variable = seg.edge.variable;
      edge.direction = seg.edge.direction;
      previous = std::move(here);
    }
  }
  return g;
}

// The pointer leads into this graph's own storage, so adding an anonymous node may invalidate it.
const PatternNode* PatternGraph::node(std::string_view name) const {
  if (auto it = nodes.find(name); it != nodes.end()) return &it->second;
  for (const PatternNode& n : anonymous) {
    if (n.variable == name) return &n;
  }
  return nullptr;
}

VarSet LogicalPlanNode::bound_variables() const {
  VarSet out;
  const LogicalPlanNode* at = this;
  // Single-input nodes are walked down iteratively; only the two-input ones recurse.
  while (at != nullptr) {
    // Stays null for the two scans, which have no input, and that ends the walk.
    const LogicalPlanNode* next = nullptr;
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, NodeScan> || std::is_same_v<T, IndexScan>) {
            out.insert(n.variable);
          } else if constexpr (std::is_same_v<T, Expand>) {
            out.insert(n.from);
            out.insert(n.to);
            if (n.edge_variable) out.insert(*n.edge_variable);
            next = n.input.get();
          } else if constexpr (std::is_same_v<T, ExpandInto>) {
            out.insert(n.src);
            out.insert(n.dst);
            if (n.edge_variable) out.insert(*n.edge_variable);
            next = n.input.get();
          } else if constexpr (std::is_same_v<T, TrieJoin>) {
            // The variables the constraints start from are not added here; they count only when
            // the input binds them.
            out.insert(n.target);
            for (const TrieJoinConstraint& c : n.constraints) {
              if (c.edge_variable) out.insert(*c.edge_variable);
            }
            next = n.input.get();
          } else if constexpr (std::is_same_v<T, Filter>) {
            next = n.input.get();
          } else if constexpr (std::is_same_v<T, Join> || std::is_same_v<T, CartesianProduct>) {
            // Only the left side recurses; the right side continues the loop, so stack depth grows
            // with left nesting alone.
            if (n.left) out.merge(n.left->bound_variables());
            next = n.right.get();
          } else {
            // The counted target is not added, only the source and the alias, along with whatever
            // the input binds.
            out.insert(n.source);
            out.insert(n.alias);
            next = n.input.get();
          }
        },
        at->node);
    at = next;
  }
  return out;
}

std::string LogicalPlanNode::fmt_etypes(const std::vector<std::string>& types) {
  if (types.empty()) return "*";
  std::string out;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += '|';
    out += types[i];
  }
  return out;
}

std::string LogicalPlanNode::display_plan(std::size_t depth) const {
  std::string out;
  append_indent(out, depth);
  // Collected during the visit and printed after it, so the node's own line is complete before any
  // child's text follows.
  std::vector<const LogicalPlanNode*> children;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, NodeScan>) {
          out += "NodeScan (var=" + n.variable + ", labels=[";
          out += n.label ? "\"" + *n.label + "\"" : std::string("*");
          out += "])";
        } else if constexpr (std::is_same_v<T, IndexScan>) {
          // The operator, value and other end are not shown, so scans differing only in their
          // bounds print alike.
          out += "IndexScan (var=" + n.variable + ", label=\"" + n.label + "\", prop=" + n.property + ")";
        } else if constexpr (std::is_same_v<T, Expand>) {
          const std::string types = fmt_etypes(n.edge_types);
          if (n.direction == Direction::Incoming) {
            out += "Expand ((" + n.from + ")<-[:" + types + "]-(" + n.to + "))";
          } else {
            out += "Expand ((" + n.from + ")-[:" + types + "]->(" + n.to + "))";
          }
          children.push_back(n.input.get());
        } else if constexpr (std::is_same_v<T, ExpandInto>) {
          // The arrow has two heads whatever the pattern said, since ExpandInto keeps no
          // direction.
          out += "ExpandInto (" + n.src + "<-[:" + fmt_etypes(n.edge_types) + "]->" + n.dst + ")";
          children.push_back(n.input.get());
        } else if constexpr (std::is_same_v<T, TrieJoin>) {
          out += "TrieJoin (" + n.target + " \u2208 ";
          for (std::size_t i = 0; i < n.constraints.size(); ++i) {
            if (i > 0) out += " \u2229 ";
            out += constraint_text(n.constraints[i]);
          }
          out += ')';
          children.push_back(n.input.get());
        } else if constexpr (std::is_same_v<T, Filter>) {
          out += "Filter (";
          query::append_debug(out, n.predicate);
          out += ')';
          children.push_back(n.input.get());
        } else if constexpr (std::is_same_v<T, Join>) {
          out += "Join (on=[";
          for (std::size_t i = 0; i < n.join_variables.size(); ++i) {
            if (i > 0) out += ", ";
            out += n.join_variables[i];
          }
          out += "])";
          children.push_back(n.left.get());
          children.push_back(n.right.get());
        } else if constexpr (std::is_same_v<T, CartesianProduct>) {
          out += "CartesianProduct";
          children.push_back(n.left.get());
          children.push_back(n.right.get());
        } else {
          // A distinct count of b, labelled Person, over outgoing KNOWS from a prints as
          // AdjacencyCountAggregate (a[:KNOWS]-> :Person(DISTINCT b) AS c).
          out += "AdjacencyCountAggregate (" + n.source + "[:" + n.edge_type + "]";
          out += n.direction == Direction::Outgoing ? "->" : "<-";
          out += ' ';
          if (n.target_label) out += ":" + *n.target_label;
          out += '(';
          if (n.distinct) out += "DISTINCT ";
          out += n.target + ") AS " + n.alias + ")";
          children.push_back(n.input.get());
        }
      },
      node);
  for (const LogicalPlanNode* child : children) {
    if (child == nullptr) continue;
    // The break goes before each child instead of after each line, which keeps the text free of a
    // trailing one at every depth.
    out += '\n';
    out += child->display_plan(depth + 1);
  }
  return out;
}

}  // namespace tavrisk::executor
