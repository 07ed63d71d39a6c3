// RETURN * and WITH * expansion.
#include "query/parser/star_expansion.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace tavrisk::query::parser {

namespace {

// The name a projection item passes on: its alias, else a plain variable's name.
const std::string* listed_name(const ReturnItem& item) noexcept {
  // The pointer borrows from the item, so a caller must use or copy the name before that item is
  // moved or its list replaced.
  if (item.alias) return &*item.alias;
  if (const auto* v = item.expression.as<Expression::Variable>()) return &v->name;
  return nullptr;
}

}  // namespace

std::string StarBudget::message() {
  return "RETURN * and WITH * would produce more than " + std::to_string(kMaxStarItems) + " result columns";
}

// A star is held as a plain variable named "*"; with an alias it counts as an ordinary item and is
// left as it stands.
bool is_star_item(const ReturnItem& item) noexcept {
  if (item.alias) return false;
  const auto* v = item.expression.as<Expression::Variable>();
  return v != nullptr && v->name == "*";
}

void StarScope::add(std::string_view name) {
  // The set answers the membership test and the vector keeps the order, so both must change
  // together. A name bound again keeps its first position.
  if (present_.contains(name)) return;
  present_.emplace(name);
  names_.emplace_back(name);
}

// The order of the adds becomes the column order of a later star: MATCH p = (a)-[r]->(b) yields p,
// a, r, b.
void StarScope::bind_match(const Pattern& pattern) {
  for (const PathPattern& path : pattern.paths) {
    if (path.path_variable) add(*path.path_variable);
    if (path.start.variable) add(*path.start.variable);
    for (const PathSegment& segment : path.segments) {
      if (segment.edge.variable) add(*segment.edge.variable);
      if (segment.node.variable) add(*segment.node.variable);
    }
  }
}

void StarScope::bind_written(const Pattern& pattern) {
  for (const PathPattern& path : pattern.paths) {
    if (path.start.variable) add(*path.start.variable);
    for (const PathSegment& segment : path.segments) {
      if (segment.edge.variable) add(*segment.edge.variable);
      if (segment.node.variable) add(*segment.node.variable);
    }
  }
}

void StarScope::bind_yield(const CallClause& call) {
  for (const YieldItem& item : call.yield_items) add(item.alias ? *item.alias : item.name);
}

void StarScope::bind_listed(const std::vector<ReturnItem>& items) {
  for (const ReturnItem& item : items) {
    if (const std::string* name = listed_name(item)) add(*name);
  }
}

void StarScope::expand(std::vector<ReturnItem>& items) const {
  if (std::none_of(items.begin(), items.end(), is_star_item)) return;
  // Names are gathered from the whole list first, so an item after the star also suppresses its
  // name: with a, b, c in scope, `*, b` becomes a, c, b.
  StringSet listed;
  for (const ReturnItem& item : items) {
    if (is_star_item(item)) continue;
    if (const std::string* name = listed_name(item)) listed.emplace(*name);
  }
  std::vector<ReturnItem> out;
  out.reserve(items.size() + names_.size());
  for (ReturnItem& item : items) {
    if (!is_star_item(item)) {
      out.push_back(std::move(item));
      continue;
    }
    for (const std::string& name : names_) {
      if (listed.contains(name)) continue;
      // Only an item really added is charged, as listed names are skipped above. On refusal the
      // budget records the overrun, and the ordinary items that follow are still kept.
      if (!budget_->take()) break;
      out.push_back(ReturnItem{Expression::variable(name), std::nullopt, std::nullopt});
    }
  }
  items = std::move(out);
}

void StarScope::project(std::vector<ReturnItem>& items) {
  // Expansion has to come before the clearing, since it reads the old scope; the new scope is then
  // bound from the expanded list. With a and b in scope, `WITH *, a.v AS x` leaves a, b, x.
  expand(items);
  names_.clear();
  present_.clear();
  bind_listed(items);
}

namespace {

void expand_pipeline(Query& query, StarBudget& budget) {
  StarScope scope(budget);
  const ReturnClause* last_return = nullptr;
  for (Clause& clause : query.clauses) {
    std::visit(
        [&](auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, MatchClause>) {
            scope.bind_match(c.pattern);
          } else if constexpr (std::is_same_v<T, UnwindClause>) {
            scope.add(c.variable);
          } else if constexpr (std::is_same_v<T, WithClause>) {
            scope.project(c.items);
          } else if constexpr (std::is_same_v<T, CreateClause> || std::is_same_v<T, MergeClause>) {
            scope.bind_written(c.pattern);
          } else if constexpr (std::is_same_v<T, CallClause>) {
            scope.bind_yield(c);
          } else if constexpr (std::is_same_v<T, ReturnClause>) {
            // A RETURN that more clauses follow hands on only its columns.
            scope.project(c.items);
            last_return = &c;
          }
        },
        clause);
  }
  if (query.return_clause && std::any_of(query.return_clause->items.begin(), query.return_clause->items.end(),
                                         is_star_item)) {
    // That RETURN was already expanded in the loop, so copying it keeps the two equal and charges
    // the budget once for its stars.
    if (last_return != nullptr) {
      query.return_clause = *last_return;
    } else {
      scope.expand(query.return_clause->items);
    }
  }
}

// The fixed form's slots do not record every position of the text; the
// statement builders expand in text order, so this pass only meets stars in
// a Query put together by other means and takes the slots in the order the
// grammar writes them.
void expand_slots(Query& query, StarBudget& budget) {
  StarScope scope(budget);
  // Splits the MATCH clauses around the WITH: with 3 clauses and a recorded 2, the first two are
  // bound before it and the third after. The minimum keeps a larger recorded count within the
  // list.
  const std::size_t head =
      query.matches_before_with ? std::min(*query.matches_before_with, query.match_clauses.size())
                                : query.match_clauses.size();
  for (std::size_t i = 0; i < head; ++i) scope.bind_match(query.match_clauses[i].pattern);
  const bool has_with = query.with_clause.has_value() || !query.with_chain.empty();
  // This slot is bound at one of two places: here without a WITH, otherwise after the last WITH,
  // whose narrowing would drop the name.
  if (!has_with && query.unwind_clause) scope.add(query.unwind_clause->variable);
  if (query.call_clause) scope.bind_yield(*query.call_clause);
  if (query.call_subquery && query.call_subquery->return_clause) {
    scope.bind_listed(query.call_subquery->return_clause->items);
  }
  for (WithStage& stage : query.with_chain) {
    scope.project(stage.with.items);
    if (stage.unwind) scope.add(stage.unwind->variable);
    for (const MatchClause& m : stage.matches) scope.bind_match(m.pattern);
  }
  if (query.with_clause) scope.project(query.with_clause->items);
  if (has_with && query.unwind_clause) scope.add(query.unwind_clause->variable);
  for (const UnwindClause& u : query.unwind_clauses) scope.add(u.variable);
  for (std::size_t i = head; i < query.match_clauses.size(); ++i) scope.bind_match(query.match_clauses[i].pattern);
  if (query.create_clause) scope.bind_written(query.create_clause->pattern);
  if (query.merge_clause) scope.bind_written(query.merge_clause->pattern);
  if (query.return_clause) scope.expand(query.return_clause->items);
}

void expand_all(Query& query, StarBudget& budget) {
  // The subquery goes first because its RETURN items are bound into the outer scope; a star still
  // unexpanded there would be bound as a variable named "*".
  if (query.call_subquery) expand_all(*query.call_subquery, budget);
  if (query.pipeline_form) {
    expand_pipeline(query, budget);
  } else {
    expand_slots(query, budget);
  }
  // Each part starts with an empty scope of its own but draws on the same budget.
  for (UnionPart& part : query.union_queries) expand_all(part.query, budget);
}

}  // namespace

bool expand_stars(Query& query) {
  StarBudget budget;
  expand_all(query, budget);
  // Exactly 262144 added items still succeed; the overrun is set by the first item refused after
  // them.
  return !budget.overrun();
}

}  // namespace tavrisk::query::parser
