/*
 * Matches a parsed query against four fixed shapes that count relationships around a node or along
 * a short chain, and copies what each shape needs into a pattern struct. A detector gives up with
 * nullopt at the first part of the query its result has no place for, so a filled result describes
 * the query by itself. The three hop detectors share the helpers that read a single hop and a
 * RETURN of grouping items plus one count; the aggregate-then-expand one rebuilds the first half
 * of its query and hands it to the plain detector. The chain detector reads its path and items
 * itself. No state is kept between calls.
 */
#include "query/parser/made_names.h"
#include "query/executor/planner/adjacency_agg_detector.h"

#include <algorithm>
#include <cctype>

#include "query/executor/planner/aggregate_extraction.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"

namespace tavrisk::executor::adjacency_agg_detector {

using query::Expression;
using query::Query;

namespace {

// A map on a node, in either of its two forms, narrows which nodes match. The detected patterns
// carry labels and WHERE predicates but no map, so callers refuse such a node rather than lose the
// condition.
bool has_inline_properties(const query::NodePattern& node) {
  return node.properties.has_value() || node.property_exprs.has_value();
}

// Ignores case, so COUNT and Count match too. The length is compared first because this form of
// std::equal reads as many characters of the literal as `name` has. The cast to unsigned char
// keeps std::tolower defined for bytes above 127.
bool is_count_name(std::string_view name) {
  return name.size() == 5 && std::equal(name.begin(), name.end(), "count", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Nothing but reading clauses and the RETURN: no write, CALL or UNWIND.
bool only_reads(const Query& q) {
  // WITH parts and the final ORDER BY are not looked at here, so a caller has to judge those for
  // itself.
  return !q.create_clause && !q.call_clause && !q.call_subquery && !q.delete_clause && !q.merge_clause &&
         !q.unwind_clause && q.unwind_clauses.empty() && !q.foreach_clause && q.set_clauses.empty() &&
         q.remove_clauses.empty();
}

// One directed, fixed-length hop of one type without inline properties
// between two distinct named nodes (one name at both ends asks for
// self-loops, which a count of relationships cannot tell apart).
const query::PathPattern* single_hop(const query::MatchClause& clause) {
  // The result points into `clause` and lives only as long as the query does. Path and
  // relationship variables are let through, so a caller for which they matter must test them.
  if (clause.optional || clause.pattern.paths.size() != 1) return nullptr;
  const query::PathPattern& path = clause.pattern.paths[0];
  if (path.path_type != query::PathType::Normal || path.segments.size() != 1) return nullptr;
  const query::EdgePattern& edge = path.segments[0].edge;
  // The patterns built from this hop hold one type and one incoming flag. No type, several types
  // or an undirected hop could not be written into them, and incoming_for relies on Both having
  // been refused here.
  if (edge.length || edge.types.size() != 1 || edge.direction == query::Direction::Both) return nullptr;
  if (edge.properties || edge.property_exprs) return nullptr;
  const auto& s = path.start.variable;
  const auto& t = path.segments[0].node.variable;
  if (!s || !t || *s == *t) return nullptr;
  return &path;
}

// What the RETURN's count asks for. An empty `counted` has to be replaced by the name of one of
// the hop's nodes before it is compared with them; both users of read_items do that first.
struct CountItem {
  std::string counted;  // empty for count(*): the hop's other end
  std::optional<std::string> key;  // count(counted.key)
  std::string alias;
  bool distinct = false;
};

// count(*), count(n) or count(n.key) (not DISTINCT: two nodes may share a
// value); what it counts goes into `c`.
bool read_count(const Expression::Function& f, CountItem& c) {
  if (!is_count_name(f.name)) return false;
  // DISTINCT has no meaning without an argument, so that form is refused.
  if (f.args.empty()) return !f.distinct;
  if (f.args.size() != 1) return false;
  // DISTINCT is accepted for a variable; read_items records it in the item. Whether the name
  // belongs to a node of the hop is left to the caller, which refuses, for instance, a count of
  // the relationship's variable.
  if (const auto* v = f.args[0].as<Expression::Variable>()) {
    c.counted = v->name;
    return true;
  }
  if (const auto* p = f.args[0].as<Expression::Property>(); p != nullptr && !f.distinct) {
    c.counted = p->variable;
    c.key = p->property;
    return true;
  }
  return false;
}

// Whether the count counts the nodes of `counted`: a count of a key every
// node of the pattern holds, or of the nodes themselves.
bool counts_nodes(const CountItem& c, const query::NodePattern& counted, const KeyPresence& present) {
  // count(n.key) skips nulls, so it equals the count of n only if no node there lacks the key.
  // Without a `present` callback nothing vouches for that, and a keyed count is refused.
  return !c.key || (present && present(counted.labels, *c.key));
}

// A RETURN split into its grouping items, in written order, and its single count.
struct Items {
  std::vector<GroupItem> groups;
  CountItem count;
};

// Accepts variables, properties and exactly one count, in any order. A second count fails the
// `!have_count` test and ends in the refusing branch, as does any other expression. A RETURN of
// the count alone is refused too, so callers may read `groups.front()` unchecked.
std::optional<Items> read_items(const std::vector<query::ReturnItem>& items) {
  Items out;
  bool have_count = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Expression& e = items[i].expression;
    if (const auto* v = e.as<Expression::Variable>()) {
      out.groups.push_back(GroupItem{v->name, std::nullopt});
    } else if (const auto* p = e.as<Expression::Property>()) {
      out.groups.push_back(GroupItem{p->variable, p->property});
    } else if (const auto* f = e.as<Expression::Function>(); f != nullptr && !have_count && read_count(*f, out.count)) {
      have_count = true;
      // An unnamed count is named after its place among the items, from zero: in `RETURN a,
      // count(b)` it becomes count_1.
      out.count.alias = items[i].alias ? *items[i].alias : "count_" + std::to_string(i);
      out.count.distinct = f->distinct;
    } else {
      return std::nullopt;
    }
  }
  if (!have_count || out.groups.empty()) return std::nullopt;
  return out;
}

// Whether the hop arrives at the group's node, seen from that node. For (a)-[:T]->(b), grouping by
// a gives true != true, so false; grouping by b gives true != false, so true. An incoming hop
// swaps the two answers.
bool incoming_for(query::Direction direction, bool group_is_start) {
  return (direction == query::Direction::Outgoing) != group_is_start;
}

}  // namespace

// Walks the expression tree and refuses any kind it does not list, even one that names only
// `variable`, so an unfamiliar predicate makes a detector give up instead of misplacing it.
// Constants and parameters name nothing and pass, which means that true does not prove `variable`
// occurs at all.
bool expression_references_only(const Expression& expr, std::string_view variable) {
  if (expr.is<Expression::Literal>() || expr.is<Expression::Parameter>()) return true;
  if (const auto* v = expr.as<Expression::Variable>()) return v->name == variable;
  if (const auto* p = expr.as<Expression::Property>()) return p->variable == variable;
  if (const auto* b = expr.as<Expression::Binary>()) {
    return b->left && b->right && expression_references_only(*b->left, variable) &&
           expression_references_only(*b->right, variable);
  }
  if (const auto* u = expr.as<Expression::Unary>()) return u->expr && expression_references_only(*u->expr, variable);
  if (const auto* f = expr.as<Expression::Function>()) {
    // A call without arguments passes, since all_of over an empty range is true.
    return std::all_of(f->args.begin(), f->args.end(),
                       [&](const Expression& a) { return expression_references_only(a, variable); });
  }
  return false;
}

// Takes `MATCH (a:A)-[:T]->(b) WHERE <on a> RETURN a, count(b)`, with either end as the group. The
// count decides which end is counted, the other becomes the group, and the remaining checks are
// made against those roles. All kept values are copied, so the result does not depend on `q`
// staying alive.
std::optional<AdjacencyAggPattern> detect(const Query& q, const KeyPresence& present) {
  if (q.match_clauses.size() != 1 || q.matches_before_with || q.with_clause || q.where_after_with ||
      !q.with_chain.empty() || !only_reads(q)) {
    return std::nullopt;
  }
  const query::PathPattern* path = single_hop(q.match_clauses[0]);
  if (path == nullptr || !q.return_clause || q.return_clause->distinct) return std::nullopt;
  auto items = read_items(q.return_clause->items);
  if (!items) return std::nullopt;
  const query::NodePattern& start = path->start;
  const query::NodePattern& end = path->segments[0].node;
  const query::NodePattern* group = nullptr;
  const query::NodePattern* counted = nullptr;
  // With no name in the count, the first grouping item picks the group and the opposite end is
  // counted: `RETURN a.x, count(*)` over (a)-[:T]->(b) counts b. Looking at the first item is
  // enough, because the loop further down demands the same variable of the others.
  if (items->count.counted.empty()) {
    // count(*): every row is one relationship from the group's node.
    const std::string& g = items->groups.front().variable;
    if (g != *start.variable && g != *end.variable) return std::nullopt;
    items->count.counted = g == *start.variable ? *end.variable : *start.variable;
  }
  if (items->count.counted == *start.variable) {
    group = &end;
    counted = &start;
  } else if (items->count.counted == *end.variable) {
    group = &start;
    counted = &end;
  } else {
    return std::nullopt;
  }
  AdjacencyAggPattern out;
  out.group_variable = *group->variable;
  // Grouping by anything on the counted end would split a group's count, so one such item rules
  // the pattern out.
  for (const GroupItem& g : items->groups) {
    if (g.variable != out.group_variable) return std::nullopt;
  }
  // The group needs exactly one label, while the counted end may have none; the result has a
  // single field for each.
  if (group->labels.size() != 1 || counted->labels.size() > 1) return std::nullopt;
  if (has_inline_properties(*group) || has_inline_properties(*counted)) return std::nullopt;
  if (!counts_nodes(items->count, *counted, present)) return std::nullopt;
  if (q.where_clause) {
    // The filter is recorded for the group's node alone. A predicate that also reads the counted
    // node or the relationship would change which relationships count, and cannot be kept there.
    if (!expression_references_only(q.where_clause->predicate, out.group_variable)) return std::nullopt;
    out.filter = q.where_clause->predicate;
  }
  out.group_label = group->labels[0];
  out.counted_variable = *counted->variable;
  if (!counted->labels.empty()) out.counted_label = counted->labels[0];
  out.edge_type = path->segments[0].edge.types[0];
  // The alias and grouping items are moved out of `items`, so this has to follow the checks that
  // read them. The `distinct` flag read below is a plain bool and unaffected.
  out.count_alias = std::move(items->count.alias);
  out.group_items = std::move(items->groups);
  out.incoming = incoming_for(path->segments[0].edge.direction, group == &start);
  out.distinct = items->count.distinct;
  return out;
}

// Takes `MATCH (a:L) WHERE <on a> WITH a SKIP s LIMIT n MATCH (a)-[:T]->(b) RETURN a, count(b)`: a
// labelled scan, cut down by the WITH, then the same count per node as in detect. The group is
// known from the scan, so the second MATCH only has to have that node at one of its ends.
std::optional<BoundAdjacencyAggPattern> detect_with_binding(const Query& q, const KeyPresence& present) {
  if (!q.with_clause || q.matches_before_with != std::optional<std::size_t>(1) || q.match_clauses.size() != 2 ||
      !q.with_chain.empty() || q.where_after_with || !only_reads(q)) {
    return std::nullopt;
  }
  const query::MatchClause& first = q.match_clauses[0];
  if (first.optional || q.match_clauses[1].optional || first.pattern.paths.size() != 1) return std::nullopt;
  const query::PathPattern& scan = first.pattern.paths[0];
  // The first MATCH must be one bare node with a name and one label; a hop there would multiply
  // the rows that SKIP and LIMIT cut.
  if (!scan.segments.empty() || !scan.start.variable || scan.start.labels.size() != 1 ||
      has_inline_properties(scan.start) || scan.path_variable) {
    return std::nullopt;
  }
  const std::string& a = *scan.start.variable;
  const std::string& label = scan.start.labels[0];
  const query::WithClause& with = *q.with_clause;
  // Only SKIP and LIMIT have a place in the result, so a WITH that also sorts, filters, removes
  // duplicates or passes a second column is refused.
  if (with.distinct || with.where_clause || with.order_by || with.items.size() != 1) return std::nullopt;
  const auto* item = with.items[0].expression.as<Expression::Variable>();
  // The second MATCH and the RETURN find the node by name, so the WITH may not rename it.
  if (item == nullptr || item->name != a || (with.items[0].alias && *with.items[0].alias != a)) return std::nullopt;
  BoundAdjacencyAggPattern out;
  out.skip = with.skip;
  out.limit = with.limit;
  // This predicate goes into `start_filter`, for the scan, and the inner aggregation's own
  // `filter` stays unset.
  if (q.where_clause) {
    if (!expression_references_only(q.where_clause->predicate, a)) return std::nullopt;
    out.start_filter = q.where_clause->predicate;
  }
  const query::PathPattern* path = single_hop(q.match_clauses[1]);
  if (path == nullptr) return std::nullopt;
  const query::NodePattern& start = path->start;
  const query::NodePattern& end = path->segments[0].node;
  const bool group_is_start = *start.variable == a;
  if (!group_is_start && *end.variable != a) return std::nullopt;
  const query::NodePattern& group = group_is_start ? start : end;
  const query::NodePattern& counted = group_is_start ? end : start;
  if (has_inline_properties(group) || has_inline_properties(counted)) return std::nullopt;
  // The second MATCH may leave the label out or repeat the scan's. A different one would be a
  // further condition on the node, which the result cannot express.
  if (!(group.labels.empty() || (group.labels.size() == 1 && group.labels[0] == label))) return std::nullopt;
  if (counted.labels.size() > 1) return std::nullopt;
  if (!q.return_clause || q.return_clause->distinct) return std::nullopt;
  auto items = read_items(q.return_clause->items);
  // For count(*) the counted end is simply the one that is not `a`; once it is filled in, count(*)
  // and count(b) go through the same test.
  if (items && items->count.counted.empty()) items->count.counted = *counted.variable;
  if (!items || items->count.counted != *counted.variable) return std::nullopt;
  if (!counts_nodes(items->count, counted, present)) return std::nullopt;
  for (const GroupItem& g : items->groups) {
    if (g.variable != a) return std::nullopt;
  }
  AdjacencyAggPattern& agg = out.aggregation;
  agg.group_variable = a;
  agg.group_label = label;
  agg.counted_variable = *counted.variable;
  if (!counted.labels.empty()) agg.counted_label = counted.labels[0];
  agg.edge_type = path->segments[0].edge.types[0];
  agg.count_alias = std::move(items->count.alias);
  agg.group_items = std::move(items->groups);
  agg.incoming = incoming_for(path->segments[0].edge.direction, group_is_start);
  agg.distinct = items->count.distinct;
  return out;
}

// Takes a counting MATCH whose WITH passes on the node and its count, then one more hop from that
// node, as in `MATCH (a:A)-[:T]->(b) WITH a, count(b) AS c ORDER BY c LIMIT 10 MATCH (a)-[:U]->(x)
// RETURN a, c, x`. A second WITH that only hands on both columns may stand between the two. A
// WHERE on the first MATCH is refused, so the aggregation returned here never has a filter.
std::optional<AggregateThenExpandPattern> detect_aggregate_then_expand(const Query& q, const KeyPresence& present) {
  if (!q.with_clause || q.matches_before_with != std::optional<std::size_t>(1) || q.match_clauses.size() != 2 ||
      q.where_after_with || !only_reads(q) || q.where_clause) {
    return std::nullopt;
  }
  const query::WithClause* aggregating = nullptr;
  const query::WithClause* pass = nullptr;
  // With one WITH, that clause aggregates. With two, the chain's stage aggregates and
  // `with_clause` is the pass-through after it; `pass` stays null in the first case, and the code
  // below tells the cases apart by that.
  if (q.with_chain.empty()) {
    aggregating = &*q.with_clause;
  } else if (q.with_chain.size() == 1) {
    const query::WithStage& stage = q.with_chain[0];
    if (stage.unwind || !stage.matches.empty() || stage.where) return std::nullopt;
    aggregating = &stage.with;
    pass = &*q.with_clause;
    if (pass->distinct) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (aggregating->distinct) return std::nullopt;
  // The first MATCH with the aggregating WITH's items as its RETURN.
  Query formed;
  // detect applies all its rules to this stand-alone query and copies what it keeps, so the result
  // outlives `formed`.
  formed.match_clauses.push_back(q.match_clauses[0]);
  formed.return_clause = query::ReturnClause{aggregating->items, false};
  auto aggregation = detect(formed, present);
  if (!aggregation) return std::nullopt;
  // Both names refer into `aggregation`, and the lambda and checks below use them, so it may be
  // moved from only at the very end.
  const std::string& group = aggregation->group_variable;
  const std::string& alias = aggregation->count_alias;
  // The WITH passes on the group node itself (a renamed node would leave
  // the later MATCH's name unbound), and may pass properties of it beside
  // it under names of their own.
  AggregateThenExpandPattern out;
  // detect has already ensured that a plain variable among the items is the group node, so seeing
  // one shows that the node itself is passed on. The count item is neither a variable nor a
  // property and falls through both tests.
  bool node_passed = false;
  for (const query::ReturnItem& item : aggregating->items) {
    const auto* v = item.expression.as<Expression::Variable>();
    if (v != nullptr && item.alias && *item.alias != v->name) return std::nullopt;
    node_passed = node_passed || v != nullptr;
    if (const auto* p = item.expression.as<Expression::Property>()) {
      // A carried property needs its own name, different from the node's and the count's, or a
      // later reference to that name would be ambiguous.
      if (!item.alias || *item.alias == group || *item.alias == alias) return std::nullopt;
      out.carried.emplace_back(p->property, *item.alias);
    }
  }
  // Carried properties and a pass-through WITH exclude each other, since the pass-through accepts
  // just the node and the count.
  if (!node_passed || (!out.carried.empty() && pass != nullptr)) return std::nullopt;
  auto carried_name = [&](const std::string& name) {
    return std::any_of(out.carried.begin(), out.carried.end(), [&](const auto& c) { return c.second == name; });
  };
  if (aggregating->where_clause) {
    // Runs on finished groups, so it may read the count alone, as in `WHERE c > 3`.
    if (!expression_references_only(aggregating->where_clause->predicate, alias)) return std::nullopt;
    out.post_filter = aggregating->where_clause->predicate;
  }
  const query::WithClause* paging = aggregating;
  if (pass != nullptr) {
    // Two items, each the node or the count under its own name, and not the same one twice:
    // together these tests leave exactly one of each, in either order. The loop has shown both to
    // be variables, which is why the pointers below are used without a null test.
    if (pass->items.size() != 2 || pass->where_clause) return std::nullopt;
    for (const query::ReturnItem& item : pass->items) {
      const auto* v = item.expression.as<Expression::Variable>();
      if (v == nullptr || (v->name != group && v->name != alias) || (item.alias && *item.alias != v->name)) {
        return std::nullopt;
      }
    }
    const auto* first_var = pass->items[0].expression.as<Expression::Variable>();
    const auto* second_var = pass->items[1].expression.as<Expression::Variable>();
    if (first_var->name == second_var->name) return std::nullopt;
    // The result has one slot each for order, skip and limit, so a clause given by both WITHs
    // cannot be represented.
    if ((aggregating->order_by && pass->order_by) || (aggregating->skip && pass->skip) ||
        (aggregating->limit && pass->limit)) {
      return std::nullopt;
    }
    if (pass->order_by) paging = pass;
  }
  const query::WithClause* order_from = paging;
  if (order_from->order_by) {
    // Keys over the WITH's own columns only (a key naming an aggregate
    // would need rewriting to its column).
    for (const query::OrderByItem& item : order_from->order_by->items) {
      if (holds_aggregate(item.expression)) return std::nullopt;
      VarSet vars;
      QueryPlanner::collect_expression_variables(item.expression, vars);
      for (const std::string& v : vars) {
        if (v != group && v != alias && !carried_name(v)) return std::nullopt;
      }
    }
    out.order = order_from->order_by->items;
  }
  out.skip = aggregating->skip ? aggregating->skip : (pass ? pass->skip : std::nullopt);
  out.limit = aggregating->limit ? aggregating->limit : (pass ? pass->limit : std::nullopt);
  const query::PathPattern* path = single_hop(q.match_clauses[1]);
  if (path == nullptr) return std::nullopt;
  const query::NodePattern& start = path->start;
  const query::NodePattern& end = path->segments[0].node;
  const bool group_is_start = *start.variable == group;
  if (!group_is_start && *end.variable != group) return std::nullopt;
  const query::NodePattern& group_node = group_is_start ? start : end;
  const query::NodePattern& expand_node = group_is_start ? end : start;
  if (has_inline_properties(group_node) || has_inline_properties(expand_node)) return std::nullopt;
  // As with a bound scan, the group node may repeat its own label in the second MATCH but not add
  // another.
  if (!(group_node.labels.empty() || (group_node.labels.size() == 1 && group_node.labels[0] == aggregation->group_label))) {
    return std::nullopt;
  }
  // A name already on the row would make the second MATCH compare with that value instead of
  // binding a new node. The group's name needs no test here, because single_hop demands different
  // names at the two ends.
  if (expand_node.labels.size() > 1 || *expand_node.variable == alias || carried_name(*expand_node.variable)) {
    return std::nullopt;
  }
  const auto& edge_var = path->segments[0].edge.variable;
  if (edge_var && (*edge_var == alias || *edge_var == group || carried_name(*edge_var))) return std::nullopt;
  if (path->path_variable) return std::nullopt;
  // The final RETURN reads rows one by one; an aggregating one is planned the general way.
  if (!q.return_clause || q.return_clause->distinct) return std::nullopt;
  for (const query::ReturnItem& item : q.return_clause->items) {
    if (holds_aggregate(item.expression)) return std::nullopt;
  }
  out.expand_variable = *expand_node.variable;
  if (!expand_node.labels.empty()) out.expand_label = expand_node.labels[0];
  out.expand_edge_type = path->segments[0].edge.types[0];
  out.expand_edge_variable = edge_var;
  out.incoming = incoming_for(path->segments[0].edge.direction, group_is_start);
  // Must stay the last use of `aggregation`, as `group` and `alias` refer into it.
  out.aggregation = std::move(*aggregation);
  return out;
}

namespace {

// Keys of which no two find one node under the MATCH's equality: distinct
// integers (a value equal to two of them would make them equal), distinct
// texts other than 'true' and 'false' (which the equality takes for the
// Booleans), nulls (which find nothing).
bool distinct_keys(const graph::PropertyValue& list) {
  // Anything but a list fails, and one item of another kind, such as a float, refuses the whole
  // list, because it might equal an integer in it. So [1, 2, null] passes, while [1, 1] and [1,
  // 2.5] do not. An empty list passes. The text views borrow from `list` and end with the call.
  if (!list.is(graph::PropertyKind::Array)) return false;
  std::vector<std::int64_t> ints;
  std::vector<std::string_view> texts;
  for (const graph::PropertyValue& item : list.as_array()) {
    if (item.is(graph::PropertyKind::Null)) continue;
    if (item.is(graph::PropertyKind::Integer)) {
      ints.push_back(item.as_integer());
    } else if (item.is(graph::PropertyKind::String) && plain_equality_agrees(item)) {
      texts.push_back(item.as_string());
    } else {
      return false;
    }
  }
  // Sorting puts equal keys side by side, so comparing neighbours finds every duplicate.
  std::sort(ints.begin(), ints.end());
  std::sort(texts.begin(), texts.end());
  return std::adjacent_find(ints.begin(), ints.end()) == ints.end() &&
         std::adjacent_find(texts.begin(), texts.end()) == texts.end();
}

// `x.p = v` or `v = x.p`: x.p, else nullptr.
const Expression::Property* keyed_by(const Expression& e, const std::string& v) {
  // Both orders of the equality are tried. The test that the property is not one of `v` itself
  // rejects `v.p = v`, which ties the key to no node. The result points into `e`.
  const auto* b = e.as<Expression::Binary>();
  if (b == nullptr || b->op != query::BinaryOp::Eq || !b->left || !b->right) return nullptr;
  for (const auto& [side, other] : {std::pair{&*b->left, &*b->right}, std::pair{&*b->right, &*b->left}}) {
    const auto* p = side->as<Expression::Property>();
    const auto* name = other->as<Expression::Variable>();
    if (p != nullptr && name != nullptr && name->name == v && p->variable != v) return p;
  }
  return nullptr;
}

}  // namespace

// Takes one path of two to four hops, with a count and optionally grouping by one of its nodes.
// Nodes become `positions` and relationships `hops`, hop i joining positions i and i + 1, so three
// hops give four positions; the group and the unwound keys are held as indexes into `positions`.
// Unlike the single-hop shapes, a hop here may be undirected or have any number of types, and a
// count without grouping is accepted.
std::optional<ChainCountPattern> detect_chain_count(const Query& q, const KeyPresence& present) {
  if (q.match_clauses.size() != 1 || q.matches_before_with || q.with_clause || q.where_after_with ||
      !q.with_chain.empty() || !q.return_clause || q.return_clause->distinct) {
    return std::nullopt;
  }
  // Nothing but the MATCH and RETURN, or keys unwound before the MATCH.
  std::optional<query::UnwindClause> unwound;
  // An UNWIND is accepted only ahead of the MATCH and over a literal list, whose keys can be
  // checked here; a repeated key would find its node again and count its chains twice. An UNWIND
  // placed elsewhere reaches the other branch, where only_reads refuses it.
  if (q.unwind_clause && q.unwind_first && !q.unwind_after_matches) {
    const auto* list = q.unwind_clause->expression.as<Expression::Literal>();
    if (list == nullptr || !distinct_keys(list->value)) return std::nullopt;
    // Drops the accepted UNWIND from a copy, so that only_reads can judge the rest of the query
    // unchanged.
    Query rest = q;
    unwound = std::move(rest.unwind_clause);
    rest.unwind_clause.reset();
    if (!only_reads(rest)) return std::nullopt;
  } else if (!only_reads(q)) {
    return std::nullopt;
  }
  const query::MatchClause& clause = q.match_clauses[0];
  if (clause.optional || clause.pattern.paths.size() != 1) return std::nullopt;
  const query::PathPattern& path = clause.pattern.paths[0];
  if (path.path_type != query::PathType::Normal || path.path_variable) return std::nullopt;
  if (path.segments.size() < 2 || path.segments.size() > 4) return std::nullopt;

  ChainCountPattern out;
  std::vector<std::string> names;  // every name the pattern binds, once each
  // Returns false for a name seen before: a repeated name demands that two places of the chain be
  // equal, which separate positions cannot express. A part without a name passes and is not
  // recorded.
  auto add_name = [&](const std::optional<std::string>& name) {
    if (!name) return true;
    if (std::find(names.begin(), names.end(), *name) != names.end()) return false;
    names.push_back(*name);
    return true;
  };
  auto add_node = [&](const query::NodePattern& node) {
    if (has_inline_properties(node) || !add_name(node.variable)) return false;
    const std::size_t i = out.positions.size();
    // An unnamed node gets a made name from its index so that each position has one. It stays out
    // of `names`, which is how `named` tells written names from made ones.
    out.positions.push_back({node.variable ? *node.variable : query::made_name("_anon_", i), node.labels, {}});
    return true;
  };
  if (!add_node(path.start)) return std::nullopt;
  for (const query::PathSegment& seg : path.segments) {
    const query::EdgePattern& edge = seg.edge;
    if (edge.length || edge.properties || edge.property_exprs || !add_name(edge.variable)) return std::nullopt;
    out.hops.push_back({edge.types, edge.direction});
    if (!add_node(seg.node)) return std::nullopt;
  }
  // Finds nodes only. A relationship's name is in `names` but has no position, so it can be
  // counted but not grouped by or filtered on.
  auto position_of = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < out.positions.size(); ++i) {
      if (out.positions[i].variable == name) return i;
    }
    return std::nullopt;
  };
  auto named = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };

  // count(*) or count of a name the pattern binds (never null), else a
  // grouping item over one node.
  const auto& items = q.return_clause->items;
  bool have_count = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Expression& e = items[i].expression;
    std::optional<std::string> grouped;
    if (const auto* v = e.as<Expression::Variable>()) {
      out.group_items.push_back(GroupItem{v->name, std::nullopt});
      grouped = v->name;
    } else if (const auto* p = e.as<Expression::Property>()) {
      out.group_items.push_back(GroupItem{p->variable, p->property});
      grouped = p->variable;
    } else if (const auto* f = e.as<Expression::Function>(); f != nullptr && is_count_name(f->name) && !f->distinct) {
      // A key every node of its position holds counts as the node.
      const auto* key = f->args.size() == 1 ? f->args[0].as<Expression::Property>() : nullptr;
      const auto key_at = key ? position_of(key->variable) : std::nullopt;
      // The same rule as counts_nodes, for a node anywhere in the chain: the key must be known to
      // be present on the nodes of that position.
      const bool counts_key = key_at && named(key->variable) && present &&
                              present(out.positions[*key_at].labels, key->property);
      if (!(f->args.empty() || counts_key ||
            (f->args.size() == 1 && f->args[0].is<Expression::Variable>() &&
             named(f->args[0].as<Expression::Variable>()->name)))) {
        return std::nullopt;
      }
      if (!have_count) out.count_alias = items[i].alias ? *items[i].alias : "count_" + std::to_string(i);
      have_count = true;
      continue;
    } else {
      return std::nullopt;
    }
    const auto at = position_of(*grouped);
    // Several grouping items are fine if they read one node: `a.x, a.y` passes, `a, c` does not.
    if (!at || (out.group_position && *out.group_position != *at)) return std::nullopt;
    out.group_position = at;
  }
  if (!have_count) return std::nullopt;
  if (out.group_position && out.positions[*out.group_position].variable == out.count_alias) return std::nullopt;

  // The key variable must be a name of its own; shared with the pattern or the count, it could not
  // be told apart in the checks that follow.
  if (unwound && (named(unwound->variable) || out.count_alias == unwound->variable)) return std::nullopt;
  if (unwound && q.order_by) {
    for (const query::OrderByItem& key : q.order_by->items) {
      // The key is not among the returned columns, since a grouping item must be a node of the
      // pattern, so no key value is left to sort the counted rows by.
      if (expression_variables(key.expression).contains(unwound->variable)) return std::nullopt;
    }
  }
  if (q.where_clause) {
    // The WHERE is taken apart at its ANDs. Each part must either tie the unwound key to a node or
    // concern a single node, whose position then holds it as a filter.
    for (Expression& conjunct : flatten_and_predicates(q.where_clause->predicate)) {
      VarSet vars;
      QueryPlanner::collect_expression_variables(conjunct, vars);
      if (unwound && vars.contains(unwound->variable)) {
        const Expression::Property* keyed = keyed_by(conjunct, unwound->variable);
        const auto at = keyed ? position_of(keyed->variable) : std::nullopt;
        // Exactly one part may use the key, as `x.p = v`; its two names are the node and the key.
        // A second such part finds `keys` already set and is refused.
        if (!at || out.keys || vars.size() != 2) return std::nullopt;
        out.keys = ChainCountPattern::Keys{*at, keyed->property, unwound->expression, unwound->variable};
        continue;
      }
      // Refuses a part that compares two nodes, and also one that names nothing, since there is no
      // position to attach it to.
      if (vars.size() != 1) return std::nullopt;
      const auto at = position_of(*vars.begin());
      if (!at || !expression_references_only(conjunct, *vars.begin())) return std::nullopt;
      out.positions[*at].filters.push_back(std::move(conjunct));
    }
  }

  // The walk counts the last hop from each path's last-but-one node, so a
  // grouping node in last place needs the chain turned round.
  if (out.group_position && *out.group_position == out.hops.size()) {
    // With n hops, position i moves to n - i and each directed hop flips. For (a)-->(b)-->(c)
    // grouped by c, the positions become c, b, a, both hops turn incoming, and a key on a moves
    // from 0 to 2. Undirected hops read the same from both ends.
    std::reverse(out.positions.begin(), out.positions.end());
    std::reverse(out.hops.begin(), out.hops.end());
    if (out.keys) out.keys->position = out.hops.size() - out.keys->position;
    for (ChainCountPattern::Hop& hop : out.hops) {
      if (hop.direction == query::Direction::Outgoing) hop.direction = query::Direction::Incoming;
      else if (hop.direction == query::Direction::Incoming) hop.direction = query::Direction::Outgoing;
    }
    out.group_position = 0;
  }
  // Without a part tying the key to a node, each key would merely repeat every chain, multiplying
  // the count by the list's length; the result has no way to say so.
  if (unwound && !out.keys) return std::nullopt;
  return out;
}

}  // namespace tavrisk::executor::adjacency_agg_detector
