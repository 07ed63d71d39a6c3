// RETURN * and WITH *: the names in scope at a point of a query, and the
// replacement of each star item by one item per name.
//
// The statement builders keep a `StarScope` while they walk a statement in
// text order and expand each star where it stands, so a star sees exactly the
// variables bound before it, as narrowed by the WITH clauses before it.
// `expand_stars` does the same for a whole `Query` after it is built: the
// pipeline form's clause list in order, the slots of the fixed form, every
// UNION part and the CALL { } subquery.
//
// Ownership: plain values, no locks; a scope belongs to one build.
#pragma once

#include "graph/model/hash.h"
#include "query/parser/ast.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrisk::query::parser {

// The most items RETURN * and WITH * may add to one query, all stars
// together. Each star copies the whole scope, so a text with many names and
// many stars would otherwise grow with the square of its length.
inline constexpr std::size_t kMaxStarItems = std::size_t{1} << 18;

// What is left of kMaxStarItems while one query is built; shared by the
// scopes of its statements, UNION parts and subqueries.
class StarBudget {
 public:
  // Takes one item; false (and marks the overrun) when none is left.
  bool take() noexcept {
    if (remaining_ == 0) {
      overrun_ = true;
      return false;
    }
    --remaining_;
    return true;
  }
  bool overrun() const noexcept { return overrun_; }
  // The SemanticError message of a query that overran the budget.
  static std::string message();

 private:
  std::size_t remaining_ = kMaxStarItems;
  bool overrun_ = false;
};

// Names in scope, in the order first bound, without repeats (byte equality).
class StarScope {
 public:
  // A scope whose stars draw on `budget` (which must outlive the scope).
  explicit StarScope(StarBudget& budget) noexcept : budget_(&budget) {}

  void add(std::string_view name);
  // MATCH: each path's name, its start node, then each edge and node.
  void bind_match(const Pattern& pattern);
  // CREATE and MERGE: the start node, then each edge and node; the name of a
  // written path is not bound.
  void bind_written(const Pattern& pattern);
  // CALL ... YIELD: each item's alias, else its name.
  void bind_yield(const CallClause& call);
  // The listed names of a projection: each item's alias, else the name of a
  // plain variable; other items add nothing.
  void bind_listed(const std::vector<ReturnItem>& items);

  // Replaces the star items of `items` by one item per name in scope that no
  // other item of the list already lists. Once the budget is spent, stars
  // add nothing more.
  void expand(std::vector<ReturnItem>& items) const;
  // A WITH (or a RETURN the pipeline form continues after): expands its
  // stars, then only the names it lists stay in scope.
  void project(std::vector<ReturnItem>& items);

  const std::vector<std::string>& names() const noexcept { return names_; }
  bool contains(std::string_view name) const { return present_.contains(name); }

 private:
  StarBudget* budget_;
  std::vector<std::string> names_;
  StringSet present_;
};

// A RETURN or WITH item that stands for RETURN * / WITH *.
bool is_star_item(const ReturnItem& item) noexcept;

// Replaces every remaining star item of `query`, its UNION parts and its
// CALL { } subquery by the variables in scope at that item. False when the
// stars would add more than kMaxStarItems items (the query is then only
// partly expanded and is to be refused with StarBudget::message()).
bool expand_stars(Query& query);

}  // namespace tavrisk::query::parser
