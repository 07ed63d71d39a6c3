// Two rewrites that let a set a WITH collects per group be met by a join.
//
// `WITH k.., collect([DISTINCT] x) AS s MATCH ..(y).. WHERE y IN s ..`, with
// x and y nodes, k nodes or relationships, and s read nowhere else, gives
// the rows `WITH DISTINCT k.., x AS y MATCH ..(y).. WHERE ..` gives: a
// group's row meets each row of the MATCH whose y is one of the group's
// nodes once, and so does the one distinct (k, x) row with x that node.
// Planned so, the MATCH is joined on y instead of testing each of its rows
// against every group's list, and no list is built. No other condition of
// the MATCH may read y: bound before the MATCH, y would meet it before its
// pattern narrows it down, where it may fail on a node the MATCH never binds.
//
// `WITH DISTINCT a.. <MATCH and WHERE clauses> WITH DISTINCT b..` (or
// RETURN DISTINCT), nothing aggregated in the second, or only aggregates
// that see each value once (DISTINCT ones, min, max): the clauses between
// make each row's rows from that row alone, so a repeated row only repeats
// rows that its first copy made before it, which the second projection
// does not tell apart from those; the first DISTINCT changes neither the
// rows nor their order, and is dropped. The WITH may then only pass names
// on and be planned away. Only where the first WITH passes nodes and
// relationships alone (DISTINCT takes 0.0 and -0.0 for one value, which
// later expressions tell apart) and the clauses between hold a node a
// literal or a parameter picks out, where they can start: elsewhere the
// repeated rows would each be walked again.
//
// `WITH k.., collect([DISTINCT] x.p) AS s MATCH .. WHERE e IN s ..` (e a
// variable or a property read), where the next projection does not tell
// repeated rows apart as above: a row of the MATCH meets a group when some
// x of the group has x.p equal to e by the MATCH's IN, which is what
// `WITH DISTINCT k.., x MATCH .. WHERE x.p IN [e]` tests, one row per such x
// where the set gave one per group. The set's value is no longer tested
// against every group's list: with the DISTINCT dropped as above the MATCH
// can start at its own picked-out node and find x by an index on p; only
// where it can (elsewhere each (k, x) row would walk the MATCH again). x is
// renamed apart where a later clause binds its name afresh.
//
// Both need a reading statement without UNWIND, CALL or UNION; the first
// needs the MATCH clauses between the two projections mandatory and each
// name its WITH groups by to be a node or relationship the MATCH clauses
// before it bind, so that grouping and DISTINCT see the same values; the
// second needs no random value, no clock and no subquery among the
// expressions involved, and no hop's trails passed through the first WITH.
#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/parser/builder_util.h"
#include "query/parser/clause_walk.h"
#include "query/parser/expression_walk.h"
#include "query/parser/validation.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

// One WITH of a statement with what stands around it: the MATCH clauses
// between the projection before it and it (`before`), those between it and
// the next projection (`matches`), that stretch's WHERE conditions, and the
// next projection. Pointers into one Query, valid while it is not resized.
struct Stage {
  query::WithClause* with = nullptr;
  std::vector<const query::MatchClause*> before;
  std::vector<const query::MatchClause*> matches;
  std::vector<Expression*> conditions;
  // Nothing but MATCH clauses and WHERE conditions between the WITH and
  // the next projection.
  bool plain = true;
  const query::WithClause* next_with = nullptr;
  const query::ReturnClause* next_return = nullptr;
};

bool eligible(const query::Query& q) {
  if (query_writes(q) || q.call_clause || q.call_subquery || !q.union_queries.empty() || q.unwind_clause ||
      !q.unwind_clauses.empty() || q.foreach_clause) {
    return false;
  }
  return std::none_of(q.with_chain.begin(), q.with_chain.end(),
                      [](const query::WithStage& s) { return s.unwind.has_value(); });
}

template <class Matches>
std::vector<const query::MatchClause*> pointers(const Matches& matches, std::size_t from, std::size_t to) {
  std::vector<const query::MatchClause*> out;
  for (std::size_t i = from; i < to && i < matches.size(); ++i) out.push_back(&matches[i]);
  return out;
}

// The stages of a fixed-form statement (every WITH, in text order).
std::vector<Stage> fixed_stages(query::Query& q) {
  std::vector<Stage> out;
  if (!q.with_clause) return out;
  const std::size_t head = std::min(q.matches_before_with.value_or(q.match_clauses.size()), q.match_clauses.size());
  auto conditions = [](std::optional<query::WhereClause>& where,
                       std::vector<std::pair<std::size_t, Expression>>& wheres) {
    std::vector<Expression*> c;
    if (!wheres.empty()) {
      for (auto& entry : wheres) c.push_back(&entry.second);
    } else if (where) {
      c.push_back(&where->predicate);
    }
    return c;
  };
  for (std::size_t p = 0; p < q.with_chain.size(); ++p) {
    query::WithStage& stage = q.with_chain[p];
    Stage s;
    s.with = &stage.with;
    s.before = p == 0 ? pointers(q.match_clauses, 0, head) : pointers(q.with_chain[p - 1].matches, 0, SIZE_MAX);
    s.matches = pointers(stage.matches, 0, SIZE_MAX);
    s.conditions = conditions(stage.where, stage.wheres);
    s.next_with = p + 1 < q.with_chain.size() ? &q.with_chain[p + 1].with : &*q.with_clause;
    out.push_back(std::move(s));
  }
  Stage last;
  last.with = &*q.with_clause;
  last.before = q.with_chain.empty() ? pointers(q.match_clauses, 0, head) : pointers(q.with_chain.back().matches, 0, SIZE_MAX);
  last.matches = pointers(q.match_clauses, head, SIZE_MAX);
  last.conditions = conditions(q.where_after_with, q.wheres_after_with);
  if (q.return_clause) last.next_return = &*q.return_clause;
  out.push_back(std::move(last));
  return out;
}

std::vector<Stage> pipeline_stages(query::Query& q) {
  std::vector<Stage> out;
  std::vector<const query::MatchClause*> since;
  for (std::size_t i = 0; i < q.clauses.size(); ++i) {
    if (const auto* m = std::get_if<query::MatchClause>(&q.clauses[i])) since.push_back(m);
    auto* with = std::get_if<query::WithClause>(&q.clauses[i]);
    if (with == nullptr) continue;
    Stage s;
    s.with = with;
    s.before = std::exchange(since, {});
    for (std::size_t j = i + 1; j < q.clauses.size(); ++j) {
      query::Clause& c = q.clauses[j];
      if (auto* next = std::get_if<query::WithClause>(&c)) {
        s.next_with = next;
        break;
      }
      if (auto* ret = std::get_if<query::ReturnClause>(&c)) {
        s.next_return = ret;
        break;
      }
      if (auto* m = std::get_if<query::MatchClause>(&c)) {
        s.matches.push_back(m);
      } else if (auto* w = std::get_if<query::WhereClause>(&c)) {
        s.conditions.push_back(&w->predicate);
      } else {
        s.plain = false;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Stage> stages_of(query::Query& q) { return q.pipeline_form ? pipeline_stages(q) : fixed_stages(q); }

// Drops the WHERE conditions a pass emptied (`emptied`: their addresses)
// and, in the fixed form, makes each stretch's WHERE the AND of its
// conditions again.
void tidy(query::Query& q, const std::vector<const Expression*>& emptied) {
  auto gone = [&](const Expression* e) { return std::find(emptied.begin(), emptied.end(), e) != emptied.end(); };
  if (q.pipeline_form) {
    std::erase_if(q.clauses, [&](const query::Clause& c) {
      const auto* w = std::get_if<query::WhereClause>(&c);
      return w != nullptr && gone(&w->predicate);
    });
    return;
  }
  auto settle = [&](std::optional<query::WhereClause>& where, std::vector<std::pair<std::size_t, Expression>>& wheres) {
    if (wheres.empty()) {
      if (where && gone(&where->predicate)) where.reset();
      return;
    }
    std::erase_if(wheres, [&](const auto& entry) { return gone(&entry.second); });
    if (wheres.empty()) {
      where.reset();
      return;
    }
    std::vector<Expression> parts;
    for (const auto& entry : wheres) parts.push_back(entry.second);
    where = query::WhereClause{conjunction(std::move(parts))};
  };
  for (query::WithStage& stage : q.with_chain) settle(stage.where, stage.wheres);
  settle(q.where_after_with, q.wheres_after_with);
}

// The node variables, or node and relationship variables, of the clauses'
// patterns; `mandatory_only` skips OPTIONAL MATCH clauses.
VarSet pattern_entities(const std::vector<const query::MatchClause*>& clauses, bool relationships,
                        bool mandatory_only) {
  VarSet out;
  for (const query::MatchClause* c : clauses) {
    if (mandatory_only && c->optional) continue;
    for (const query::PathPattern& path : c->pattern.paths) {
      if (path.start.variable) out.insert(*path.start.variable);
      for (const query::PathSegment& seg : path.segments) {
        if (seg.node.variable) out.insert(*seg.node.variable);
        if (relationships && seg.edge.variable) out.insert(*seg.edge.variable);
      }
    }
  }
  return out;
}

using query::parser::detail::iequals;

// Whether `e` gives the same value each time it is worked out on the same
// row: no random number, no subquery (not walked into).
bool steady(const Expression& e) {
  if (const auto* f = e.as<Expression::Function>()) {
    const std::string_view name = f->name;
    if (iequals(name, "rand") || iequals(name, "randomUUID") || iequals(name, "timestamp")) return false;
    // The clock, read at each call.
    if (f->args.empty() && (iequals(name, "datetime") || iequals(name, "date") || iequals(name, "time") ||
                            iequals(name, "localtime") || iequals(name, "localdatetime"))) {
      return false;
    }
  }
  if (e.is<Expression::ExistsSubquery>()) return false;
  bool ok = true;
  query::for_each_subexpression(e, [&](const Expression& child, const query::DeclaredNames&) {
    if (ok && !steady(child)) ok = false;
  });
  return ok;
}

bool steady_pattern(const query::Pattern& pattern) {
  bool ok = true;
  (void)query::parser::walk_property_maps(pattern, [&](const query::ExpressionMap& map) -> query::parser::Validated {
    for (const auto& entry : map) ok = ok && steady(entry.second);
    return {};
  });
  return ok;
}

// Whether the statement names `name` anywhere: read, bound, in a pattern.
struct Mentions {
  const std::string& name;
  bool found = false;

  void expr(const Expression& e) {
    // A pattern inside an expression may read the name in its property
    // maps, which the walk of names does not see.
    if (!found && (pattern_in(e) || expression_variables(e).contains(name))) found = true;
  }
  void items(const std::vector<query::ReturnItem>& items) {
    for (const query::ReturnItem& item : items) {
      expr(item.expression);
      if (item.alias == name) found = true;
    }
  }
  void order(const std::optional<query::OrderByClause>& order) {
    if (!order) return;
    for (const query::OrderByItem& key : order->items) expr(key.expression);
  }
  template <class C>
  query::parser::Validated step(const C& c) {
    if constexpr (std::is_same_v<C, query::WhereClause>) {
      expr(c.predicate);
    } else if constexpr (std::is_same_v<C, query::WithClause>) {
      items(c.items);
      if (c.where_clause) expr(c.where_clause->predicate);
      order(c.order_by);
    } else if constexpr (std::is_same_v<C, query::MatchClause>) {
      if (QueryPlanner::clause_variables(c).contains(name)) found = true;
      (void)query::parser::walk_property_maps(c.pattern, [&](const query::ExpressionMap& map) {
        for (const auto& entry : map) expr(entry.second);
        return query::parser::Validated{};
      });
    } else {
      found = true;  // no other kind of clause stands in an eligible statement
    }
    return {};
  }
  query::parser::Validated subquery(const query::Query&) {
    found = true;
    return {};
  }
  query::parser::Validated projection(const query::ReturnClause& r, const std::optional<query::OrderByClause>& o) {
    items(r.items);
    order(o);
    return {};
  }
};

bool mentions(const query::Query& q, const std::string& name) {
  Mentions walk{name};
  (void)query::parser::walk_clauses(q, walk);
  return walk.found;
}

// `y IN s` with both plain variables.
struct Membership {
  std::string member;
  std::string set;
};

std::optional<Membership> membership(const Expression& e) {
  const auto* b = e.as<Expression::Binary>();
  if (b == nullptr || b->op != query::BinaryOp::In) return std::nullopt;
  const auto* y = b->left->as<Expression::Variable>();
  const auto* s = b->right->as<Expression::Variable>();
  if (y == nullptr || s == nullptr) return std::nullopt;
  return Membership{y->name, s->name};
}

std::string item_name(const query::ReturnItem& item) {
  if (item.alias) return *item.alias;
  if (const auto* v = item.expression.as<Expression::Variable>()) return v->name;
  return item.source_text.value_or("");
}

// A stage's WITH that groups by node and relationship variables the
// clauses before it bind and collects one value, with nothing else between
// it and the next projection but mandatory MATCH clauses and conditions:
// where the collect stands, what it collects, and the names it groups by
// (as read, and as passed on).
struct CollectingWith {
  std::size_t at = 0;
  const Expression* collected = nullptr;
  VarSet read;
  VarSet passed;
};

std::optional<CollectingWith> collecting_with(const Stage& s, const VarSet& hops) {
  const query::WithClause& with = *s.with;
  if (with.distinct || with.where_clause || with.order_by || with.skip || with.limit || !s.plain) return std::nullopt;
  if (std::any_of(s.matches.begin(), s.matches.end(), [](const query::MatchClause* m) { return m->optional; })) {
    return std::nullopt;
  }
  const VarSet entities = pattern_entities(s.before, true, false);
  CollectingWith out;
  bool found = false;
  for (std::size_t i = 0; i < with.items.size(); ++i) {
    const query::ReturnItem& item = with.items[i];
    if (query::parser::contains_aggregate(item.expression)) {
      const auto* f = item.expression.as<Expression::Function>();
      if (found || f == nullptr || !query::parser::is_aggregate_call(item.expression) || f->args.size() != 1 ||
          !iequals(f->name, "collect") || !item.alias) {
        return std::nullopt;
      }
      found = true;
      out.at = i;
      out.collected = &f->args.front();
      continue;
    }
    const auto* v = item.expression.as<Expression::Variable>();
    if (v == nullptr || kept_for_trails(item) || !entities.contains(v->name) || hops.contains(v->name)) {
      return std::nullopt;
    }
    out.read.insert(v->name);
    out.passed.insert(item_name(item));
  }
  if (!found) return std::nullopt;
  return out;
}

// The first rewrite on the stage of `q` at `index`; true when it was made.
bool join_one(query::Query& q, std::size_t index) {
  const std::vector<Stage> written = stages_of(q);
  if (index >= written.size()) return false;
  const Stage& s = written[index];
  const query::WithClause& with = *s.with;
  const std::optional<CollectingWith> collecting = collecting_with(s, {});
  if (!collecting) return false;
  const auto* x = collecting->collected->as<Expression::Variable>();
  if (x == nullptr || !pattern_entities(s.before, false, false).contains(x->name)) return false;
  const std::optional<std::size_t> at = collecting->at;
  const VarSet& kept = collecting->passed;
  const std::string set = *with.items[*at].alias;
  const VarSet stage_nodes = pattern_entities(s.matches, false, false);
  // The first `y IN set` over a node of the stage that the WITH does not bind.
  std::optional<std::string> member;
  for (Expression* c : s.conditions) {
    for (const Expression& part : flatten_and_predicates(*c)) {
      const std::optional<Membership> m = membership(part);
      if (m && m->set == set && stage_nodes.contains(m->member) && !kept.contains(m->member) && m->member != set) {
        member = m->member;
        break;
      }
    }
    if (member) break;
  }
  if (!member) return false;
  // Bound by the WITH, the member would meet the stage's other conditions
  // before its pattern narrows it down (labels, relationships), where a
  // condition may fail on a node the MATCH never binds: none may read it.
  for (Expression* c : s.conditions) {
    for (const Expression& part : flatten_and_predicates(*c)) {
      const std::optional<Membership> m = membership(part);
      if (m && m->set == set && m->member == *member) continue;
      if (pattern_in(part) || expression_variables(part).contains(*member)) return false;
    }
  }
  // Every `member IN set` goes; nothing else may read the set.
  query::Query out = q;
  std::vector<Stage> stages = stages_of(out);
  Stage* mine = &stages[index];
  std::vector<const Expression*> emptied;
  for (Expression* c : mine->conditions) {
    std::vector<Expression> rest;
    for (Expression& part : flatten_and_predicates(*c)) {
      const std::optional<Membership> m = membership(part);
      if (!m || m->set != set || m->member != *member) rest.push_back(std::move(part));
    }
    if (rest.empty()) {
      emptied.push_back(c);
    } else {
      *c = conjunction(std::move(rest));
    }
  }
  query::WithClause& rewritten = *mine->with;
  const std::string collected = with.items[*at].expression.as<Expression::Function>()->args.front().as<Expression::Variable>()->name;
  query::ReturnItem& item = rewritten.items[*at];
  item.expression = Expression::variable(collected);
  item.alias = *member;
  item.source_text = *member;
  rewritten.distinct = true;
  if (!pattern_entities(s.before, false, true).contains(collected)) {
    rewritten.where_clause =
        query::WhereClause{Expression::unary(query::UnaryOp::IsNotNull, Expression::variable(*member))};
  }
  tidy(out, emptied);
  if (mentions(out, set)) return false;
  q = std::move(out);
  return true;
}

// The names through which a later clause could read a variable-length
// hop's trails: its relationship variable and the path holding it.
VarSet hop_names(const query::Query& q) {
  VarSet out;
  auto add = [&](const query::MatchClause& c) {
    for (const query::PathPattern& path : c.pattern.paths) {
      for (const query::PathSegment& seg : path.segments) {
        if (!seg.edge.length) continue;
        if (seg.edge.variable) out.insert(*seg.edge.variable);
        if (path.path_variable) out.insert(*path.path_variable);
      }
    }
  };
  if (q.pipeline_form) {
    for (const query::Clause& c : q.clauses) {
      if (const auto* m = std::get_if<query::MatchClause>(&c)) add(*m);
    }
  } else {
    for (const query::MatchClause& m : q.match_clauses) add(m);
    for (const query::WithStage& st : q.with_chain) {
      for (const query::MatchClause& m : st.matches) add(m);
    }
  }
  return out;
}

// Whether repeating a row of the input changes nothing a projection gives:
// it is DISTINCT without aggregates, or every aggregate it computes, in
// its items and its order, sees each value once (DISTINCT, or min and max).
// Grouping sees the same groups either way, and a repeated row only comes
// after its first copy, so what each group takes in arrives in the same
// order too.
bool repeat_blind(const Expression& e) {
  if (const auto* f = e.as<Expression::Function>(); f != nullptr && query::parser::is_aggregate_call(e)) {
    return f->distinct || iequals(f->name, "min") || iequals(f->name, "max");
  }
  bool ok = true;
  query::for_each_subexpression(e, [&](const Expression& child, const query::DeclaredNames&) {
    if (ok && !repeat_blind(child)) ok = false;
  });
  return ok;
}

bool repeats_dropped(const std::vector<query::ReturnItem>& items, bool distinct,
                     const std::optional<query::OrderByClause>& order) {
  const bool aggregated = std::any_of(items.begin(), items.end(), [](const query::ReturnItem& i) {
    return query::parser::contains_aggregate(i.expression);
  });
  if (!aggregated) return distinct;
  const bool keys_blind = !order || std::all_of(order->items.begin(), order->items.end(),
                                                [](const query::OrderByItem& k) { return repeat_blind(k.expression); });
  return keys_blind && std::all_of(items.begin(), items.end(),
                                   [](const query::ReturnItem& i) { return repeat_blind(i.expression); });
}

bool steady_items(const std::vector<query::ReturnItem>& items) {
  return std::all_of(items.begin(), items.end(), [](const query::ReturnItem& i) { return steady(i.expression); });
}

// Whether the stage's MATCH clauses hold a node the WITH does not pass on
// that a literal or a parameter picks out (an inline map, or an equality in
// the stage's conditions): the stage can start there, so the rows the WITH
// no longer de-duplicates are met by a join rather than each walked.
bool selective_start(const Stage& s, const VarSet& passed) {
  VarSet fresh;
  auto node = [&](const query::NodePattern& n) {
    if (n.variable && passed.contains(*n.variable)) return false;
    if ((n.properties && !n.properties->empty()) || (n.property_exprs && !n.property_exprs->empty())) return true;
    if (n.variable) fresh.insert(*n.variable);
    return false;
  };
  for (const query::MatchClause* c : s.matches) {
    for (const query::PathPattern& path : c->pattern.paths) {
      if (node(path.start)) return true;
      for (const query::PathSegment& seg : path.segments) {
        if (node(seg.node)) return true;
      }
    }
  }
  for (const Expression* c : s.conditions) {
    for (const Expression& part : flatten_and_predicates(*c)) {
      const auto* b = part.as<Expression::Binary>();
      if (b == nullptr || b->op != query::BinaryOp::Eq) continue;
      for (const auto& [one, other] : {std::pair{&*b->left, &*b->right}, std::pair{&*b->right, &*b->left}}) {
        const auto* p = one->as<Expression::Property>();
        if (p != nullptr && fresh.contains(p->variable) &&
            (other->is<Expression::Literal>() || other->is<Expression::Parameter>())) {
          return true;
        }
      }
    }
  }
  return false;
}

// Whether the projection after the stage gives the same rows however often
// a row of its input repeats, and works out nothing that changes between
// two calls on one row.
bool next_repeat_blind(const Stage& s, const std::optional<query::OrderByClause>& order) {
  return (s.next_with != nullptr && repeats_dropped(s.next_with->items, s.next_with->distinct, s.next_with->order_by) &&
          steady_items(s.next_with->items)) ||
         (s.next_return != nullptr && repeats_dropped(s.next_return->items, s.next_return->distinct, order) &&
          steady_items(s.next_return->items));
}

// The second rewrite on one stage; true when it was made.
bool drop_one(Stage& s, const VarSet& hops, const std::optional<query::OrderByClause>& order) {
  query::WithClause& with = *s.with;
  if (!with.distinct || with.order_by || with.skip || with.limit || !s.plain) return false;
  // Only nodes and relationships the clauses before bound: DISTINCT takes
  // values for one that later expressions can tell apart (0.0 and -0.0).
  const VarSet entities = pattern_entities(s.before, true, false);
  VarSet passed;
  for (const query::ReturnItem& item : with.items) {
    const auto* v = item.expression.as<Expression::Variable>();
    if (v == nullptr || !entities.contains(v->name)) return false;
    passed.insert(item_name(item));
  }
  if (!selective_start(s, passed)) return false;
  if (!next_repeat_blind(s, order)) return false;
  if (with.where_clause && !steady(with.where_clause->predicate)) return false;
  for (const query::ReturnItem& item : with.items) {
    if (kept_for_trails(item)) return false;
    for (const std::string& v : expression_variables(item.expression)) {
      if (hops.contains(v)) return false;
    }
  }
  if (!std::all_of(s.conditions.begin(), s.conditions.end(), [](const Expression* c) { return steady(*c); })) {
    return false;
  }
  if (!std::all_of(s.matches.begin(), s.matches.end(),
                   [](const query::MatchClause* m) { return steady_pattern(m->pattern); })) {
    return false;
  }
  with.distinct = false;
  return true;
}


// `e IN s`, the set a plain variable and e a variable or a property read
// (neither fails on any value: worked out on rows of the MATCH that meet
// no group, or on none, it raises no error the statement as written would
// not).
std::optional<std::pair<const Expression*, std::string>> value_membership(const Expression& e) {
  const auto* b = e.as<Expression::Binary>();
  if (b == nullptr || b->op != query::BinaryOp::In || !b->left || !b->right) return std::nullopt;
  const auto* s = b->right->as<Expression::Variable>();
  if (s == nullptr || (!b->left->is<Expression::Variable>() && !b->left->is<Expression::Property>())) {
    return std::nullopt;
  }
  return std::pair{&*b->left, s->name};
}

// The clauses from the projection before the stage's WITH to it, and
// their conditions (every copy the statement keeps), with the names of
// `to` renamed.
void rename_before(query::Query& q, std::size_t index, const std::map<std::string, std::string>& to) {
  if (q.pipeline_form) {
    std::size_t start = 0;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < q.clauses.size(); ++i) {
      if (!std::holds_alternative<query::WithClause>(q.clauses[i])) continue;
      if (seen++ < index) {
        start = i + 1;
        continue;
      }
      for (std::size_t j = start; j < i; ++j) {
        if (auto* m = std::get_if<query::MatchClause>(&q.clauses[j])) rename_pattern_variables(m->pattern, to);
        if (auto* w = std::get_if<query::WhereClause>(&q.clauses[j])) rename_variables(w->predicate, to);
      }
      return;
    }
    return;
  }
  auto wheres = [&](std::optional<query::WhereClause>& where, std::vector<std::pair<std::size_t, Expression>>& all) {
    if (where) rename_variables(where->predicate, to);
    for (auto& entry : all) rename_variables(entry.second, to);
  };
  if (index == 0) {
    const std::size_t head = std::min(q.matches_before_with.value_or(q.match_clauses.size()), q.match_clauses.size());
    for (std::size_t j = 0; j < head; ++j) rename_pattern_variables(q.match_clauses[j].pattern, to);
    wheres(q.where_clause, q.leading_wheres);
    return;
  }
  query::WithStage& before = q.with_chain[index - 1];
  for (query::MatchClause& m : before.matches) rename_pattern_variables(m.pattern, to);
  wheres(before.where, before.wheres);
}

// The third rewrite on the stage of `q` at `index`; true when it was made.
bool join_values_one(query::Query& q, std::size_t index, const VarSet& hops) {
  const std::vector<Stage> written = stages_of(q);
  if (index >= written.size()) return false;
  const Stage& s = written[index];
  const query::WithClause& with = *s.with;
  const std::optional<CollectingWith> collecting = collecting_with(s, hops);
  if (!collecting || !next_repeat_blind(s, q.order_by)) return false;
  if (!std::all_of(s.conditions.begin(), s.conditions.end(), [](const Expression* c) { return steady(*c); }) ||
      !std::all_of(s.matches.begin(), s.matches.end(),
                   [](const query::MatchClause* m) { return steady_pattern(m->pattern); })) {
    return false;
  }
  // x is bound by a mandatory clause of the stretch before the WITH, first
  // there: never null, and renamed apart in that stretch alone. A property
  // read: it gives the same value in the WITH and in the MATCH's WHERE,
  // where `=`, `+` and the like follow other rules, and it fails on nothing.
  const auto* read = collecting->collected->as<Expression::Property>();
  if (read == nullptr || !pattern_entities(s.before, false, true).contains(read->variable)) return false;
  const std::string x = read->variable;
  const std::optional<std::size_t> at = collecting->at;
  VarSet keys = collecting->read;
  keys.insert(collecting->passed.begin(), collecting->passed.end());
  if (!at || keys.contains(x)) return false;
  // Each (k, x) row would walk the MATCH again where the group's row
  // walked it once: only where the MATCH can start at a node of its own
  // that a literal or a parameter picks out (and the DISTINCT is then
  // dropped, above).
  if (!selective_start(s, keys)) return false;
  if (index > 0) {
    for (const query::ReturnItem& item : written[index - 1].with->items) {
      if (item_name(item) == x) return false;
    }
  }
  const std::string set = *with.items[*at].alias;
  if (keys.contains(set)) return false;
  // The one condition of the stage reading the set.
  Expression* holder = nullptr;
  for (Expression* c : s.conditions) {
    for (const Expression& part : flatten_and_predicates(*c)) {
      const auto m = value_membership(part);
      if (m && m->second == set && !expression_variables(*m->first).contains(set)) {
        holder = c;
        break;
      }
    }
    if (holder != nullptr) break;
  }
  if (holder == nullptr) return false;

  auto rewrite = [&](const std::string& member) -> std::optional<query::Query> {
    query::Query out = q;
    if (member != x) rename_before(out, index, {{x, member}});
    std::vector<Stage> stages = stages_of(out);
    Stage& mine = stages[index];
    query::ReturnItem& item = mine.with->items[*at];
    Expression value = item.expression.as<Expression::Function>()->args.front();
    if (member != x) rename_variables(value, {{x, member}});
    item.expression = Expression::variable(member);
    item.alias.reset();
    item.source_text = member;
    mine.with->distinct = true;
    // Where the holder sits in the rewritten statement: the same position
    // among the stage's conditions.
    const auto pos = static_cast<std::size_t>(
        std::find(s.conditions.begin(), s.conditions.end(), holder) - s.conditions.begin());
    Expression* target = mine.conditions[pos];
    std::vector<Expression> parts;
    bool done = false;
    for (Expression& part : flatten_and_predicates(*target)) {
      const auto m = done ? std::nullopt : value_membership(part);
      if (m && m->second == set && !expression_variables(*m->first).contains(set)) {
        Expression list{Expression::ListExpr{{*m->first}}};
        parts.push_back(Expression::binary(value, query::BinaryOp::In, std::move(list)));
        done = true;
      } else {
        parts.push_back(std::move(part));
      }
    }
    *target = conjunction(std::move(parts));
    tidy(out, {});
    if (mentions(out, set)) return std::nullopt;
    return out;
  };
  // Renamed apart only where the name is met outside the stretch before
  // the WITH (a later clause binds it afresh).
  const std::string apart = query::made_name_shown_as(x, "__set_member_", index);
  std::optional<query::Query> renamed = rewrite(apart);
  if (!renamed) return false;
  if (!mentions(*renamed, x)) {
    std::optional<query::Query> plain = rewrite(x);
    if (!plain) return false;
    q = std::move(*plain);
    return true;
  }
  q = std::move(*renamed);
  return true;
}


// The names read or bound after the WITH at `index` of a fixed-form
// statement (its own clauses, the stages after it, the RETURN);
// nothing when a pattern inside an expression there could bind a name
// afresh.
std::optional<VarSet> names_after(const query::Query& q, std::size_t index) {
  VarSet out;
  bool patterns = false;
  auto expr = [&](const Expression& e) {
    if (pattern_in(e)) patterns = true;
    QueryPlanner::collect_expression_variables(e, out);
  };
  auto items = [&](const std::vector<query::ReturnItem>& list) {
    for (const query::ReturnItem& item : list) {
      expr(item.expression);
      out.insert(item_name(item));
    }
  };
  auto order = [&](const std::optional<query::OrderByClause>& o) {
    if (!o) return;
    for (const query::OrderByItem& key : o->items) expr(key.expression);
  };
  auto with = [&](const query::WithClause& w) {
    items(w.items);
    if (w.where_clause) expr(w.where_clause->predicate);
    order(w.order_by);
  };
  auto matches = [&](std::span<const query::MatchClause> list) {
    for (const query::MatchClause& m : list) {
      const VarSet names = QueryPlanner::clause_variables(m);
      out.insert(names.begin(), names.end());
      (void)query::parser::walk_property_maps(m.pattern, [&](const query::ExpressionMap& map) {
        for (const auto& entry : map) expr(entry.second);
        return query::parser::Validated{};
      });
    }
  };
  auto wheres = [&](const std::optional<query::WhereClause>& where,
                    const std::vector<std::pair<std::size_t, Expression>>& all) {
    if (where) expr(where->predicate);
    for (const auto& entry : all) expr(entry.second);
  };
  // The WITH's own clauses, then every later stage.
  for (std::size_t p = index; p < q.with_chain.size(); ++p) {
    if (p > index) with(q.with_chain[p].with);
    matches(q.with_chain[p].matches);
    wheres(q.with_chain[p].where, q.with_chain[p].wheres);
  }
  const std::size_t head = std::min(q.matches_before_with.value_or(q.match_clauses.size()), q.match_clauses.size());
  if (index < q.with_chain.size()) {
    with(*q.with_clause);
  }
  // The last WITH's own clauses, after every WITH of the chain.
  if (index <= q.with_chain.size()) {
    matches(std::span(q.match_clauses).subspan(head));
    wheres(q.where_after_with, q.wheres_after_with);
  }
  if (q.return_clause) items(q.return_clause->items);
  order(q.order_by);
  if (patterns) return std::nullopt;
  return out;
}

// One WITH merged into the stretch before it; true when it was.
bool merge_one(query::Query& q, std::size_t index, const VarSet& hops) {
  if (index == 0 || index > q.with_chain.size()) return false;
  const bool last = index == q.with_chain.size();
  const query::WithClause& with = last ? *q.with_clause : q.with_chain[index].with;
  if (!passes_names_on(with) || with.where_clause) return false;
  VarSet passed;
  for (const query::ReturnItem& item : with.items) {
    if (kept_for_trails(item)) return false;
    const std::string& name = item.expression.as<Expression::Variable>()->name;
    if (hops.contains(name)) return false;
    passed.insert(name);
  }
  // Conditions whose place among the clauses is not known stay where they are.
  query::WithStage& before = q.with_chain[index - 1];
  if (before.where && before.wheres.empty()) return false;
  if (last ? (q.where_after_with && q.wheres_after_with.empty())
           : (q.with_chain[index].where && q.with_chain[index].wheres.empty())) {
    return false;
  }
  // What the WITH drops must be read nowhere after it: merged, it stays in
  // the rows, where a later clause would join on it.
  VarSet visible;
  for (const query::ReturnItem& item : before.with.items) visible.insert(item_name(item));
  for (const query::MatchClause& m : before.matches) {
    const VarSet names = QueryPlanner::clause_variables(m);
    visible.insert(names.begin(), names.end());
  }
  const std::optional<VarSet> after = names_after(q, index);
  if (!after) return false;
  for (const std::string& name : visible) {
    if (!passed.contains(name) && after->contains(name)) return false;
  }
  const std::size_t base = before.matches.size();
  auto take = [&](std::vector<query::MatchClause> matches, std::vector<std::pair<std::size_t, Expression>> wheres) {
    for (query::MatchClause& m : matches) before.matches.push_back(std::move(m));
    for (auto& [at, e] : wheres) before.wheres.emplace_back(base + at, std::move(e));
    std::vector<Expression> parts;
    for (const auto& entry : before.wheres) parts.push_back(entry.second);
    if (parts.empty()) {
      before.where.reset();
    } else {
      before.where = query::WhereClause{conjunction(std::move(parts))};
    }
  };
  if (!last) {
    query::WithStage gone = std::move(q.with_chain[index]);
    q.with_chain.erase(q.with_chain.begin() + static_cast<std::ptrdiff_t>(index));
    take(std::move(gone.matches), std::move(gone.wheres));
    return true;
  }
  // The last WITH goes: the one before it becomes the last, its clauses
  // (with the merged ones) those after it.
  const std::size_t head = std::min(q.matches_before_with.value_or(q.match_clauses.size()), q.match_clauses.size());
  std::vector<query::MatchClause> tail(std::make_move_iterator(q.match_clauses.begin() + static_cast<std::ptrdiff_t>(head)),
                                       std::make_move_iterator(q.match_clauses.end()));
  take(std::move(tail), std::move(q.wheres_after_with));
  q.match_clauses.resize(head);
  query::WithStage moved = std::move(q.with_chain.back());
  q.with_chain.pop_back();
  q.with_clause = std::move(moved.with);
  for (query::MatchClause& m : moved.matches) q.match_clauses.push_back(std::move(m));
  q.wheres_after_with = std::move(moved.wheres);
  q.where_after_with = std::move(moved.where);
  return true;
}

}  // namespace

std::optional<query::Query> join_collected_sets(const query::Query& query) {
  if (!eligible(query)) return std::nullopt;
  query::Query out = query;
  bool changed = false;
  const std::size_t count = stages_of(out).size();
  for (std::size_t i = 0; i < count; ++i) changed = join_one(out, i) || changed;
  if (!changed) return std::nullopt;
  return out;
}

std::optional<query::Query> join_collected_values(const query::Query& query) {
  if (!eligible(query)) return std::nullopt;
  query::Query out = query;
  const VarSet hops = hop_names(out);
  bool changed = false;
  const std::size_t count = stages_of(out).size();
  for (std::size_t i = 0; i < count; ++i) changed = join_values_one(out, i, hops) || changed;
  if (!changed) return std::nullopt;
  return out;
}

std::optional<query::Query> merge_pass_through_withs(const query::Query& query) {
  if (!eligible(query) || query.pipeline_form || !query.with_clause || !query.return_clause) return std::nullopt;
  query::Query out = query;
  const VarSet hops = hop_names(out);
  bool changed = false;
  // From the last WITH back, so that the indexes still to be tried stay put.
  for (std::size_t i = out.with_chain.size(); i >= 1; --i) changed = merge_one(out, i, hops) || changed;
  if (!changed) return std::nullopt;
  return out;
}

std::optional<query::Query> drop_repeated_distinct(const query::Query& query) {
  if (!eligible(query)) return std::nullopt;
  query::Query out = query;
  std::vector<Stage> stages = stages_of(out);
  const VarSet hops = hop_names(out);
  bool changed = false;
  for (Stage& s : stages) changed = drop_one(s, hops, out.order_by) || changed;
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace tavrisk::executor
