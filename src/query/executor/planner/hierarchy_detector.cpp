/*
 * Decides whether a whole query can be answered from a hierarchy index and, if so, describes the
 * answer as a HierarchyShape. The general form of the query is checked first, then the shapes are
 * tried in turn: a subsumes() test between two nodes, such a test joined to one hop, and an
 * unbounded path to a root. Each shape needs a root pattern that resolves to exactly one stored
 * node and a usable index entry that holds it. The first mismatch gives an empty result, which
 * leaves the query to the ordinary plan. Entries are read inside callbacks, and a shape carries
 * the entry's name, not its handle.
 */
#include "query/executor/planner/hierarchy_detector.h"

#include <algorithm>
#include <span>

#include "graph/store.h"
#include "index/hierarchy/manager.h"
#include "query/executor/scan/store_access.h"

namespace tavrisk::executor::hierarchy_detector {

namespace {

namespace hier = index::hierarchy;
using graph::NodeId;
using query::Direction;
using query::Expression;
using query::NodePattern;
using query::PathPattern;
using query::Query;

// Folds the letters A to Z alone, so the result does not depend on the locale.
bool same_name_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// What every shape needs: one plain MATCH, one RETURN item without DISTINCT,
// nothing else that changes or orders the rows.
bool common_shape(const Query& q) {
  if (q.match_clauses.size() != 1 || q.match_clauses[0].optional) return false;
  // A WHERE is not refused here: the two subsumes() shapes need one, and detect() turns it away
  // before the path shape. A new clause kind in Query has to be added to this list, or a shape
  // would silently ignore it.
  if (q.with_clause || !q.with_chain.empty() || q.where_after_with || q.create_clause || q.merge_clause ||
      !q.set_clauses.empty() || !q.remove_clauses.empty() || q.delete_clause || q.foreach_clause ||
      q.unwind_clause || !q.unwind_clauses.empty() || q.call_clause || q.call_subquery || !q.union_queries.empty() ||
      q.pipeline_form || q.order_by || q.skip || q.limit) {
    return false;
  }
  return q.return_clause && !q.return_clause->distinct && q.return_clause->items.size() == 1;
}

// Checks the name alone; DISTINCT and the number of arguments are left to the callers, which
// differ in what they accept.
const Expression::Function* as_call(const Expression& e, std::string_view name) {
  const auto* f = e.as<Expression::Function>();
  return f && same_name_ci(f->name, name) ? f : nullptr;
}

// The pointer refers into the expression, so it is valid only while the query is.
const std::string* as_variable(const Expression& e) {
  const auto* v = e.as<Expression::Variable>();
  return v ? &v->name : nullptr;
}

// subsumes(x, y) with two variables, not DISTINCT.
const Expression::Function* subsumes_call(const Expression& e) {
  const auto* f = as_call(e, "subsumes");
  if (!f || f->distinct || f->args.size() != 2 || !as_variable(f->args[0]) || !as_variable(f->args[1])) return nullptr;
  return f;
}

bool single_node(const PathPattern& p) {
  return !p.path_variable && p.path_type == query::PathType::Normal && p.segments.empty();
}

// Inline properties come in two fields, and either one counts, even when it holds an empty list.
bool has_properties(const NodePattern& n) { return n.properties.has_value() || n.property_exprs.has_value(); }

// A relationship of exactly one type, without variable and inline properties.
bool plain_hop(const query::EdgePattern& e) {
  // Length and direction are left to the callers: driven() refuses a length, while
  // rollup_or_scan() requires one.
  return e.types.size() == 1 && !e.variable && !e.properties && !e.property_exprs;
}

// The first usable index holding the node, when no other usable index holds
// it: the entry subsumes() would ask for any node paired with this one.
hier::HierarchyEntryHandle only_index_holding(const graph::GraphStore& store, NodeId node) {
  const auto& registry = *store.hierarchy_indexes();
  const NodeId nodes[] = {node};
  hier::HierarchyEntryHandle first = registry.usable_containing(nodes);
  if (!first) return nullptr;
  for (const hier::HierarchyInfo& info : registry.list()) {
    // The registry's list gives descriptions, so each entry is fetched by name; one that is not
    // usable comes back empty and cannot compete with the first.
    hier::HierarchyEntryHandle other = registry.usable_named(info.name);
    if (!other || other == first) continue;
    // The position is optional, so a node at position 0 still counts as held.
    const bool holds = other->read([&](const hier::HierarchyEntry& e) { return e.index && e.index->poset().idx(node); });
    // With two holders, the entry that answers could depend on the other node of the pair, so
    // neither is chosen.
    if (holds) return nullptr;
  }
  return first;
}

std::string entry_name(const hier::HierarchyEntryHandle& entry) {
  return entry->read([](const hier::HierarchyEntry& e) { return e.spec.name; });
}

// Looks at start nodes only, which is enough because order_test() has already required both paths
// to be single nodes.
const NodePattern* node_named(const query::Pattern& pattern, const std::string& variable) {
  for (const PathPattern& p : pattern.paths) {
    if (p.start.variable == variable) return &p.start;
  }
  return nullptr;
}

// Matches MATCH (x:A), (r:B {k: 1}) WHERE subsumes(x, r) RETURN x, or count(x) in place of x. The
// two paths may come in either order, since the roles follow from the arguments of the call.
std::optional<HierarchyShape> order_test(const Query& q, const graph::GraphStore& store) {
  const query::Pattern& pattern = q.match_clauses[0].pattern;
  if (pattern.paths.size() != 2 || !single_node(pattern.paths[0]) || !single_node(pattern.paths[1])) return {};
  if (!q.where_clause) return {};
  const Expression& where = q.where_clause->predicate;
  bool negated = false;
  // The call must be the whole predicate, bare or under a single NOT. Anything joined to it with
  // AND would be lost, as the shape has no field for further conditions.
  const Expression::Function* call = subsumes_call(where);
  if (!call) {
    const auto* u = where.as<Expression::Unary>();
    if (!u || u->op != query::UnaryOp::Not || !u->expr) return {};
    call = subsumes_call(*u->expr);
    if (!call) return {};
    negated = true;
  }
  const std::string& tested = *as_variable(call->args[0]);
  const std::string& fixed = *as_variable(call->args[1]);
  if (tested == fixed) return {};
  const NodePattern* tested_node = node_named(pattern, tested);
  const NodePattern* fixed_node = node_named(pattern, fixed);
  // A node scan binds the nodes of one label; more labels are left to the
  // ordinary plan.
  if (!tested_node || !fixed_node || has_properties(*tested_node) || tested_node->labels.size() > 1) return {};
  // The second argument is the pinned one; the first ranges over its label or, without a label,
  // over all nodes.
  const auto pinned = resolve_pinned_node(store, *fixed_node);
  if (!pinned) return {};
  const hier::HierarchyEntryHandle entry = only_index_holding(store, *pinned);
  if (!entry) return {};

  const query::ReturnItem& item = q.return_clause->items[0];
  std::optional<std::string> count_column;
  if (const std::string* v = as_variable(item.expression)) {
    // An aliased variable is refused because this form of the shape carries no output column name;
    // the count below does carry one.
    if (*v != tested || item.alias) return {};
  } else if (const auto* count = as_call(item.expression, "count")) {
    if (count->distinct || count->args.size() != 1) return {};
    const Expression& arg = count->args[0];
    const std::string* counted = as_variable(arg);
    if (!(counted && *counted == tested) && !arg.as<Expression::Literal>()) return {};
    // The column the ordinary plan would name, so an index never renames it.
    count_column = item.column_name(0);
  } else {
    return {};
  }
  return HierarchyShape{HierarchyShape::OrderTest{entry_name(entry), tested, tested_node->labels,
                                                  std::move(count_column), *pinned, negated}};
}

// Matches MATCH (s:A)-[:T]->(d), (r:B {k: 1}) WHERE subsumes(d, r) RETURN count(s) or sum(s.p).
// The index supplies the values of d, and the hop is then expanded from d to s.
std::optional<HierarchyShape> driven(const Query& q, const graph::GraphStore& store) {
  const query::Pattern& pattern = q.match_clauses[0].pattern;
  if (pattern.paths.size() != 2) return {};
  const PathPattern* fixed = nullptr;
  const PathPattern* hop = nullptr;
  for (const PathPattern& p : pattern.paths) {
    if (p.path_variable || p.path_type != query::PathType::Normal) return {};
    if (p.segments.empty()) {
      // A second path of the same kind clears the pointer. Two single nodes or two hops therefore
      // leave a null behind and fail the check after the loop, as does a path of two or more
      // segments.
      fixed = fixed ? nullptr : &p;
    } else if (p.segments.size() == 1) {
      hop = hop ? nullptr : &p;
    }
  }
  if (!fixed || !hop) return {};
  const query::PathSegment& seg = hop->segments[0];
  if (!plain_hop(seg.edge) || seg.edge.length || seg.edge.direction == Direction::Both) return {};
  const NodePattern& s = hop->start;
  const NodePattern& d = seg.node;
  // The shape passes on the labels of s but has no place for labels or properties on d, or for
  // properties on s, so patterns with those are left out.
  if (!s.variable || has_properties(s) || !d.variable || !d.labels.empty() || has_properties(d)) return {};
  if (!fixed->start.variable) return {};
  const std::string& r = *fixed->start.variable;
  // A shared name would tie two of the nodes together, a condition the shape does not express.
  if (*s.variable == *d.variable || *s.variable == r || *d.variable == r) return {};

  if (!q.where_clause) return {};
  const Expression::Function* call = subsumes_call(q.where_clause->predicate);
  // The order of the arguments matters: d must be the tested node and r the root, so subsumes(r,
  // d) is refused.
  if (!call || *as_variable(call->args[0]) != *d.variable || *as_variable(call->args[1]) != r) return {};
  const auto root = resolve_pinned_node(store, fixed->start);
  if (!root) return {};
  const hier::HierarchyEntryHandle entry = only_index_holding(store, *root);
  if (!entry) return {};

  const query::ReturnItem& item = q.return_clause->items[0];
  std::optional<HierarchyShape::DrivenOutput> output;
  if (const auto* count = as_call(item.expression, "count")) {
    const std::string* counted = count->args.size() == 1 ? as_variable(count->args[0]) : nullptr;
    if (!counted || *counted != *s.variable) return {};
    // DISTINCT is carried along for a count, where one s may reach several descendants; a DISTINCT
    // sum is refused instead.
    output = HierarchyShape::DrivenCount{item.column_name(0), count->distinct};
  } else if (const auto* sum = as_call(item.expression, "sum")) {
    if (sum->distinct || sum->args.size() != 1) return {};
    const auto* prop = sum->args[0].as<Expression::Property>();
    if (!prop || prop->variable != *s.variable) return {};
    output = HierarchyShape::DrivenSum{item.column_name(0), prop->property};
  } else {
    return {};
  }
  // The expansion starts at the descendant, so it runs against the arrow.
  const Direction direction = seg.edge.direction == Direction::Outgoing ? Direction::Incoming : Direction::Outgoing;
  return HierarchyShape{HierarchyShape::Driven{entry_name(entry), *d.variable, *s.variable, s.labels,
                                               seg.edge.types[0], std::move(*output), *root, direction}};
}

// Whether the entry answers MATCH (m)-[:type*0..]->(root) row for row: it
// lists only `type` and its edges point up (source below target), so the
// nodes below the root are those the ordinary search reaches from it against
// the arrows, each once.
bool answers_paths(const hier::HierarchyEntry& e, const std::string& type) {
  return e.index && e.spec.edge_types.size() == 1 && e.spec.edge_types[0] == type && !e.spec.edges_point_down;
}

// Whether the root and every node below it carry the measure's label: no
// node lacking it lies under the root (the entry keeps which nodes lack it,
// so the common case, none, costs nothing).
bool all_carry(const hier::HierarchyEntry& e, NodeId root) {
  if (e.unlabelled_count == 0) return true;
  const auto pos = e.index->poset().idx(root);
  // A root the index does not hold gives no proof, so the answer is no.
  if (!pos) return false;
  for (hier::Pos p = 0; p < e.unlabelled.size(); ++p) {
    // Positions index the flags: with unlabelled = {0, 1, 0} only position 1 is tested against the
    // root, and it matters only if it lies below.
    if (e.unlabelled[p] != 0 && e.index->subsumes(p, *pos)) return false;
  }
  return true;
}

// Matches MATCH (m)-[:T*0..]->(root:B {k: 1}) RETURN m, or one rollup over m. It yields a scan of
// the descendants for the bare variable and a stored rollup for a call.
std::optional<HierarchyShape> rollup_or_scan(const Query& q, const graph::GraphStore& store) {
  const query::Pattern& pattern = q.match_clauses[0].pattern;
  if (pattern.paths.size() != 1) return {};
  const PathPattern& path = pattern.paths[0];
  if (path.path_variable || path.path_type != query::PathType::Normal || path.segments.size() != 1) return {};
  const query::PathSegment& seg = path.segments[0];
  // The length must be exactly *0.. because the index answers for the root and everything below
  // it: *1.. would leave out the root and *0..3 would stop at depth three.
  if (!plain_hop(seg.edge) || !seg.edge.length || seg.edge.length->min != std::uint64_t{0} ||
      seg.edge.length->max) {
    return {};
  }
  if (seg.edge.direction == Direction::Both) return {};
  // The root is where the arrow points, whichever way it is written: the end node in
  // (m)-[:T*0..]->(root), the start node in (root)<-[:T*0..]-(m).
  const bool right = seg.edge.direction == Direction::Outgoing;
  const NodePattern& root_node = right ? seg.node : path.start;
  const NodePattern& member = right ? path.start : seg.node;
  if (!member.variable || !member.labels.empty() || has_properties(member)) return {};
  // One name at both ends would ask for paths that return to their start. A root without a
  // variable passes, as an unset name differs from a set one.
  if (root_node.variable == member.variable) return {};
  const std::string& type = seg.edge.types[0];

  const auto& registry = *store.hierarchy_indexes();
  const hier::HierarchyEntryHandle entry = registry.usable_for_edge_type(type);
  if (!entry) return {};
  const auto root = resolve_pinned_node(store, root_node);
  if (!root) return {};
  struct Facts {
    bool fits = false;
    std::string name;
    std::optional<hier::MeasureSpec> measure;
  };
  // Everything needed later is copied out in one read, so the facts agree with each other and
  // nothing refers into the entry afterwards.
  const Facts facts = entry->read([&](const hier::HierarchyEntry& e) {
    Facts f;
    f.fits = answers_paths(e, type) && e.index->poset().idx(*root).has_value();
    f.name = e.spec.name;
    f.measure = e.spec.measure;
    return f;
  });
  if (!facts.fits) return {};

  const query::ReturnItem& item = q.return_clause->items[0];
  const std::string& m = *member.variable;
  if (const std::string* v = as_variable(item.expression)) {
    if (*v != m || item.alias) return {};
    return HierarchyShape{HierarchyShape::DescendantScan{facts.name, m, *root}};
  }
  const auto* call = item.expression.as<Expression::Function>();
  if (!call || call->distinct || call->args.size() != 1) return {};
  const auto op = hier::parse_rollup(call->name);
  if (!op) return {};
  const Expression& arg = call->args[0];
  // A count takes the member itself. The other operations take a property, which must be the one
  // the entry's measure is built on, as no other property has stored values there.
  if (*op == hier::RollupOp::Count) {
    const std::string* counted = as_variable(arg);
    if (!counted || *counted != m) return {};
  } else {
    const auto* prop = arg.as<Expression::Property>();
    if (!prop || prop->variable != m || !facts.measure || prop->property != facts.measure->property) return {};
  }
  // The entry is fetched again by name, so it may come back empty, and whether the rollup is held
  // is asked of the entry that bears the name now.
  const hier::HierarchyEntryHandle named = registry.usable_named(facts.name);
  const bool held = named && named->read([&](const hier::HierarchyEntry& e) {
    if (!e.index || !e.index->has_rollup(*op)) return false;
    // A labelled measure leaves out the nodes without the label, which the
    // ordinary plan reads: every node under the root must carry it.
    if (*op == hier::RollupOp::Count || !e.spec.measure || !e.spec.measure->label) return true;
    return all_carry(e, *root);
  });
  if (!held) return {};
  return HierarchyShape{HierarchyShape::Rollup{facts.name, item.column_name(0), *root, *op}};
}

}  // namespace

std::optional<HierarchyShape> detect(const Query& query, const graph::GraphStore& store) {
  // Tested first, so that a store without hierarchy indexes spends nothing on matching shapes or
  // looking up nodes.
  if (store.hierarchy_indexes()->is_empty()) return std::nullopt;
  if (!common_shape(query)) return std::nullopt;
  if (auto shape = order_test(query, store)) return shape;
  if (auto shape = driven(query, store)) return shape;
  // The path shape has no field for a condition, so a WHERE that neither subsumes() shape took
  // rules it out.
  if (query.where_clause) return std::nullopt;
  return rollup_or_scan(query, store);
}

// Finds the single node that a pattern such as (r:B {k: 1}) can match; both no match and more than
// one give nullopt. It reads the store while the query is being planned, and without an index it
// may walk a whole label.
std::optional<graph::NodeId> resolve_pinned_node(const graph::GraphStore& store, const query::NodePattern& node) {
  using graph::NodeId;
  // One label: a node written with several matches any of them, which the
  // ordinary plan answers.
  if (node.labels.size() != 1 || !node.properties || node.properties->empty()) return std::nullopt;
  if (node.property_exprs && !node.property_exprs->empty()) return std::nullopt;
  const std::string& label = node.labels[0];
  std::optional<std::vector<NodeId>> candidates;
  // The first indexed key supplies the candidates and the search stops there. The remaining keys
  // need no lookup, because consider() compares every property on each candidate.
  for (const auto& [key, value] : *node.properties) {
    if (!planner_store::has_index(store, label, key)) continue;
    candidates = planner_store::indexed_equal_ids(store, label, key, value);
    break;
  }
  // Without an index on any key, every node of the label is a candidate; the
  // label's members are walked in place.
  std::optional<NodeId> found;
  bool ambiguous = false;
  // Returns whether to go on: a node that does not fit gives true, and only a second match gives
  // false. Large labels are thus left as soon as the answer is known to be ambiguous.
  auto consider = [&](NodeId id) {
    const graph::Node* n = store.get_node(id);
    // An id without a stored node is passed over, not treated as a match.
    if (n == nullptr) return true;
    for (const auto& [key, value] : *node.properties) {
      graph::PropertyValue held = store.node_columns().get_property(id.value, key);
      // The column store is asked first and the node's own properties only when it has no value. A
      // property absent from both rules the node out.
      if (held.is_null()) {
        auto own = n->get_property(key);
        if (!own) return true;
        held = std::move(*own);
      }
      if (!(held == value)) return true;
    }
    if (found) {
      ambiguous = true;
      return false;
    }
    found = id;
    return true;
  };
  // An empty list from an index is already an answer and must not fall through to the label walk,
  // hence the test on the optional and not on its size.
  if (candidates) {
    for (NodeId id : *candidates) {
      if (!consider(id)) break;
    }
  } else if (const graph::LabelMembers* members = store.nodes_with_label(label)) {
    for (NodeId id : *members) {
      if (!consider(id)) break;
    }
  }
  if (ambiguous) return std::nullopt;
  return found;
}

}  // namespace tavrisk::executor::hierarchy_detector
