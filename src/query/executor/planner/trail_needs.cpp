#include "query/executor/planner/trail_needs.h"

#include <algorithm>
#include <map>
#include <span>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/parser/clause_walk.h"
#include "query/parser/expression_walk.h"
#include "query/parser/made_names.h"
#include "query/parser/strict_condition.h"

namespace tavrisk::executor {

using query::Expression;

std::string made_trail_name(MadeTrailName kind, std::size_t n) {
  switch (kind) {
    // Plan texts show a made end as an anonymous node and a made
    // relationship as an unnamed one.
    case MadeTrailName::Node: return query::made_name_shown_as("_anon_" + std::to_string(n), "__trail_node_", n);
    case MadeTrailName::Relationship: return query::made_name_shown_as("", "__trail_rel_", n);
    case MadeTrailName::Kept: return query::made_name("__trail_keep_", n);
    case MadeTrailName::Fresh: return query::made_name("__trail_fresh_", n);
  }
  return {};
}

void rename_pattern_variables(query::Pattern& p, const std::map<std::string, std::string>& to) {
  auto name = [&](std::optional<std::string>& n) {
    if (!n) return;
    if (auto it = to.find(*n); it != to.end()) *n = it->second;
  };
  auto map = [&](std::optional<query::ExpressionMap>& m) {
    if (!m) return;
    for (auto& entry : *m) rename_variables(entry.second, to);
  };
  for (query::PathPattern& path : p.paths) {
    name(path.path_variable);
    name(path.start.variable);
    map(path.start.property_exprs);
    for (query::PathSegment& seg : path.segments) {
      name(seg.edge.variable);
      map(seg.edge.property_exprs);
      name(seg.node.variable);
      map(seg.node.property_exprs);
    }
  }
}

void rename_variables(Expression& e, const std::map<std::string, std::string>& to) {
  auto name = [&](std::string& n) {
    if (auto it = to.find(n); it != to.end()) n = it->second;
  };
  auto box = [&](auto& b) {
    if (b) rename_variables(*b, to);
  };
  if (auto* v = e.as<Expression::Variable>()) {
    name(v->name);
  } else if (auto* p = e.as<Expression::Property>()) {
    name(p->variable);
  } else if (auto* pv = e.as<Expression::PathVariable>()) {
    name(pv->name);
  } else if (auto* x = e.as<Expression::ExistsSubquery>()) {
    rename_pattern_variables(x->pattern, to);
    if (x->where_clause) rename_variables(x->where_clause->predicate, to);
  } else if (auto* pc = e.as<Expression::PatternComprehension>()) {
    rename_pattern_variables(pc->pattern, to);
    box(pc->filter);
    box(pc->projection);
  } else {
    if (auto* lc = e.as<Expression::ListComprehension>()) name(lc->variable);
    if (auto* pf = e.as<Expression::PredicateFunction>()) name(pf->variable);
    if (auto* r = e.as<Expression::Reduce>()) {
      name(r->accumulator);
      name(r->variable);
    }
    query::for_each_subexpression(e, [&](Expression& child, const query::DeclaredNames&) { rename_variables(child, to); });
  }
}

namespace {

// The names the patterns of an expression (EXISTS, pattern comprehensions,
// pattern predicates) bind, at any depth.
void pattern_names(const Expression& e, VarSet& out) {
  auto pattern = [&](const query::Pattern& p) {
    query::DeclaredNames names;
    query::append_pattern_names(p, names);
    for (std::string_view n : names) out.emplace(n);
  };
  if (const auto* x = e.as<Expression::ExistsSubquery>()) {
    pattern(x->pattern);
    if (x->where_clause) pattern_names(x->where_clause->predicate, out);
    return;
  }
  if (const auto* pc = e.as<Expression::PatternComprehension>()) pattern(pc->pattern);
  query::for_each_subexpression(e, [&](const Expression& child, const query::DeclaredNames&) { pattern_names(child, out); });
}

// The statement in text order: the names in scope after each clause, the
// trails still open and the names they are read by.
struct NeedWalk {
  // Each WHERE where it was written, with the names bound before it.
  static constexpr bool kWheresInPlace = true;
  std::vector<TrailNeed>& out;
  // Every name the statement binds somewhere.
  const VarSet& statement;
  VarSet scope;
  // The names in scope that read open trails (hop lists, named paths).
  VarSet open;
  // What the hops of each open trail's clause walk (a check searches them
  // all again), and the open trails a write since their clause may have
  // changed.
  struct Walked {
    std::vector<std::string> types;  // none: every type
    bool keyed = false;              // a relationship map tests properties
    std::set<std::string, std::less<>> keys;  // the properties those maps test
  };
  std::map<std::string, Walked, std::less<>> walked;
  VarSet written;
  // The names in scope known to hold nodes (bound at a pattern's node and
  // passed on as they are): a property written on one is no relationship's.
  VarSet nodes;
  // The other conjuncts of a WHERE that holds a need, whose patterns bind
  // names afresh: renamed apart with the needs (bind_fresh_names), so that
  // no planning step takes one for a name of the rows and plans the WHERE
  // other than it plans the need beside it. Not kept when null.
  std::vector<std::pair<query::Expression, VarSet>>* companions = nullptr;

  void bind(const std::optional<std::string>& name) {
    if (!name) return;
    // A name bound anew (an UNWIND, a CALL's column) no longer reads a trail.
    open.erase(*name);
    written.erase(*name);
    nodes.erase(*name);
    scope.insert(*name);
  }

  // Notes the open trails whose relationships a write may change: `adds`
  // relationships of those types (none: deletes any), `sets` properties.
  // The properties a write sets or removes on what may be a relationship:
  // those named, or any (a map written whole, a procedure).
  struct Keys {
    bool any = false;
    std::set<std::string, std::less<>> named;
    bool empty() const { return !any && named.empty(); }
    void add(const Keys& other) {
      any = any || other.any;
      named.insert(other.named.begin(), other.named.end());
    }
  };
  void write(std::span<const std::string> adds, bool deletes, const Keys& sets) {
    for (const std::string& name : open) {
      auto it = walked.find(name);
      if (it == walked.end()) continue;
      const Walked& w = it->second;
      const bool adds_walked = std::any_of(adds.begin(), adds.end(), [&](const std::string& t) {
        return w.types.empty() || std::find(w.types.begin(), w.types.end(), t) != w.types.end();
      });
      // A property the maps do not test changes no trail the hops found.
      const bool sets_tested = w.keyed && (sets.any || std::any_of(sets.named.begin(), sets.named.end(),
                                                                   [&](const std::string& k) { return w.keys.contains(k); }));
      if (deletes || adds_walked || sets_tested) written.insert(name);
    }
  }
  void write_pattern(const query::Pattern& pattern, const Keys& sets) {
    std::vector<std::string> adds;
    for (const query::PathPattern& path : pattern.paths) {
      for (const query::PathSegment& seg : path.segments) {
        // A relationship of no type written is taken as of any.
        if (seg.edge.types.empty()) adds.emplace_back();
        adds.insert(adds.end(), seg.edge.types.begin(), seg.edge.types.end());
      }
    }
    const bool any = std::find(adds.begin(), adds.end(), std::string()) != adds.end();
    write(adds, any, sets);
  }
  // The properties the items write on what may be a relationship.
  template <class Items>
  Keys sets_relationship(const Items& items) const {
    Keys keys;
    for (const auto& item : items) {
      if (nodes.contains(item.variable)) continue;
      if constexpr (requires { item.property; }) {
        keys.named.insert(item.property);
      } else {
        keys.any = true;
      }
    }
    return keys;
  }
  void write_set(const query::SetClause& c) {
    Keys keys = sets_relationship(c.items);
    keys.add(sets_relationship(c.entity_items));
    write({}, false, keys);
  }
  void write_remove(const query::RemoveClause& c) {
    Keys keys;
    for (const query::RemoveItem& item : c.items) {
      const auto* p = std::get_if<query::RemoveProperty>(&item);
      if (p != nullptr && !nodes.contains(p->variable)) keys.named.insert(p->key);
    }
    write({}, false, keys);
  }

  void bind_pattern(const query::Pattern& pattern) {
    auto node = [&](const std::optional<std::string>& n) {
      if (!n) return;
      scope.insert(*n);
      nodes.insert(*n);
    };
    for (const query::PathPattern& path : pattern.paths) {
      if (path.path_variable) scope.insert(*path.path_variable);
      node(path.start.variable);
      for (const query::PathSegment& seg : path.segments) {
        if (seg.edge.variable) scope.insert(*seg.edge.variable);
        node(seg.node.variable);
      }
    }
  }

  void match(const query::MatchClause& clause) {
    VarSet opened;
    Walked walks;
    bool every_type = false;
    for (const query::PathPattern& path : clause.pattern.paths) {
      if (path.path_type != query::PathType::Normal) continue;
      bool holds_hop = false;
      for (const query::PathSegment& seg : path.segments) {
        // A hop of no relationship has one trail, the empty one.
        if (!seg.edge.length || seg.edge.length->max == std::uint64_t{0}) continue;
        holds_hop = true;
        every_type = every_type || seg.edge.types.empty();
        walks.types.insert(walks.types.end(), seg.edge.types.begin(), seg.edge.types.end());
        walks.keyed = walks.keyed || (seg.edge.properties && !seg.edge.properties->empty()) ||
                      (seg.edge.property_exprs && !seg.edge.property_exprs->empty());
        if (seg.edge.properties) {
          for (const auto& entry : *seg.edge.properties) walks.keys.insert(std::string(entry.first));
        }
        if (seg.edge.property_exprs) {
          for (const auto& entry : *seg.edge.property_exprs) walks.keys.insert(std::string(entry.first));
        }
        // A list name bound before is a value the hop must equal, not a
        // trail of its own.
        if (seg.edge.variable && !scope.contains(*seg.edge.variable)) opened.insert(*seg.edge.variable);
      }
      if (holds_hop && path.path_variable && !scope.contains(*path.path_variable)) opened.insert(*path.path_variable);
    }
    if (every_type) walks.types.clear();
    for (const std::string& name : opened) {
      open.insert(name);
      written.erase(name);
      walked.insert_or_assign(name, walks);
    }
    bind_pattern(clause.pattern);
  }

  // The conjuncts of a WHERE that read open trails, where `in_scope` are
  // the names visible there.
  void conditions(const query::Expression& predicate, const VarSet& in_scope) {
    bool needed = false;
    std::vector<std::pair<query::Expression, VarSet>> others;
    for (query::Expression& conjunct : flatten_and_predicates(predicate)) {
      const VarSet vars = expression_variables(conjunct);
      TrailNeed need;
      VarSet bound_in_patterns;
      pattern_names(conjunct, bound_in_patterns);
      for (const std::string& v : bound_in_patterns) {
        if (!in_scope.contains(v) && statement.contains(v)) need.fresh.insert(v);
      }
      for (const std::string& v : vars) {
        if (in_scope.contains(v) && open.contains(v)) need.reads.insert(v);
      }
      if (need.reads.empty()) {
        if (!need.fresh.empty()) others.emplace_back(std::move(conjunct), std::move(need.fresh));
        continue;
      }
      needed = true;
      need.trails_written = any_in(need.reads, written);
      need.condition = std::move(conjunct);
      out.push_back(std::move(need));
    }
    if (needed && companions != nullptr) {
      for (auto& other : others) companions->push_back(std::move(other));
    }
  }

  void with(const query::WithClause& w) {
    VarSet projected;
    VarSet nodes_on;
    for (const query::ReturnItem& item : w.items) {
      const auto* v = item.expression.as<query::Expression::Variable>();
      if (item.alias) {
        projected.insert(*item.alias);
      } else if (v != nullptr) {
        projected.insert(v->name);
      }
      if (v != nullptr && item.alias.value_or(v->name) == v->name && nodes.contains(v->name)) nodes_on.insert(v->name);
    }
    nodes = std::move(nodes_on);
    if (passes_names_on(w)) {
      std::erase_if(open, [&](const std::string& name) { return !projected.contains(name); });
    } else {
      open.clear();
    }
    std::erase_if(written, [&](const std::string& name) { return !open.contains(name); });
    scope = std::move(projected);
    if (w.where_clause) conditions(w.where_clause->predicate, scope);
  }

  template <class C>
  query::parser::Validated step(const C& c) {
    if constexpr (std::is_same_v<C, query::MatchClause>) {
      match(c);
    } else if constexpr (std::is_same_v<C, query::WhereClause>) {
      conditions(c.predicate, scope);
    } else if constexpr (std::is_same_v<C, query::WithClause>) {
      with(c);
    } else if constexpr (std::is_same_v<C, query::UnwindClause>) {
      bind(c.variable);
    } else if constexpr (std::is_same_v<C, query::CreateClause>) {
      // A write leaves the trails open.
      write_pattern(c.pattern, Keys{});
      bind_pattern(c.pattern);
    } else if constexpr (std::is_same_v<C, query::MergeClause>) {
      Keys keys = sets_relationship(c.on_create);
      keys.add(sets_relationship(c.on_match));
      keys.add(sets_relationship(c.on_create_entities));
      keys.add(sets_relationship(c.on_match_entities));
      write_pattern(c.pattern, keys);
      bind_pattern(c.pattern);
    } else if constexpr (std::is_same_v<C, query::SetClause>) {
      write_set(c);
    } else if constexpr (std::is_same_v<C, query::RemoveClause>) {
      write_remove(c);
    } else if constexpr (std::is_same_v<C, query::DeleteClause>) {
      write({}, true, Keys{});
    } else if constexpr (std::is_same_v<C, query::ForeachClause>) {
      (void)query::parser::walk_foreach_body(c, [&](const auto& body) -> query::parser::Validated {
        using B = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<B, query::CreateClause>) write_pattern(body.pattern, Keys{});
        if constexpr (std::is_same_v<B, query::SetClause>) write_set(body);
        if constexpr (std::is_same_v<B, query::RemoveClause>) write_remove(body);
        if constexpr (std::is_same_v<B, query::DeleteClause>) write({}, true, Keys{});
        return {};
      });
    } else if constexpr (std::is_same_v<C, query::CallClause>) {
      // A procedure may write anything.
      write({}, true, Keys{true, {}});
      for (const query::YieldItem& y : c.yield_items) bind(y.alias.value_or(y.name));
    }
    return {};
  }
  query::parser::Validated subquery(const query::Query&) { return {}; }
  query::parser::Validated projection(const query::ReturnClause& ret, const std::optional<query::OrderByClause>&) {
    // A RETURN with clauses after it passes its columns on as a barrier.
    open.clear();
    written.clear();
    nodes.clear();
    scope.clear();
    for (std::size_t i = 0; i < ret.items.size(); ++i) scope.insert(ret.items[i].column_name(i));
    return {};
  }
};

}  // namespace

namespace {
thread_local const TrailNeedsScope* scope_in_force = nullptr;
}  // namespace

TrailNeedsScope::TrailNeedsScope(TrailNeeds& needs) : needs_(needs), previous_(scope_in_force) { scope_in_force = this; }

TrailNeedsScope::~TrailNeedsScope() { scope_in_force = previous_; }

const TrailNeeds* trail_needs_in_force() { return scope_in_force == nullptr ? nullptr : &scope_in_force->needs_; }

void note_kept_for_trails(std::string name) {
  if (scope_in_force != nullptr) scope_in_force->needs_.note_kept(std::move(name));
}

bool is_kept_for_trails(std::string_view name) {
  for (const TrailNeedsScope* s = scope_in_force; s != nullptr; s = s->previous_) {
    if (s->needs_.kept(name)) return true;
  }
  return false;
}

const TrailNeed* trail_need_for(const query::Expression& conjunct) {
  const TrailNeeds* needs = trail_needs_in_force();
  return needs == nullptr || needs->empty() ? nullptr : needs->find(conjunct);
}

const query::Expression& unwrapped_condition(const query::Expression& conjunct) {
  const query::Expression* e = &conjunct;
  while (const query::Expression* inner = query::strict_condition_of(*e)) e = inner;
  return *e;
}

TrailNeeds TrailNeeds::of(const query::Query& query) {
  TrailNeeds needs;
  // Most statements have no variable-length hop: nothing to walk.
  bool hops = false;
  auto note = [&](const query::MatchClause& c) {
    for (const query::PathPattern& path : c.pattern.paths) {
      for (const query::PathSegment& seg : path.segments) hops = hops || seg.edge.length.has_value();
    }
  };
  for (const query::MatchClause& c : query.match_clauses) note(c);
  for (const query::WithStage& stage : query.with_chain) {
    for (const query::MatchClause& c : stage.matches) note(c);
  }
  for (const query::Clause& c : query.clauses) {
    if (const auto* m = std::get_if<query::MatchClause>(&c)) note(*m);
  }
  if (!hops) return needs;
  // Pattern names of EXISTS and comprehensions are theirs, not reads.
  const StatementNamesScope names(query);
  NeedWalk walk{needs.needs_, names.names(), {}, {}};
  walk.companions = &needs.companions_;
  (void)query::parser::walk_clauses(query, walk);
  for (const TrailNeed& need : needs.needs_) needs.trail_names_.insert(need.reads.begin(), need.reads.end());
  return needs;
}

void TrailNeeds::note_folded(const query::Query& fixed) {
  // The same clauses with other literals: the same needs in the same order.
  std::vector<TrailNeed> as_fixed;
  const StatementNamesScope names(fixed);
  NeedWalk walk{as_fixed, names.names(), {}, {}};
  (void)query::parser::walk_clauses(fixed, walk);
  if (as_fixed.size() != needs_.size()) return;
  for (std::size_t i = 0; i < as_fixed.size(); ++i) {
    if (!(as_fixed[i].condition == needs_[i].condition)) needs_[i].folded = std::move(as_fixed[i].condition);
  }
}

namespace {

// Every WHERE predicate of the query, wherever the planner reads it.
template <class F>
void each_predicate(query::Query& q, F&& f) {
  if (q.where_clause) f(q.where_clause->predicate);
  if (q.where_after_with) f(q.where_after_with->predicate);
  for (auto& entry : q.leading_wheres) f(entry.second);
  for (auto& entry : q.wheres_after_with) f(entry.second);
  if (q.with_clause && q.with_clause->where_clause) f(q.with_clause->where_clause->predicate);
  for (auto& stage : q.with_chain) {
    if (stage.with.where_clause) f(stage.with.where_clause->predicate);
    if (stage.where) f(stage.where->predicate);
    for (auto& entry : stage.wheres) f(entry.second);
  }
  for (auto& clause : q.clauses) {
    if (auto* where = std::get_if<query::WhereClause>(&clause)) f(where->predicate);
    if (auto* with = std::get_if<query::WithClause>(&clause); with != nullptr && with->where_clause) {
      f(with->where_clause->predicate);
    }
  }
}

}  // namespace

std::optional<query::Query> TrailNeeds::bind_fresh_names(const query::Query& query) {
  if (companions_.empty() &&
      std::none_of(needs_.begin(), needs_.end(), [](const TrailNeed& n) { return !n.fresh.empty(); })) {
    return std::nullopt;
  }
  VarSet taken;
  {
    const StatementNamesScope names(query);
    taken = names.names();
  }
  std::size_t counter = 0;
  // Each condition as written, and as renamed; every name made for them.
  std::vector<std::pair<Expression, Expression>> renamed;
  VarSet made_names;
  for (TrailNeed& need : needs_) {
    if (need.fresh.empty()) continue;
    auto done = std::find_if(renamed.begin(), renamed.end(), [&](const auto& r) { return r.first == need.condition; });
    std::map<std::string, std::string> to;
    for (const std::string& v : need.fresh) {
      std::string name;
      do {
        name = made_trail_name(MadeTrailName::Fresh, counter++);
      } while (taken.contains(name));
      made_names.insert(name);
      to.emplace(v, std::move(name));
    }
    if (done == renamed.end()) {
      Expression next = need.condition;
      rename_variables(next, to);
      renamed.emplace_back(need.condition, std::move(next));
      done = renamed.end() - 1;
    }
    need.condition = done->second;
    need.folded.reset();
    need.fresh.clear();
    for (const std::string& v : expression_variables(need.condition)) {
      if (made_names.contains(v)) need.fresh.insert(v);
    }
    VarSet bound;
    pattern_names(need.condition, bound);
    for (const std::string& v : bound) {
      if (made_names.contains(v)) need.fresh.insert(v);
    }
  }
  for (const auto& [condition, fresh] : companions_) {
    if (std::any_of(renamed.begin(), renamed.end(), [&](const auto& r) { return r.first == condition; })) continue;
    std::map<std::string, std::string> to;
    for (const std::string& v : fresh) {
      std::string name;
      do {
        name = made_trail_name(MadeTrailName::Fresh, counter++);
      } while (taken.contains(name));
      to.emplace(v, std::move(name));
    }
    Expression next = condition;
    rename_variables(next, to);
    renamed.emplace_back(condition, std::move(next));
  }
  query::Query out = query;
  each_predicate(out, [&](Expression& predicate) {
    std::vector<Expression> conjuncts = flatten_and_predicates(predicate);
    bool changed = false;
    for (Expression& c : conjuncts) {
      Expression& inner = const_cast<Expression&>(unwrapped_condition(c));
      auto it = std::find_if(renamed.begin(), renamed.end(), [&](const auto& r) { return r.first == inner; });
      if (it == renamed.end()) continue;
      inner = it->second;
      changed = true;
    }
    if (changed) predicate = conjunction(std::move(conjuncts));
  });
  return out;
}

const TrailNeed* TrailNeeds::find(const query::Expression& conjunct) const {
  const query::Expression& condition = unwrapped_condition(conjunct);
  for (const TrailNeed& need : needs_) {
    if (need.matches(condition)) return &need;
  }
  return nullptr;
}

}  // namespace tavrisk::executor
