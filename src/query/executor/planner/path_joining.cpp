// A path written in parts planned as the one path it means. Within one
// MATCH clause no relationship is matched twice, across its comma paths
// too; separate clauses do not constrain each other. So two mandatory
// clauses mean one clause exactly when the WHERE keeps apart every pair of
// their relationships that could be the same one (`id(x) <> id(y)`; types
// that cannot overlap need none), and comma paths that meet at a node mean
// the one path through it. Those conditions then always hold and are
// dropped, so the statement gets the shortcuts and joins of the one path.
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/parser/builder_util.h"
#include "query/parser/strict_condition.h"

namespace tavrisk::executor {

using query::Expression;
using query::MatchClause;
using query::NodePattern;
using query::PathPattern;

namespace {

using NamePair = std::pair<std::string, std::string>;

NamePair ordered(std::string a, std::string b) {
  if (b < a) std::swap(a, b);
  return {std::move(a), std::move(b)};
}

// A path of single hops without a name or a shortest-path search: its
// relationships are compared one by one with those of the other paths.
bool plain_path(const PathPattern& path) {
  if (path.path_variable || path.path_type != query::PathType::Normal) return false;
  return std::none_of(path.segments.begin(), path.segments.end(),
                      [](const query::PathSegment& s) { return s.edge.length.has_value(); });
}

bool plain_clause(const MatchClause& clause) {
  return !clause.optional && !clause.pattern.paths.empty() &&
         std::all_of(clause.pattern.paths.begin(), clause.pattern.paths.end(), plain_path);
}

std::vector<const query::EdgePattern*> relationships(const MatchClause& clause) {
  std::vector<const query::EdgePattern*> out;
  for (const auto& path : clause.pattern.paths) {
    for (const auto& seg : path.segments) out.push_back(&seg.edge);
  }
  return out;
}

// A relationship with the names of the nodes it joins (empty when unnamed).
struct Hop {
  const query::EdgePattern* edge;
  std::string from;
  std::string to;
};

std::vector<Hop> hops(const MatchClause& clause) {
  std::vector<Hop> out;
  for (const auto& path : clause.pattern.paths) {
    const NodePattern* prev = &path.start;
    for (const auto& seg : path.segments) {
      out.push_back({&seg.edge, prev->variable.value_or(""), seg.node.variable.value_or("")});
      prev = &seg.node;
    }
  }
  return out;
}

VarSet node_names(const MatchClause& clause) {
  VarSet out;
  for (const auto& path : clause.pattern.paths) {
    if (path.start.variable) out.insert(*path.start.variable);
    for (const auto& seg : path.segments) {
      if (seg.node.variable) out.insert(*seg.node.variable);
    }
  }
  return out;
}

// Whether one relationship could match both patterns (an untyped one
// matches every type).
bool may_overlap(const query::EdgePattern& a, const query::EdgePattern& b) {
  if (a.types.empty() || b.types.empty()) return true;
  return std::any_of(a.types.begin(), a.types.end(), [&](const std::string& t) {
    return std::find(b.types.begin(), b.types.end(), t) != b.types.end();
  });
}

const std::string* id_argument(const query::Box<Expression>& e) {
  if (!e) return nullptr;
  const auto* f = e->as<Expression::Function>();
  if (f == nullptr || f->distinct || f->args.size() != 1 || !query::parser::detail::iequals(f->name, "id")) return nullptr;
  const auto* v = f->args[0].as<Expression::Variable>();
  return v != nullptr ? &v->name : nullptr;
}

// What the WHERE says differs: pairs of names whose ids differ, and pairs
// of names that differ (nodes compare by identity).
struct Unequal {
  std::set<NamePair> ids;
  std::set<NamePair> values;
  bool nodes(const std::string& x, const std::string& y) const {
    if (x.empty() || y.empty() || x == y) return false;
    return ids.contains(ordered(x, y)) || values.contains(ordered(x, y));
  }
};

const std::string* variable_name(const query::Box<Expression>& e) {
  const auto* v = e ? e->as<Expression::Variable>() : nullptr;
  return v != nullptr ? &v->name : nullptr;
}

// The two names of a conjunct `id(x) <> id(y)`, `x <> y` or its `NOT ... =`
// form (also as a WITH's condition moved below it), x and y different;
// `by_id` tells which.
std::optional<NamePair> unequal_names(const Expression& conjunct, bool& by_id) {
  const Expression* e = &conjunct;
  if (const Expression* inner = query::strict_condition_of(*e)) e = inner;
  const auto* b = e->as<Expression::Binary>();
  if (b == nullptr || b->op != query::BinaryOp::Ne) {
    const auto* u = e->as<Expression::Unary>();
    if (u == nullptr || u->op != query::UnaryOp::Not || !u->expr) return std::nullopt;
    b = u->expr->as<Expression::Binary>();
    if (b == nullptr || b->op != query::BinaryOp::Eq) return std::nullopt;
  }
  const std::string* x = id_argument(b->left);
  const std::string* y = id_argument(b->right);
  by_id = x != nullptr && y != nullptr;
  if (!by_id) {
    x = variable_name(b->left);
    y = variable_name(b->right);
  }
  if (x == nullptr || y == nullptr || *x == *y) return std::nullopt;
  return ordered(*x, *y);
}

std::optional<NamePair> unequal_ids(const Expression& conjunct) {
  bool by_id = false;
  std::optional<NamePair> pair = unequal_names(conjunct, by_id);
  if (!by_id) return std::nullopt;
  return pair;
}

// Whether relationships x and y cannot be one: their ids differ, or they
// share an end and their other ends differ (one relationship joins the same
// two nodes).
bool kept_apart(const Hop& x, const Hop& y, const Unequal& unequal) {
  if (x.edge->variable && y.edge->variable && unequal.ids.contains(ordered(*x.edge->variable, *y.edge->variable))) {
    return true;
  }
  for (const auto& [j, u] : {std::pair{x.from, x.to}, std::pair{x.to, x.from}}) {
    if (j.empty()) continue;
    if (j == y.from && unequal.nodes(u, y.to)) return true;
    if (j == y.to && unequal.nodes(u, y.from)) return true;
  }
  return false;
}

// How often each relationship name is written across the clauses.
std::map<std::string, int, std::less<>> relationship_uses(std::span<const MatchClause> clauses) {
  std::map<std::string, int, std::less<>> out;
  for (const auto& clause : clauses) {
    for (const auto* edge : relationships(clause)) {
      if (edge->variable) ++out[*edge->variable];
    }
  }
  return out;
}

// Whether clause b's paths may join clause a's: both mandatory and plain,
// meeting at a node, naming no relationship in common, and every pair of
// their relationships that could be one kept apart by what the WHERE says.
bool same_as_one_clause(const MatchClause& a, const MatchClause& b, const Unequal& unequal) {
  if (!plain_clause(a) || !plain_clause(b) || !any_in(node_names(a), node_names(b))) return false;
  for (const Hop& x : hops(a)) {
    for (const Hop& y : hops(b)) {
      if (x.edge->variable && y.edge->variable && *x.edge->variable == *y.edge->variable) return false;
      if (may_overlap(*x.edge, *y.edge) && !kept_apart(x, y, unequal)) return false;
    }
  }
  return true;
}

// Adds the entries of `from` (keys not in `into`).
template <class Map>
void merge_map(std::optional<Map>& into, const std::optional<Map>& from) {
  if (!from) return;
  if (!into) {
    into = from;
    return;
  }
  for (const auto& entry : *from) into->emplace(entry.first, entry.second);
}

// The one node pattern two patterns of the same node mean, when a node
// pattern can say it: labels written on one side only (or the same on
// both; several labels match any of them, so two different lists cannot be
// one), property keys written once.
std::optional<NodePattern> merged_node(const NodePattern& a, const NodePattern& b) {
  NodePattern out = a;
  if (out.labels.empty()) {
    out.labels = b.labels;
  } else if (!b.labels.empty() && b.labels != a.labels) {
    return std::nullopt;
  }
  auto written = [](const NodePattern& n, std::string_view key) {
    return (n.properties && n.properties->contains(key)) || (n.property_exprs && n.property_exprs->contains(key));
  };
  if (b.properties) {
    for (const auto& entry : *b.properties) {
      if (written(a, entry.first)) return std::nullopt;
    }
  }
  if (b.property_exprs) {
    for (const auto& entry : *b.property_exprs) {
      if (written(a, entry.first)) return std::nullopt;
    }
  }
  merge_map(out.properties, b.properties);
  merge_map(out.property_exprs, b.property_exprs);
  return out;
}

const NodePattern& last_node(const PathPattern& p) {
  return p.segments.empty() ? p.start : p.segments.back().node;
}

// `first` then `second`, which starts at the node `first` ends at.
std::optional<PathPattern> concatenated(const PathPattern& first, const PathPattern& second) {
  const NodePattern& end = last_node(first);
  if (!end.variable || !second.start.variable || *end.variable != *second.start.variable) return std::nullopt;
  std::optional<NodePattern> node = merged_node(end, second.start);
  if (!node) return std::nullopt;
  PathPattern out = first;
  if (out.segments.empty()) {
    out.start = std::move(*node);
  } else {
    out.segments.back().node = std::move(*node);
  }
  out.segments.insert(out.segments.end(), second.segments.begin(), second.segments.end());
  return out;
}

// A path of one node folded into a node of `q` it names.
std::optional<PathPattern> folded(const PathPattern& node, const PathPattern& q) {
  if (!node.start.variable) return std::nullopt;
  PathPattern out = q;
  auto fold = [&](NodePattern& n) {
    if (!n.variable || *n.variable != *node.start.variable) return false;
    std::optional<NodePattern> m = merged_node(n, node.start);
    if (!m) return false;
    n = std::move(*m);
    return true;
  };
  if (fold(out.start)) return out;
  for (auto& seg : out.segments) {
    if (fold(seg.node)) return out;
  }
  return std::nullopt;
}

// Two paths of one clause that meet at an end of each, as one path; a path
// of one node as the other path through it.
std::optional<PathPattern> joined(const PathPattern& p, const PathPattern& q, bool hops) {
  // Within one clause a variable-length hop keeps its trail apart from the
  // clause's other relationships whether its path is written apart or not.
  auto joinable = [&](const PathPattern& path) {
    return hops ? !path.path_variable && path.path_type == query::PathType::Normal : plain_path(path);
  };
  if (!joinable(p) || !joinable(q)) return std::nullopt;
  if (p.segments.empty()) return folded(p, q);
  if (q.segments.empty()) return folded(q, p);
  // A relationship named in both is one relationship, which one path could
  // not walk twice.
  for (const auto& a : p.segments) {
    for (const auto& b : q.segments) {
      if (a.edge.variable && b.edge.variable && *a.edge.variable == *b.edge.variable) return std::nullopt;
    }
  }
  // A hop's list comes in the written order: a path is written the other
  // way round only where no hop of it has a list name.
  auto reversible = [](const PathPattern& path) {
    return std::none_of(path.segments.begin(), path.segments.end(),
                        [](const query::PathSegment& s) { return s.edge.length && s.edge.variable; });
  };
  if (auto j = concatenated(p, q)) return j;
  if (reversible(q)) {
    if (auto j = concatenated(p, reverse_path(q))) return j;
  }
  if (reversible(p)) {
    if (auto j = concatenated(reverse_path(p), q)) return j;
  }
  return concatenated(q, p);
}

// Joins the clause's paths that meet at an end while any do (`hops`: paths
// with variable-length hops too, for the paths of one clause as written).
bool join_comma_paths(MatchClause& clause, bool hops = false) {
  if (hops ? clause.optional || clause.pattern.paths.empty() : !plain_clause(clause)) return false;
  auto& paths = clause.pattern.paths;
  bool changed = false;
  for (bool again = true; again;) {
    again = false;
    for (std::size_t i = 0; i < paths.size() && !again; ++i) {
      for (std::size_t j = i + 1; j < paths.size() && !again; ++j) {
        if (auto one = joined(paths[i], paths[j], hops)) {
          paths[i] = std::move(*one);
          paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(j));
          again = changed = true;
        }
      }
    }
  }
  return changed;
}

// The predicate without the conjuncts `drop` answers true for; nothing
// when none is left.
template <class Drop>
std::optional<Expression> without(const Expression& predicate, Drop&& drop, bool& dropped) {
  std::vector<Expression> kept;
  for (Expression& conjunct : flatten_and_predicates(predicate)) {
    if (drop(conjunct)) {
      dropped = true;
    } else {
      kept.push_back(std::move(conjunct));
    }
  }
  if (kept.empty()) return std::nullopt;
  return conjunction(std::move(kept));
}

}  // namespace

bool relationships_may_repeat(const query::PathPattern& path) {
  const auto& segs = path.segments;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (segs[i].edge.length) return true;
    for (std::size_t j = i + 1; j < segs.size(); ++j) {
      if (may_overlap(segs[i].edge, segs[j].edge)) return true;
    }
  }
  return false;
}

std::optional<query::Query> join_split_paths(const query::Query& query) {
  // An UNWIND written first gives every clause after it the same rows.
  const bool unwind_first_only = query.unwind_first && !query.unwind_after_matches && query.with_chain.empty();
  if (query.pipeline_form || (query.unwind_clause && !unwind_first_only) || !query.unwind_clauses.empty() ||
      query.call_clause || query_writes(query) || query.match_clauses.empty()) {
    return std::nullopt;
  }
  const std::size_t leading =
      std::min(query.matches_before_with.value_or(query.match_clauses.size()), query.match_clauses.size());
  if (leading == 0) return std::nullopt;
  // One path alone has nothing to join, and without a WHERE no condition
  // to drop.
  if (leading == 1 && query.match_clauses[0].pattern.paths.size() == 1 && !query.where_clause) return std::nullopt;
  const auto first = query.match_clauses.begin();
  if (std::any_of(first, first + static_cast<std::ptrdiff_t>(leading), [](const MatchClause& c) { return c.optional; })) {
    return std::nullopt;
  }
  // A WHERE whose place among the clauses is not known goes where its names
  // are bound; among mandatory clauses that gives the same rows anywhere.
  std::vector<std::pair<std::size_t, Expression>> wheres = query.leading_wheres;
  Unequal stated;
  auto note = [&](const Expression& predicate) {
    for (const Expression& conjunct : flatten_and_predicates(predicate)) {
      bool by_id = false;
      if (auto pair = unequal_names(conjunct, by_id)) (by_id ? stated.ids : stated.values).insert(std::move(*pair));
    }
  };
  if (!wheres.empty()) {
    for (const auto& [at, predicate] : wheres) note(predicate);
  } else if (query.where_clause) {
    note(query.where_clause->predicate);
  }

  std::vector<MatchClause> clauses(first, first + static_cast<std::ptrdiff_t>(leading));
  bool changed = false;
  // Clause j joins clause i; a WHERE written after a later clause counts
  // one clause fewer before it.
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    for (std::size_t j = i + 1; j < clauses.size();) {
      // Only where some paths then join: two clauses of paths apart plan
      // as well as one clause of them (and keep their shapes).
      MatchClause one = clauses[i];
      one.pattern.paths.insert(one.pattern.paths.end(), clauses[j].pattern.paths.begin(),
                               clauses[j].pattern.paths.end());
      if (!same_as_one_clause(clauses[i], clauses[j], stated) || !join_comma_paths(one)) {
        ++j;
        continue;
      }
      clauses[i] = std::move(one);
      clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(j));
      for (auto& [at, predicate] : wheres) {
        if (at > j) --at;
      }
      changed = true;
      j = i + 1;
    }
  }
  for (MatchClause& clause : clauses) changed = join_comma_paths(clause, true) || changed;

  // `id(x) <> id(y)` of two relationships of one plain clause, each written
  // once, always holds.
  const auto uses = relationship_uses(clauses);
  std::map<std::string, std::size_t, std::less<>> clause_of;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (!plain_clause(clauses[i])) continue;
    for (const auto* edge : relationships(clauses[i])) {
      if (edge->variable && uses.at(*edge->variable) == 1) clause_of[*edge->variable] = i;
    }
  }
  auto always_true = [&](const Expression& conjunct) {
    const std::optional<NamePair> pair = unequal_ids(conjunct);
    if (!pair) return false;
    const auto x = clause_of.find(pair->first);
    const auto y = clause_of.find(pair->second);
    return x != clause_of.end() && y != clause_of.end() && x->second == y->second;
  };
  bool dropped = false;
  std::optional<query::WhereClause> where;
  if (!wheres.empty()) {
    std::vector<std::pair<std::size_t, Expression>> kept;
    for (auto& [at, predicate] : wheres) {
      if (auto rest = without(predicate, always_true, dropped)) kept.emplace_back(at, std::move(*rest));
    }
    wheres = std::move(kept);
    std::vector<Expression> all;
    for (const auto& entry : wheres) all.push_back(entry.second);
    if (!all.empty()) where = query::WhereClause{conjunction(std::move(all))};
  } else if (query.where_clause) {
    if (auto rest = without(query.where_clause->predicate, always_true, dropped)) where = query::WhereClause{*rest};
  }
  if (!changed && !dropped) return std::nullopt;

  query::Query out = query;
  const std::size_t merged = leading - clauses.size();
  out.match_clauses.erase(out.match_clauses.begin(), out.match_clauses.begin() + static_cast<std::ptrdiff_t>(leading));
  out.match_clauses.insert(out.match_clauses.begin(), clauses.begin(), clauses.end());
  if (out.matches_before_with) *out.matches_before_with -= merged;
  out.leading_wheres = std::move(wheres);
  out.where_clause = std::move(where);
  return out;
}

}  // namespace tavrisk::executor
