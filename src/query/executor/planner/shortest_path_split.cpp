// A MATCH clause that holds a shortest path beside patterns of single nodes
// (`MATCH (a {id: $p}), (b:Person), p = shortestPath((a)-[*]-(b))`) means
// what the nodes' clause followed by the shortest path's clause means: a
// node alone uses no relationship, so the clause's relationships stay apart
// either way, and the shortest path is searched between each pair of its
// ends as before. Split so, the nodes are planned with the rows before them
// (an UNWIND's values probe the index per row) and the search runs from the
// ends they bind, instead of the clause being planned alone, searching to
// every node of its other end and joined afterwards.
//
// The clause's conditions stay after the shortest path's clause (the
// planner takes each to the first clause that binds what it reads), and a
// clause whose path or relationships a condition reads stays whole, so that
// no condition changes what the search finds. Fixed form, reading
// statements only.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

using Wheres = std::vector<std::pair<std::size_t, Expression>>;

// The names of the clause's shortest paths (the path and its
// relationships), when it is a mandatory clause of shortest paths beside
// single nodes only; nothing otherwise.
std::optional<VarSet> shortest_beside_nodes(const query::MatchClause& c) {
  if (c.optional || c.pattern.paths.size() < 2) return std::nullopt;
  VarSet names;
  bool shortest = false;
  bool nodes = false;
  for (const query::PathPattern& path : c.pattern.paths) {
    if (path.path_type == query::PathType::Normal) {
      if (!path.segments.empty()) return std::nullopt;
      nodes = true;
      continue;
    }
    shortest = true;
    if (path.path_variable) names.insert(*path.path_variable);
    for (const query::PathSegment& seg : path.segments) {
      if (seg.edge.variable) names.insert(*seg.edge.variable);
    }
  }
  if (!shortest || !nodes) return std::nullopt;
  return names;
}

bool reads_any(const Wheres& wheres, const VarSet& names) {
  return std::any_of(wheres.begin(), wheres.end(), [&](const auto& entry) {
    const VarSet read = expression_variables(entry.second);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return read.contains(n); });
  });
}

// Splits the clauses of one section, `matches[from, to)`, whose conditions
// `wheres` count the section's clauses from `from`; `counters` are other
// counts of the section's clauses read before something, kept in step.
bool split_section(std::vector<query::MatchClause>& matches, std::size_t from, std::size_t to, Wheres& wheres,
                   const std::vector<std::size_t*>& counters) {
  bool changed = false;
  for (std::size_t i = to; i-- > from;) {
    const std::optional<VarSet> names = shortest_beside_nodes(matches[i]);
    if (!names || reads_any(wheres, *names)) continue;
    query::MatchClause nodes_part;
    query::MatchClause paths_part;
    for (query::PathPattern& path : matches[i].pattern.paths) {
      (path.path_type == query::PathType::Normal ? nodes_part : paths_part).pattern.paths.push_back(std::move(path));
    }
    matches[i] = std::move(nodes_part);
    matches.insert(matches.begin() + static_cast<std::ptrdiff_t>(i + 1), std::move(paths_part));
    const std::size_t local = i - from;
    for (auto& entry : wheres) {
      if (entry.first > local) ++entry.first;
    }
    for (std::size_t* counter : counters) {
      if (*counter > local) ++*counter;
    }
    changed = true;
  }
  return changed;
}

}  // namespace

std::optional<query::Query> split_shortest_paths(const query::Query& query) {
  if (query.pipeline_form || query_writes(query)) return std::nullopt;
  const auto holds = [](const std::vector<query::MatchClause>& clauses) {
    return std::any_of(clauses.begin(), clauses.end(),
                       [](const query::MatchClause& c) { return shortest_beside_nodes(c).has_value(); });
  };
  bool any = holds(query.match_clauses);
  for (const query::WithStage& stage : query.with_chain) any = any || holds(stage.matches);
  if (!any) return std::nullopt;

  query::Query out = query;
  bool changed = false;
  const std::size_t head = std::min(out.matches_before_with.value_or(out.match_clauses.size()), out.match_clauses.size());
  // The section after the last WITH first: splitting the head moves it.
  if (out.with_clause && head < out.match_clauses.size() && !(out.where_after_with && out.wheres_after_with.empty())) {
    changed = split_section(out.match_clauses, head, out.match_clauses.size(), out.wheres_after_with, {}) || changed;
  }
  if (!(out.where_clause && out.leading_wheres.empty())) {
    std::size_t before_with = out.matches_before_with.value_or(0);
    std::size_t unwind_at = out.unwind_after_matches.value_or(0);
    std::size_t call_at = out.call_after_matches.value_or(0);
    std::vector<std::size_t*> counters;
    if (out.matches_before_with) counters.push_back(&before_with);
    if (out.unwind_after_matches) counters.push_back(&unwind_at);
    if (out.call_after_matches) counters.push_back(&call_at);
    if (split_section(out.match_clauses, 0, head, out.leading_wheres, counters)) {
      changed = true;
      if (out.matches_before_with) out.matches_before_with = before_with;
      if (out.unwind_after_matches) out.unwind_after_matches = unwind_at;
      if (out.call_after_matches) out.call_after_matches = call_at;
    }
  }
  for (query::WithStage& stage : out.with_chain) {
    if (stage.where && stage.wheres.empty()) continue;
    changed = split_section(stage.matches, 0, stage.matches.size(), stage.wheres, {}) || changed;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace tavrisk::executor
