#include "query/parser/made_names.h"
#include "query/executor/planner/late_trail_checks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "query/executor/expand/expand.h"
#include "query/executor/expand/optional_expand.h"
#include "query/executor/path/shortest_path.h"
#include "query/executor/filter/filter.h"
#include "query/executor/filter/relationship_uniqueness.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/join/left_outer_join.h"
#include "query/executor/join/optional_apply.h"
#include "query/executor/path/trail_check.h"
#include "query/executor/path/var_length_expand.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/unwind/unwind.h"
#include "query/executor/with/with_barrier.h"
#include "query/parser/clause_walk.h"
#include "query/parser/strict_condition.h"
#include "query/executor/planner/query_planner.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

// Each named path of the statement: per relationship pattern in the written
// order, the list name of a hop, or nothing for a single relationship. Set
// while a plan is settled, by the planning thread.
class PathShapes {
 public:
  void add(const query::PathPattern& path) {
    if (!path.path_variable) return;
    std::vector<std::optional<std::string>> segments;
    for (const query::PathSegment& seg : path.segments) {
      segments.push_back(seg.edge.length ? seg.edge.variable : std::nullopt);
      // A hop without a list name cannot be told apart.
      if (seg.edge.length && !seg.edge.variable) return;
    }
    shapes_.emplace(*path.path_variable, std::move(segments));
  }
  const std::vector<std::optional<std::string>>* find(const std::string& var) const {
    auto it = shapes_.find(var);
    return it == shapes_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, std::vector<std::optional<std::string>>> shapes_;
};
thread_local const PathShapes* path_shapes = nullptr;

// A hop whose trail is still open where a condition stands, with what a
// check needs to search it again, under the names the rows there hold them
// by (a WITH may have kept them under names of its own).
struct OpenTrail {
  const VarLengthExpandOperator* hop = nullptr;
  // The hop's written ends (empty when no longer bound), its relationship
  // list, and its named path when the path is the hop alone.
  std::string source;
  std::string target;
  std::string list;
  std::optional<std::string> path;
  // Per relationship pattern of that path, in the written order: the hop
  // (0), or nothing for a single relationship.
  std::vector<std::optional<std::size_t>> segments{std::size_t{0}};
  // The relationships of the hop's clause the trail keeps apart from.
  std::vector<std::string> others;
  // A condition the hop's clause chose its trail by: a later condition on
  // the trail is tested with it, so that one trail serves both.
  std::optional<Expression> chosen_by;
};

constexpr std::string_view kKeptPrefix = kTrailKeptPrefix;
const std::string kKeptMade = query::made_name(kTrailKeptPrefix);

bool pass_through(const WithBarrierSpec& spec) {
  if (spec.aggregating || spec.distinct || !spec.order_keys.empty() || spec.skip || spec.limit) return false;
  return std::all_of(spec.items.begin(), spec.items.end(), [](const auto& item) {
    const auto* v = item.first.template as<Expression::Variable>();
    return v != nullptr && (v->name == item.second || item.second.starts_with(kKeptMade));
  });
}

bool carries(const WithBarrierSpec& spec, const std::string& name) {
  return std::any_of(spec.items.begin(), spec.items.end(), [&](const auto& item) { return item.second == name; });
}

// The relationship names of a chain of hops with used relationships, from
// `op` down to the chain's first hop; false when one is anonymous.
bool chain_below(const PhysicalOperator* op, std::vector<std::string>& names) {
  while (op != nullptr) {
    auto* self = const_cast<PhysicalOperator*>(op);
    if (const auto* e = dynamic_cast<const ExpandOperator*>(op); e != nullptr && e->tracks_edges()) {
      if (!e->edge_var()) return false;
      names.push_back(e->edge_var()->str());
      if (e->resets_edges()) return true;
    } else if (const auto* v = dynamic_cast<const VarLengthExpandOperator*>(op); v != nullptr && v->tracks_edges()) {
      if (!v->edge_var()) return false;
      names.push_back(v->edge_var()->str());
      if (v->resets_edges()) return true;
    } else if (dynamic_cast<const FilterOperator*>(op) == nullptr && dynamic_cast<const TrailCheckOperator*>(op) == nullptr) {
      return false;
    }
    const auto children = self->children_mut();
    if (children.size() != 1) return false;
    op = children.front()->get();
  }
  return false;
}

// The walk down from a condition to the hop that binds `name`, through the
// operators that keep a row's trail as the hop left it.
struct Finder {
  const std::string& name;
  // The hops with used relationships met on the way down since the last
  // chain's first hop (the later hops of a chain are above its earlier ones).
  std::vector<const PhysicalOperator*> chain_above;
  std::vector<const RelationshipUniquenessOperator*> uniqueness;
  // The checks crossed, each with the number of WITH clauses crossed
  // before it (its names are those of the rows above them).
  std::vector<std::pair<const TrailCheckOperator*, std::size_t>> checks;
  // The WITH clauses crossed, the outermost first.
  std::vector<const WithBarrierSpec*> barriers;

  std::optional<OpenTrail> find(PhysicalOperator* op) {
    if (op == nullptr) return std::nullopt;
    if (const auto* hop = dynamic_cast<const VarLengthExpandOperator*>(op)) {
      const bool binds = (hop->edge_var() && hop->edge_var()->view() == name) ||
                         (hop->path_var() && hop->path_var()->view() == name);
      if (binds) return found(hop);
      return descend_chain(op, hop->tracks_edges(), hop->resets_edges());
    }
    if (const auto* e = dynamic_cast<const ExpandOperator*>(op)) {
      return descend_chain(op, e->tracks_edges(), e->resets_edges());
    }
    if (dynamic_cast<const FilterOperator*>(op) != nullptr) return descend(op, 0);
    // A clause's own check leaves the trails it does not settle as they are.
    if (const auto* check = dynamic_cast<const TrailCheckOperator*>(op)) {
      checks.emplace_back(check, barriers.size());
      auto out = descend(op, 0);
      checks.pop_back();
      return out;
    }
    if (const auto* u = dynamic_cast<const RelationshipUniquenessOperator*>(op)) {
      uniqueness.push_back(u);
      auto out = descend(op, 0);
      uniqueness.pop_back();
      return out;
    }
    // Operators that extend each row by names of their own.
    if (dynamic_cast<const UnwindOperator*>(op) != nullptr || dynamic_cast<const OptionalExpandOperator*>(op) != nullptr ||
        dynamic_cast<const ShortestPathOperator*>(op) != nullptr) {
      return fresh(op, 0);
    }
    if (dynamic_cast<const CartesianProductOperator*>(op) != nullptr || dynamic_cast<const JoinOperator*>(op) != nullptr) {
      if (auto out = fresh(op, 0)) return out;
      return fresh(op, 1);
    }
    // The trail of an OPTIONAL part may be null: only the rows it extends.
    if (dynamic_cast<const LeftOuterJoinOperator*>(op) != nullptr || dynamic_cast<const OptionalApplyOperator*>(op) != nullptr) {
      return fresh(op, 0);
    }
    if (const auto* with = dynamic_cast<const WithBarrierOperator*>(op)) {
      if (!pass_through(with->spec()) || !carries(with->spec(), name)) return std::nullopt;
      barriers.push_back(&with->spec());
      auto out = fresh(op, 0);
      barriers.pop_back();
      return out;
    }
    return std::nullopt;
  }

  std::optional<OpenTrail> descend(PhysicalOperator* op, std::size_t child) {
    const auto children = op->children_mut();
    if (child >= children.size()) return std::nullopt;
    return find(children[child]->get());
  }
  // Into an input whose rows are not this chain's.
  std::optional<OpenTrail> fresh(PhysicalOperator* op, std::size_t child) {
    std::vector<const PhysicalOperator*> saved = std::move(chain_above);
    chain_above.clear();
    auto out = descend(op, child);
    chain_above = std::move(saved);
    return out;
  }
  std::optional<OpenTrail> descend_chain(PhysicalOperator* op, bool tracks, bool resets) {
    if (!tracks) return fresh(op, 0);
    if (resets) {
      // The chain this hop begins lies above it; below are other rows'.
      std::vector<const PhysicalOperator*> saved = chain_above;
      chain_above.clear();
      auto out = descend(op, 0);
      chain_above = std::move(saved);
      return out;
    }
    chain_above.push_back(op);
    auto out = descend(op, 0);
    chain_above.pop_back();
    return out;
  }

  // The name a value of the rows at the hop has where the condition stands:
  // through each WITH crossed on the way down, the item that passes it on.
  // (`depth`: only through the outermost `depth` of them.)
  std::optional<std::string> translate(std::string n, std::optional<std::size_t> depth = std::nullopt) const {
    const std::size_t crossed = depth.value_or(barriers.size());
    for (std::size_t k = crossed; k-- > 0;) {
      const auto& items = barriers[k]->items;
      auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) {
        const auto* v = i.first.template as<Expression::Variable>();
        return v != nullptr && v->name == n;
      });
      if (item == items.end()) return std::nullopt;
      n = item->second;
    }
    return n;
  }

  std::optional<OpenTrail> found(const VarLengthExpandOperator* hop) {
    if (!hop->edge_var()) return std::nullopt;  // a check rebinds the trail by its list's name
    OpenTrail out;
    out.hop = hop;
    const std::string list = hop->edge_var()->str();
    // A check below chose the trail (the clause's own, or one for a condition
    // below this one): chosen alongside another hop, the trail is left as it
    // is; else this check tests that condition too, so one trail serves all.
    // The nearest such check holds the conditions of those below it.
    const TrailCheckOperator* own = nullptr;
    std::size_t own_depth = 0;
    for (const auto& [c, depth] : checks) {
      if (!c->checks_trail(list)) continue;
      if (c->hop_count() > 1) return std::nullopt;
      if (own == nullptr) {
        own = c;
        own_depth = depth;
        if (c->predicate()) out.chosen_by = *c->predicate();
      }
    }
    if (out.chosen_by) {
      // Tested where this condition stands: the names must be the same there.
      for (const std::string& v : expression_variables(*out.chosen_by)) {
        if (translate(v, own_depth) != v) return std::nullopt;
      }
    }
    if (hop->defers_trail()) {
      // The clause's own check kept the trail apart from the relationships
      // it names.
      // (The path's own relationships, which its rows carry no further, are
      // read from the chain below.)
      // That is the deepest check of the trail, right above its clause.
      const TrailCheckOperator* clause_check = nullptr;
      for (const auto& [c, depth] : checks) {
        if (c->checks_trail(list)) clause_check = c;
      }
      if (clause_check == nullptr || (!clause_check->apart_from(out.others) && !hop->tracks_edges())) {
        return std::nullopt;
      }
    }
    bool whole_path = true;
    if (hop->tracks_edges()) {
      // A named path of several relationships: the check rebinds the hop's
      // stretch of it, where the path holds no other hop; else it keeps the
      // stretch it holds, and a condition on the path itself is left.
      whole_path = false;
      if (hop->path_var()) {
        const auto* shape = path_shapes == nullptr ? nullptr : path_shapes->find(hop->path_var()->str());
        std::size_t hops = 0;
        bool mine = false;
        if (shape != nullptr) {
          for (const std::optional<std::string>& seg : *shape) {
            if (!seg) continue;
            ++hops;
            mine = mine || *seg == list;
          }
        }
        if (hops == 1 && mine) {
          out.segments.clear();
          for (const std::optional<std::string>& seg : *shape) {
            out.segments.push_back(seg ? std::optional<std::size_t>(0) : std::nullopt);
          }
          out.path = translate(hop->path_var()->str());
          if (!out.path) return std::nullopt;
        } else if (hop->path_var()->view() == name) {
          return std::nullopt;
        }
      }
      for (const PhysicalOperator* above : chain_above) {
        if (const auto* e = dynamic_cast<const ExpandOperator*>(above)) {
          if (!e->edge_var()) return std::nullopt;
          out.others.push_back(e->edge_var()->str());
        } else if (const auto* v = dynamic_cast<const VarLengthExpandOperator*>(above)) {
          if (!v->edge_var()) return std::nullopt;
          out.others.push_back(v->edge_var()->str());
        }
      }
      if (!hop->resets_edges()) {
        auto* self = const_cast<VarLengthExpandOperator*>(hop);
        const auto children = self->children_mut();
        if (children.size() != 1 || !chain_below(children.front()->get(), out.others)) return std::nullopt;
      }
    }
    for (const RelationshipUniquenessOperator* u : uniqueness) {
      const auto& names = u->names();
      const bool mine = std::any_of(names.begin(), names.end(), [&](const auto& n) { return n.first.view() == list; });
      if (!mine) continue;
      for (const auto& n : names) {
        if (n.first.view() != list) out.others.push_back(n.first.str());
      }
    }
    std::sort(out.others.begin(), out.others.end());
    out.others.erase(std::unique(out.others.begin(), out.others.end()), out.others.end());
    // Under the names the condition's rows hold them by.
    for (std::string& o : out.others) {
      std::optional<std::string> here = translate(o);
      if (!here) return std::nullopt;
      o = std::move(*here);
    }
    std::optional<std::string> here = translate(list);
    if (!here) return std::nullopt;
    out.list = std::move(*here);
    if (hop->path_var() && whole_path) {
      out.path = translate(hop->path_var()->str());
      if (!out.path) return std::nullopt;
    }
    const VarLengthExpandOperator::Written w = hop->written();
    out.source = translate(w.source).value_or("");
    out.target = translate(w.target).value_or("");
    return out;
  }
};

// The open trail a conjunct reads, when it reads exactly one hop's.
std::optional<OpenTrail> trail_read(const Expression& conjunct, PhysicalOperator* input) {
  std::optional<OpenTrail> out;
  for (const std::string& v : expression_variables(conjunct)) {
    Finder finder{v, {}, {}, {}, {}};
    std::optional<OpenTrail> t = finder.find(input);
    if (!t) continue;
    if (out && out->hop != t->hop) return std::nullopt;
    out = std::move(t);
  }
  if (!out) return std::nullopt;
  // The check reads the list and the relationships kept apart from the rows
  // where the condition stands; the hop's ends it reads there too, or,
  // where a WITH passed the trail on without them, from the held trail.
  const Schema& schema = input->schema();
  if (!schema.contains(out->list)) return std::nullopt;
  if (out->chosen_by) {
    // It is tested where the later condition stands: under the same names.
    for (const std::string& v : expression_variables(*out->chosen_by)) {
      if (!schema.contains(v)) return std::nullopt;
    }
  }
  for (const std::string& o : out->others) {
    if (!schema.contains(o)) return std::nullopt;
  }
  if (!out->source.empty() && !schema.contains(out->source)) out->source.clear();
  if (!out->target.empty() && !schema.contains(out->target)) out->target.clear();
  return out;
}

// Checks over `input` for the conjuncts that read one open trail each; the
// others are handed back.
OperatorPtr check_trails(OperatorPtr input, std::vector<Expression> conjuncts, std::vector<Expression>& rest,
                         bool strict) {
  struct Group {
    OpenTrail trail;
    std::vector<Expression> conditions;
  };
  std::vector<Group> groups;
  for (Expression& c : conjuncts) {
    std::optional<OpenTrail> t = trail_read(c, input.get());
    if (!t) {
      rest.push_back(std::move(c));
      continue;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.trail.hop == t->hop; });
    if (it == groups.end()) {
      groups.push_back(Group{std::move(*t), {}});
      it = groups.end() - 1;
    }
    it->conditions.push_back(strict ? query::strict_condition(std::move(c)) : std::move(c));
  }
  for (Group& g : groups) {
    TrailCheckOperator::Config check;
    check.input = std::move(input);
    check.hops.push_back(TrailCheckOperator::Hop{g.trail.hop->written().search, g.trail.source, g.trail.target,
                                                 g.trail.list});
    if (g.trail.path) check.paths.push_back(TrailCheckOperator::NamedPath{*g.trail.path, g.trail.segments});
    check.others = std::move(g.trail.others);
    if (g.trail.chosen_by) g.conditions.insert(g.conditions.begin(), std::move(*g.trail.chosen_by));
    check.predicate = conjunction(std::move(g.conditions));
    input = std::make_unique<TrailCheckOperator>(std::move(check));
  }
  return input;
}

void settle(OperatorPtr& slot) {
  if (!slot) return;
  // Below first: a check made for a condition below is one a condition
  // above must test with its own.
  for (OperatorPtr* child : slot->children_mut()) settle(*child);
  if (auto* filter = dynamic_cast<FilterOperator*>(slot.get())) {
    OperatorPtr& input = *filter->children_mut().front();
    std::vector<Expression> rest;
    std::vector<Expression> conjuncts = flatten_and_predicates(*filter->filter_predicate());
    const std::size_t before = conjuncts.size();
    OperatorPtr checked = check_trails(std::move(input), std::move(conjuncts), rest, false);
    if (rest.size() != before) {
      slot = rest.empty() ? std::move(checked) : make_filter(std::move(checked), conjunction(std::move(rest)));
    } else {
      input = std::move(checked);
    }
  } else if (auto* with = dynamic_cast<WithBarrierOperator*>(slot.get())) {
    if (with->spec().where && pass_through(with->spec())) {
      OperatorPtr& input = *with->children_mut().front();
      std::vector<Expression> rest;
      std::vector<Expression> conjuncts = flatten_and_predicates(*with->spec().where);
      const std::size_t before = conjuncts.size();
      input = check_trails(std::move(input), std::move(conjuncts), rest, true);
      if (rest.size() != before) with->set_where(rest.empty() ? std::nullopt : std::optional(conjunction(std::move(rest))));
    }
  }
}

// The names the WHERE clauses of a query part read (a WITH's included).
struct WhereReads {
  VarSet& out;
  void add(const Expression& e) {
    for (const std::string& v : expression_variables(e)) out.insert(v);
  }
  template <class C>
  query::parser::Validated step(const C& c) {
    if constexpr (std::is_same_v<C, query::WhereClause>) {
      add(c.predicate);
    } else if constexpr (std::is_same_v<C, query::WithClause>) {
      if (c.where_clause) add(c.where_clause->predicate);
    }
    return {};
  }
  query::parser::Validated subquery(const query::Query&) { return {}; }
  query::parser::Validated projection(const query::ReturnClause&, const std::optional<query::OrderByClause>&) {
    return {};
  }
};

// Names the anonymous relationships of a clause whose hop's list or named
// path a WHERE reads, so a check above the clause finds all of them.
bool clause_wanted(const query::MatchClause& clause, const VarSet& read) {
  for (const query::PathPattern& path : clause.pattern.paths) {
    const bool path_read = path.path_variable && read.contains(*path.path_variable);
    for (const query::PathSegment& seg : path.segments) {
      if (seg.edge.length && (path_read || (seg.edge.variable && read.contains(*seg.edge.variable)))) return true;
    }
  }
  return false;
}

bool name_clause(query::MatchClause& clause, const VarSet& read, const VarSet& taken, std::size_t& counter) {
  if (!clause_wanted(clause, read)) return false;
  std::size_t relationships = 0;
  for (const query::PathPattern& path : clause.pattern.paths) relationships += path.segments.size();
  bool changed = false;
  // Plan texts show a made end as an anonymous node and a made relationship
  // as an unnamed one.
  auto fresh = [&](std::string_view stem) {
    std::string name;
    do {
      const std::size_t n = counter++;
      name = query::made_name_shown_as(stem == "__trail_node_" ? "_anon_" + std::to_string(n) : "", stem, n);
    } while (taken.contains(name));
    return name;
  };
  for (query::PathPattern& path : clause.pattern.paths) {
    // A hop's ends: the check reads them, and anonymous nodes of two clauses
    // may be planned under one made-up name.
    for (std::size_t i = 0; i < path.segments.size(); ++i) {
      if (!path.segments[i].edge.length) continue;
      for (query::NodePattern* end : {i == 0 ? &path.start : &path.segments[i - 1].node, &path.segments[i].node}) {
        if (end->variable) continue;
        end->variable = fresh("__trail_node_");
        changed = true;
      }
    }
    for (query::PathSegment& seg : path.segments) {
      if (seg.edge.variable) continue;
      // A single relationship alone in its clause has nothing to keep apart.
      if (!seg.edge.length && relationships < 2) continue;
      seg.edge.variable = fresh("__trail_rel_");
      changed = true;
    }
  }
  return changed;
}

// The clauses and WITH clauses of a query part in text order.
struct TextOrder {
  std::vector<std::variant<const query::MatchClause*, const query::WithClause*>> steps;
  template <class C>
  query::parser::Validated step(const C& c) {
    if constexpr (std::is_same_v<C, query::MatchClause>) steps.emplace_back(&c);
    if constexpr (std::is_same_v<C, query::WithClause>) steps.emplace_back(&c);
    return {};
  }
  query::parser::Validated subquery(const query::Query&) { return {}; }
  query::parser::Validated projection(const query::ReturnClause&, const std::optional<query::OrderByClause>&) {
    return {};
  }
};

// A WITH that only passes names on and passes a trail on leaves the trail
// open: it also passes on what a check above it needs to search the trail
// again (the hop's ends, its list and path, the clause's relationships),
// under the same name where no one can name it, else under a name of its
// own (so a later clause that names the value afresh is not joined to it).
bool keep_trail_names(query::Query& query, const VarSet& read, VarSet& taken, std::size_t& counter) {
  TextOrder order;
  (void)query::parser::walk_clauses(query, order);
  struct Open {
    std::vector<std::pair<std::string, std::string>> needs;  // as bound, as now named
    VarSet trails;                                           // the names a condition reads the trail by
  };
  std::vector<Open> open;
  bool changed = false;
  for (const auto& step : order.steps) {
    if (const auto* const* match = std::get_if<const query::MatchClause*>(&step)) {
      const query::MatchClause& clause = **match;
      if (!clause_wanted(clause, read)) continue;
      Open o;
      auto need = [&](const std::optional<std::string>& n) {
        if (n) o.needs.emplace_back(*n, *n);
      };
      for (const query::PathPattern& path : clause.pattern.paths) {
        bool hops = false;
        for (std::size_t i = 0; i < path.segments.size(); ++i) {
          const query::PathSegment& seg = path.segments[i];
          need(seg.edge.variable);
          if (!seg.edge.length) continue;
          hops = true;
          if (seg.edge.variable) o.trails.insert(*seg.edge.variable);
          need(i == 0 ? path.start.variable : path.segments[i - 1].node.variable);
          need(seg.node.variable);
        }
        if (hops && path.path_variable) {
          need(path.path_variable);
          o.trails.insert(*path.path_variable);
        }
      }
      open.push_back(std::move(o));
      continue;
    }
    auto& with = const_cast<query::WithClause&>(*std::get<const query::WithClause*>(step));
    const bool names_only = !with.distinct && !with.order_by && !with.skip && !with.limit &&
                            std::all_of(with.items.begin(), with.items.end(), [](const query::ReturnItem& item) {
                              return item.expression.as<Expression::Variable>() != nullptr;
                            });
    auto item_of = [&](const std::string& n) {
      return std::find_if(with.items.begin(), with.items.end(), [&](const query::ReturnItem& item) {
        const auto* v = item.expression.as<Expression::Variable>();
        return v != nullptr && v->name == n;
      });
    };
    auto passes = [&](const std::string& n) {
      auto it = item_of(n);
      return it != with.items.end() && it->alias.value_or(n) == n;
    };
    std::erase_if(open, [&](Open& o) {
      if (!names_only || std::none_of(o.trails.begin(), o.trails.end(), passes)) return true;
      for (auto& [bound, now] : o.needs) {
        if (passes(now)) continue;
        if (auto it = item_of(now); it != with.items.end() && it->alias && it->alias->starts_with(kKeptMade)) {
          now = *it->alias;  // kept already for another trail
          continue;
        }
        const bool hidden = query::is_made_name(now);
        std::string as = now;
        if (!hidden) {
          do {
            as = query::made_name(kKeptPrefix, counter++);
          } while (taken.contains(as));
          taken.insert(as);
        }
        query::ReturnItem item;
        item.expression = Expression::variable(now);
        item.alias = as;
        item.source_text = as;
        with.items.push_back(std::move(item));
        now = std::move(as);
        changed = true;
      }
      return false;
    });
  }
  return changed;
}

}  // namespace

std::optional<query::Query> name_trail_relationships(const query::Query& query) {
  VarSet read;
  WhereReads reads{read};
  (void)query::parser::walk_clauses(query, reads);
  if (read.empty()) return std::nullopt;
  VarSet taken = read;
  auto note = [&](const query::MatchClause& c) {
    const VarSet vars = QueryPlanner::clause_variables(c);
    taken.insert(vars.begin(), vars.end());
  };
  for (const query::MatchClause& c : query.match_clauses) note(c);
  for (const query::WithStage& stage : query.with_chain) {
    for (const query::MatchClause& c : stage.matches) note(c);
  }
  for (const query::Clause& c : query.clauses) {
    if (const auto* m = std::get_if<query::MatchClause>(&c)) note(*m);
  }
  // Most statements read no hop's trail in a WHERE: a dry pass first, so
  // they are not copied.
  auto each_clause = [](auto& q, auto&& f) {
    bool any = false;
    for (auto& c : q.match_clauses) any |= f(c);
    for (auto& stage : q.with_chain) {
      for (auto& c : stage.matches) any |= f(c);
    }
    for (auto& c : q.clauses) {
      if (auto* m = std::get_if<query::MatchClause>(&c)) any |= f(*m);
    }
    return any;
  };
  const bool wanted = each_clause(query, [&](const query::MatchClause& c) { return clause_wanted(c, read); });
  if (!wanted) return std::nullopt;
  query::Query copy = query;
  std::size_t counter = 0;
  bool changed = each_clause(copy, [&](query::MatchClause& c) { return name_clause(c, read, taken, counter); });
  changed |= keep_trail_names(copy, read, taken, counter);
  if (!changed) return std::nullopt;
  return copy;
}

void settle_late_trail_reads(OperatorPtr& root, const query::Query& query) {
  PathShapes shapes;
  auto note = [&](const query::MatchClause& c) {
    for (const query::PathPattern& path : c.pattern.paths) shapes.add(path);
  };
  for (const query::MatchClause& c : query.match_clauses) note(c);
  for (const query::WithStage& stage : query.with_chain) {
    for (const query::MatchClause& c : stage.matches) note(c);
  }
  for (const query::Clause& c : query.clauses) {
    if (const auto* m = std::get_if<query::MatchClause>(&c)) note(*m);
  }
  const PathShapes* previous = path_shapes;
  path_shapes = &shapes;
  settle(root);
  path_shapes = previous;
}

}  // namespace tavrisk::executor
