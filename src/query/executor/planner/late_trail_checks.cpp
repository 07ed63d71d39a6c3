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
#include "query/executor/expand/expand_into.h"
#include "query/executor/expand/optional_expand.h"
#include "query/executor/path/shortest_path.h"
#include "query/executor/filter/filter.h"
#include "query/executor/filter/relationship_uniqueness.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/join/left_outer_join.h"
#include "query/executor/join/membership_join.h"
#include "query/executor/join/optional_apply.h"
#include "query/executor/misc/argument.h"
#include "query/executor/path/trail_check.h"
#include "query/executor/path/var_length_expand.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/unwind/unwind.h"
#include "query/executor/with/with_barrier.h"
#include "query/parser/clause_walk.h"
#include "query/parser/strict_condition.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/scan/index_lookup.h"
#include "query/executor/scan/node_list_lookup.h"
#include "query/executor/path/node_path.h"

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
  // Across a write: the slot below the write where the trail is chosen
  // (the condition is tested again where it stands, after the write).
  OperatorPtr* below_write = nullptr;
  // Across a write that leaves the hop's relationships as they were: the
  // trail is chosen where the condition stands, after the write.
  bool past_write = false;
  // A hop whose clause has several: the clause's check, whose hops are all
  // searched again together (under the names the rows hold there), with
  // its named paths; `others` then are its other relationships.
  const TrailCheckOperator* clause = nullptr;
  std::vector<TrailCheckOperator::Hop> clause_hops;
  std::vector<TrailCheckOperator::NamedPath> clause_paths;
};

bool pass_through(const WithBarrierSpec& spec) {
  if (spec.aggregating || spec.distinct || !spec.order_keys.empty() || spec.skip || spec.limit) return false;
  return std::all_of(spec.items.begin(), spec.items.end(), [](const auto& item) {
    const auto* v = item.first.template as<Expression::Variable>();
    return v != nullptr && (v->name == item.second || is_kept_for_trails(item.second));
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
    } else if (const auto* i = dynamic_cast<const ExpandIntoOperator*>(op); i != nullptr && i->tracks_edges()) {
      if (!i->edge_var()) return false;
      names.push_back(i->edge_var()->str());
      if (i->resets_edges()) return true;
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
  // The write nearest the hop crossed so far: its input's slot, and the
  // number of WITH clauses crossed above it.
  struct WriteCrossed {
    OperatorPtr* input = nullptr;
    std::size_t depth = 0;
  };
  std::optional<WriteCrossed> below_write;
  // The outer inputs of the optional applies whose parts the walk is in,
  // the innermost last.
  std::vector<PhysicalOperator*> outer_rows;
  // Whether the check goes where the condition stands even above a write
  // (the writes between leave the hop's relationships as they were).
  bool past_writes = false;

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
    // A closing relationship between two bound ends: part of the chain
    // where it keeps the chain's relationships apart, as an expansion is.
    if (const auto* e = dynamic_cast<const ExpandIntoOperator*>(op)) {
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
    // (A lookup per row of a later clause's start node, by index or by a
    // list, and the path of a single node, are of them.)
    if (dynamic_cast<const UnwindOperator*>(op) != nullptr || dynamic_cast<const OptionalExpandOperator*>(op) != nullptr ||
        dynamic_cast<const ShortestPathOperator*>(op) != nullptr || dynamic_cast<const IndexLookupOperator*>(op) != nullptr ||
        dynamic_cast<const NodeListLookupOperator*>(op) != nullptr || dynamic_cast<const NodePathOperator*>(op) != nullptr) {
      return fresh(op, 0);
    }
    if (dynamic_cast<const CartesianProductOperator*>(op) != nullptr || dynamic_cast<const JoinOperator*>(op) != nullptr ||
        dynamic_cast<const MembershipJoinOperator*>(op) != nullptr) {
      if (auto out = fresh(op, 0)) return out;
      return fresh(op, 1);
    }
    // The rows an OPTIONAL part extends, then the part itself: its trail
    // is searched where the row holds one (a row it left null holds none,
    // and the condition is tested on it as it is).
    if (dynamic_cast<const LeftOuterJoinOperator*>(op) != nullptr) {
      if (auto out = fresh(op, 0)) return out;
      return fresh(op, 1);
    }
    if (dynamic_cast<const OptionalApplyOperator*>(op) != nullptr) {
      if (auto out = fresh(op, 0)) return out;
      outer_rows.push_back(op->children_mut()[0]->get());
      auto out = fresh(op, 1);
      outer_rows.pop_back();
      return out;
    }
    // A part run per outer row starts from that row: an earlier clause's
    // trail lies below the applying operator's outer input.
    if (dynamic_cast<const ArgumentOperator*>(op) != nullptr) {
      if (outer_rows.empty()) return std::nullopt;
      PhysicalOperator* outer = outer_rows.back();
      outer_rows.pop_back();
      std::vector<const PhysicalOperator*> saved = std::move(chain_above);
      chain_above.clear();
      auto out = find(outer);
      chain_above = std::move(saved);
      outer_rows.push_back(outer);
      return out;
    }
    // A write between the hop and the condition: the trail is chosen below
    // it, before the row is written and the store changes (the nearest such
    // write to the hop is the last met on the way down).
    if (op->writes() && op->children_mut().size() == 1) {
      if (past_writes) {
        auto out = fresh(op, 0);
        if (out) out->past_write = true;
        return out;
      }
      const auto saved = below_write;
      below_write = WriteCrossed{op->children_mut().front(), barriers.size()};
      auto out = fresh(op, 0);
      below_write = saved;
      return out;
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

  // The WITH clauses crossed above where the check goes: below the write
  // nearest the hop, else where the condition stands (none).
  std::size_t here() const { return below_write ? below_write->depth : 0; }

  // The name a value of the rows at the hop (or below the `depth` outermost
  // WITH clauses crossed) has where the check goes: through each WITH
  // crossed between them, the item that passes it on.
  std::optional<std::string> translate(std::string n, std::optional<std::size_t> depth = std::nullopt) const {
    const std::size_t from = depth.value_or(barriers.size());
    for (std::size_t k = from; k-- > here();) {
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

  // A hop chosen alongside the other hops of its clause: they are all
  // searched again, kept apart from the clause's other relationships.
  std::optional<OpenTrail> whole_clause(const TrailCheckOperator& clause, OpenTrail out) const {
    // The rows carry a path's used relationships no further than its clause.
    if (clause.reads_row_relationships()) return std::nullopt;
    out.clause = &clause;
    out.clause_hops = clause.hop_configs();
    for (TrailCheckOperator::Hop& h : out.clause_hops) {
      std::optional<std::string> trail = translate(h.trail_var);
      if (!trail) return std::nullopt;
      h.trail_var = std::move(*trail);
      h.source_var = translate(h.source_var).value_or("");
      h.target_var = translate(h.target_var).value_or("");
    }
    for (TrailCheckOperator::NamedPath& p : clause.path_configs()) {
      // A path no longer carried is not rebound.
      if (std::optional<std::string> var = translate(p.var)) {
        p.var = std::move(*var);
        out.clause_paths.push_back(std::move(p));
      }
    }
    out.others.clear();
    for (const std::string& o : clause.other_names()) {
      std::optional<std::string> here = translate(o);
      if (!here) return std::nullopt;
      out.others.push_back(std::move(*here));
    }
    out.list = out.clause_hops.front().trail_var;
    return out;
  }

  std::optional<OpenTrail> found(const VarLengthExpandOperator* hop) {
    if (!hop->edge_var()) return std::nullopt;  // a check rebinds the trail by its list's name
    OpenTrail out;
    out.hop = hop;
    if (below_write) out.below_write = below_write->input;
    const std::string list = hop->edge_var()->str();
    // A check below chose the trail (the clause's own, or one for a condition
    // below this one): chosen alongside another hop, the trail is left as it
    // is; else this check tests that condition too, so one trail serves all.
    // The nearest such check holds the conditions of those below it.
    const TrailCheckOperator* own = nullptr;
    std::size_t own_depth = 0;
    // The clause's own check: the deepest that binds the trails it finds.
    const TrailCheckOperator* clause_check = nullptr;
    for (const auto& [c, depth] : checks) {
      if (!c->checks_trail(list)) continue;
      if (c->rebinds()) clause_check = c;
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
    if (clause_check != nullptr && clause_check->hop_count() > 1) return whole_clause(*clause_check, std::move(out));
    if (hop->defers_trail()) {
      // The clause's own check kept the trail apart from the relationships
      // it names.
      // (The path's own relationships, which its rows carry no further, are
      // read from the chain below.)
      // That is the deepest check of the trail, right above its clause.
      const TrailCheckOperator* deepest = nullptr;
      for (const auto& [c, depth] : checks) {
        if (c->checks_trail(list)) deepest = c;
      }
      if (deepest == nullptr || (!deepest->apart_from(out.others) && !hop->tracks_edges())) {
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
        } else if (const auto* i = dynamic_cast<const ExpandIntoOperator*>(above)) {
          if (!i->edge_var()) return std::nullopt;
          out.others.push_back(i->edge_var()->str());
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

// The open trail a conjunct reads, when it reads exactly one hop's
// (`fresh`: the names its patterns bind afresh).
std::optional<OpenTrail> trail_read(const Expression& conjunct, PhysicalOperator* input, const VarSet& fresh,
                                    const std::vector<PhysicalOperator*>& outer_rows, bool past_writes) {
  std::optional<OpenTrail> out;
  const VarSet vars = expression_variables(conjunct);
  for (const std::string& v : vars) {
    if (fresh.contains(v)) continue;
    Finder finder{v, {}, {}, {}, {}, {}, outer_rows, past_writes};
    std::optional<OpenTrail> t = finder.find(input);
    if (!t) continue;
    if (out && (out->clause != nullptr ? out->clause != t->clause : out->hop != t->hop)) return std::nullopt;
    out = std::move(t);
  }
  if (!out) return std::nullopt;
  // The check reads the list and the relationships kept apart from the rows
  // where the condition stands; the hop's ends it reads there too, or,
  // where a WITH passed the trail on without them, from the held trail.
  const Schema& schema = out->below_write != nullptr ? (*out->below_write)->schema() : input->schema();
  if (!schema.contains(out->list)) return std::nullopt;
  if (out->below_write != nullptr) {
    // Chosen below the write: the condition reads nothing the write or a
    // clause after it binds.
    for (const std::string& v : vars) {
      if (!fresh.contains(v) && !schema.contains(v)) return std::nullopt;
    }
  }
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
  for (TrailCheckOperator::Hop& h : out->clause_hops) {
    if (!schema.contains(h.trail_var)) return std::nullopt;
    if (!h.source_var.empty() && !schema.contains(h.source_var)) h.source_var.clear();
    if (!h.target_var.empty() && !schema.contains(h.target_var)) h.target_var.clear();
  }
  std::erase_if(out->clause_paths, [&](const TrailCheckOperator::NamedPath& p) { return !schema.contains(p.var); });
  return out;
}

// What the pass knows while it settles one plan.
struct Settling {
  const TrailNeeds& needs;
  // The needs some check now tests.
  std::vector<const TrailNeed*> met;
  // The outer inputs of the optional applies whose parts are being settled.
  std::vector<PhysicalOperator*> outer_rows;
};

// Checks over `input` for the conjuncts that the needs list and that read
// one open trail each; the others are handed back. Across a write, the
// trail is chosen below it, so that the write sees the trail chosen, as far
// as the conjunct can be tested there; and again where the conjunct stands,
// after the write, from that trail on, when the writes between leave the
// hop's relationships as they were (the write may have changed what the
// conjunct reads, or bound names it reads). Where they do not, the check
// below the write keeps every row, and the conjunct is handed back to be
// tested again after the write.
OperatorPtr check_trails(OperatorPtr input, std::vector<Expression> conjuncts, std::vector<Expression>& rest,
                         bool strict, Settling& settling) {
  struct Group {
    OpenTrail trail;
    std::vector<Expression> conditions;
  };
  std::vector<Group> groups;
  auto join = [&](OpenTrail t, const Expression& c) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      const bool same_hop = g.trail.clause != nullptr ? g.trail.clause == t.clause : g.trail.hop == t.hop;
      return same_hop && g.trail.below_write == t.below_write;
    });
    if (it == groups.end()) {
      groups.push_back(Group{std::move(t), {}});
      it = groups.end() - 1;
    }
    it->conditions.push_back(strict ? query::strict_condition(c) : c);
  };
  for (Expression& c : conjuncts) {
    const TrailNeed* need = settling.needs.find(c);
    if (need == nullptr) {
      rest.push_back(std::move(c));
      continue;
    }
    std::optional<OpenTrail> below = trail_read(c, input.get(), need->fresh, settling.outer_rows, false);
    std::optional<OpenTrail> past;
    if ((!below || below->below_write != nullptr) && !need->trails_written) {
      past = trail_read(c, input.get(), need->fresh, settling.outer_rows, true);
    }
    if (!below && !past) {
      rest.push_back(std::move(c));
      continue;
    }
    settling.met.push_back(need);
    const bool chosen_below = below && below->below_write != nullptr;
    if (below) join(std::move(*below), c);
    if (past) {
      join(std::move(*past), c);
    } else if (chosen_below) {
      rest.push_back(std::move(c));
    }
  }
  for (Group& g : groups) {
    OperatorPtr& slot = g.trail.below_write != nullptr ? *g.trail.below_write : input;
    TrailCheckOperator::Config check;
    check.input = std::move(slot);
    if (g.trail.clause != nullptr) {
      check.hops = std::move(g.trail.clause_hops);
      check.paths = std::move(g.trail.clause_paths);
    } else {
      check.hops.push_back(TrailCheckOperator::Hop{g.trail.hop->written().search, g.trail.source, g.trail.target,
                                                   g.trail.list});
      if (g.trail.path) check.paths.push_back(TrailCheckOperator::NamedPath{*g.trail.path, g.trail.segments});
    }
    check.others = std::move(g.trail.others);
    if (g.trail.chosen_by) g.conditions.insert(g.conditions.begin(), std::move(*g.trail.chosen_by));
    check.predicate = conjunction(std::move(g.conditions));
    check.keep_unserved = g.trail.below_write != nullptr;
    slot = std::make_unique<TrailCheckOperator>(std::move(check));
  }
  return input;
}

void settle(OperatorPtr& slot, Settling& settling) {
  if (!slot) return;
  // Below first: a check made for a condition below is one a condition
  // above must test with its own.
  if (dynamic_cast<const OptionalApplyOperator*>(slot.get()) != nullptr) {
    const auto children = slot->children_mut();
    settle(*children[0], settling);
    settling.outer_rows.push_back(children[0]->get());
    settle(*children[1], settling);
    settling.outer_rows.pop_back();
  } else {
    for (OperatorPtr* child : slot->children_mut()) settle(*child, settling);
  }
  if (auto* filter = dynamic_cast<FilterOperator*>(slot.get())) {
    OperatorPtr& input = *filter->children_mut().front();
    std::vector<Expression> rest;
    std::vector<Expression> conjuncts = flatten_and_predicates(*filter->filter_predicate());
    const std::size_t before = conjuncts.size();
    OperatorPtr checked = check_trails(std::move(input), std::move(conjuncts), rest, false, settling);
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
      input = check_trails(std::move(input), std::move(conjuncts), rest, true, settling);
      if (rest.size() != before) with->set_where(rest.empty() ? std::nullopt : std::optional(conjunction(std::move(rest))));
    }
  }
}

// Every check's conditions, as their clauses wrote them.
void checked_conditions(PhysicalOperator* op, std::vector<Expression>& storage) {
  if (op == nullptr) return;
  if (const auto* check = dynamic_cast<const TrailCheckOperator*>(op); check != nullptr && check->predicate()) {
    for (Expression& c : flatten_and_predicates(*check->predicate())) storage.push_back(std::move(c));
  }
  for (OperatorPtr* child : op->children_mut()) checked_conditions(child->get(), storage);
}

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
  auto fresh = [&](MadeTrailName kind) {
    std::string name;
    do {
      name = made_trail_name(kind, counter++);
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
        end->variable = fresh(MadeTrailName::Node);
        changed = true;
      }
    }
    for (query::PathSegment& seg : path.segments) {
      if (seg.edge.variable) continue;
      // A single relationship alone in its clause has nothing to keep apart.
      if (!seg.edge.length && relationships < 2) continue;
      seg.edge.variable = fresh(MadeTrailName::Relationship);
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
        if (auto it = item_of(now); it != with.items.end() && kept_for_trails(*it)) {
          now = *it->alias;  // kept already for another trail
          continue;
        }
        const bool hidden = query::is_made_name(now);
        std::string as = now;
        if (!hidden) {
          do {
            as = made_trail_name(MadeTrailName::Kept, counter++);
          } while (taken.contains(as));
          taken.insert(as);
          note_kept_for_trails(as);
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
  std::optional<TrailNeeds> own;
  const TrailNeeds* needs = trail_needs_in_force();
  if (needs == nullptr) needs = &own.emplace(TrailNeeds::of(query));
  const VarSet& read = needs->trail_names();
  if (read.empty()) return std::nullopt;
  VarSet taken = read;
  {
    const StatementNamesScope names(query);
    taken.insert(names.names().begin(), names.names().end());
  }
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

ExecResult<void> settle_late_trail_reads(OperatorPtr& root, const query::Query& query, const TrailNeeds& needs) {
  if (needs.empty()) return {};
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
  Settling settling{needs, {}, {}};
  settle(root, settling);
  path_shapes = previous;
  // Each need is met by a check that tests its condition: the clause's own
  // (the planner gave it the condition) or one this pass made.
  std::vector<Expression> checked;
  checked_conditions(root.get(), checked);
  for (const TrailNeed& need : needs.needs()) {
    if (std::find(settling.met.begin(), settling.met.end(), &need) != settling.met.end()) continue;
    const bool tested = std::any_of(checked.begin(), checked.end(), [&](const Expression& c) {
      return need.matches(unwrapped_condition(c));
    });
    if (tested) continue;
    std::string by;
    for (const std::string& name : need.reads) by += (by.empty() ? "`" : ", `") + name + "`";
    return std::unexpected(ExecutionError::planning(
        "A condition on the trails of " + by +
        " cannot choose among them where it is written; write it in the WHERE of the MATCH that binds them"));
  }
  return {};
}

}  // namespace tavrisk::executor
