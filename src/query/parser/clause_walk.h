// One query part's clauses in the order they were written, for the checks
// that follow what is bound where: the pipeline form's clause list as it
// stands, and the fixed form's slots put back in text order.
//
// Header-only; no state. The visitor `v` answers, each with a `Validated`:
//   v.step(c)            for every clause kind of `Clause` but RETURN (a
//                        WHERE of the fixed form arrives as a WhereClause);
//   v.subquery(q)        for a CALL { } subquery, where it stands;
//   v.projection(r, o)   for a RETURN, `o` the statement's ORDER BY when it
//                        is the last RETURN, else empty.
// The first failing answer ends the walk and is returned. UNION parts are
// left to the caller.
#pragma once

#include "query/parser/ast.h"
#include "query/parser/validation.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>
#include <variant>

namespace tavrisk::query::parser {

// The inline property maps of a pattern that hold expressions, path by path
// in text order; `f(map)` answers a `Validated`, and the first failing
// answer is returned.
template <class F>
Validated walk_property_maps(const Pattern& pattern, F&& f) {
  auto each = [&](const std::optional<ExpressionMap>& map) -> Validated { return map ? f(*map) : Validated{}; };
  for (const PathPattern& path : pattern.paths) {
    if (auto r = each(path.start.property_exprs); !r) return r;
    for (const PathSegment& s : path.segments) {
      if (auto r = each(s.edge.property_exprs); !r) return r;
      if (auto r = each(s.node.property_exprs); !r) return r;
    }
  }
  return {};
}

// The body of a FOREACH by kind: its CREATE, SET, REMOVE and DELETE clauses,
// each kind in text order; `f(clause)` answers a `Validated`, and the first
// failing answer is returned.
template <class F>
Validated walk_foreach_body(const ForeachClause& c, F&& f) {
  for (const CreateClause& create : c.create_clauses) {
    if (auto r = f(create); !r) return r;
  }
  for (const SetClause& set : c.set_clauses) {
    if (auto r = f(set); !r) return r;
  }
  for (const RemoveClause& remove : c.remove_clauses) {
    if (auto r = f(remove); !r) return r;
  }
  for (const DeleteClause& del : c.delete_clauses) {
    if (auto r = f(del); !r) return r;
  }
  return {};
}

namespace detail {
// A visitor that sets `kWheresInPlace` gets each WHERE of the fixed form
// where it was written; others get a section's WHEREs as one AND after the
// section's clauses.
template <class V>
constexpr bool wheres_in_place() {
  if constexpr (requires { V::kWheresInPlace; }) {
    return V::kWheresInPlace;
  } else {
    return false;
  }
}
}  // namespace detail

template <class V>
Validated walk_clauses(const Query& query, V& v) {
  static const std::optional<OrderByClause> kNoOrder;
  if (query.pipeline_form) {
    const ReturnClause* last_return = nullptr;
    for (const Clause& clause : query.clauses) {
      if (const auto* ret = std::get_if<ReturnClause>(&clause)) last_return = ret;
    }
    for (const Clause& clause : query.clauses) {
      Validated r;
      if (const auto* ret = std::get_if<ReturnClause>(&clause)) {
        r = v.projection(*ret, ret == last_return ? query.order_by : kNoOrder);
      } else {
        r = std::visit(
            [&](const auto& c) -> Validated {
              if constexpr (std::is_same_v<std::decay_t<decltype(c)>, ReturnClause>) {
                return {};
              } else {
                return v.step(c);
              }
            },
            clause);
      }
      if (!r) return r;
    }
    return {};
  }

  // The fixed form keeps the head (what comes before the first WITH) and
  // each WITH's stage in slots; the first UNWIND of the head sits in the
  // UNWIND slot, or in the first stage's once a second WITH closed it. The
  // WHEREs of the head are one AND, read after all of the head.
  const bool has_with = query.with_clause.has_value() || !query.with_chain.empty();
  const std::size_t head =
      std::min(query.matches_before_with.value_or(query.match_clauses.size()), query.match_clauses.size());
  const UnwindClause* head_unwind = nullptr;
  if (query.unwind_first || query.unwind_after_matches || !has_with) {
    head_unwind = query.with_chain.empty() ? (query.unwind_clause ? &*query.unwind_clause : nullptr)
                  : query.with_chain.front().unwind ? &*query.with_chain.front().unwind
                                                    : nullptr;
  }
  auto where = [&](const std::optional<WhereClause>& w) -> Validated { return w ? v.step(*w) : Validated{}; };
  // The UNWIND clauses read after the `withs`-th WITH: the slot's, unless
  // that is the head's, then the others.
  auto unwinds = [&](const std::optional<UnwindClause>& slot, std::size_t withs) -> Validated {
    if (slot && &*slot != head_unwind) {
      if (auto r = v.step(*slot); !r) return r;
    }
    for (std::size_t i = 0; i < query.unwind_clauses.size(); ++i) {
      const std::size_t after = i < query.unwinds_after_with.size() ? query.unwinds_after_with[i] : 0;
      if (after != withs) continue;
      if (auto r = v.step(query.unwind_clauses[i]); !r) return r;
    }
    return {};
  };
  auto matches = [&](auto first, auto last) -> Validated {
    for (auto it = first; it != last; ++it) {
      if (auto r = v.step(*it); !r) return r;
    }
    return {};
  };
  auto each = [&](const auto& slots) -> Validated {
    for (const auto& c : slots) {
      if (auto r = v.step(c); !r) return r;
    }
    return {};
  };
  auto one = [&](const auto& slot) -> Validated { return slot ? v.step(*slot) : Validated{}; };

  // The head's UNWIND and CALL stand where they were read among its MATCH
  // clauses: an UNWIND statement's UNWIND clauses first, a statement that
  // opens with CALL (a procedure or a subquery) has its MATCH after it.
  const bool call_first = !query.call_after_matches && !has_with;
  const bool call_in_head = query.call_after_matches.has_value() || !has_with;
  const std::size_t call_at = call_first ? 0 : std::min(query.call_after_matches.value_or(head), head);
  const std::size_t unwind_at = query.unwind_first ? 0 : std::min(query.unwind_after_matches.value_or(head), head);
  auto call = [&]() -> Validated {
    if (query.call_clause) {
      if (auto r = v.step(*query.call_clause); !r) return r;
    }
    if (query.call_subquery) return v.subquery(*query.call_subquery);
    return {};
  };
  // Each WHERE written after the `count`-th MATCH of its section, stepped
  // in place by a visitor that asks for it; a section whose places were not
  // kept (a statement a rewrite made) has its AND read after it.
  constexpr bool in_place = detail::wheres_in_place<V>();
  using Placed = std::vector<std::pair<std::size_t, Expression>>;
  auto placed = [&](const Placed& wheres, std::size_t count) -> Validated {
    for (const auto& [at, predicate] : wheres) {
      if (at != count) continue;
      if (auto r = v.step(WhereClause{predicate}); !r) return r;
    }
    return {};
  };
  const bool head_in_place = in_place && !query.leading_wheres.empty();
  for (std::size_t i = 0; i <= head; ++i) {
    if (call_in_head && i == call_at) {
      if (auto r = call(); !r) return r;
    }
    if (i == unwind_at) {
      if (head_unwind != nullptr) {
        if (auto r = v.step(*head_unwind); !r) return r;
      }
      if (auto r = unwinds(std::nullopt, 0); !r) return r;
    }
    // A WHERE that follows the i-th MATCH is read after a CALL or UNWIND
    // kept at the same place: their order among them is not kept, and the
    // WHERE may read what they bind.
    if (head_in_place) {
      if (auto r = placed(query.leading_wheres, i); !r) return r;
    }
    if (i < head) {
      if (auto r = v.step(query.match_clauses[i]); !r) return r;
    }
  }
  const auto head_end = query.match_clauses.begin() + static_cast<std::ptrdiff_t>(head);
  if (!head_in_place) {
    if (auto r = where(query.where_clause); !r) return r;
  }
  // The MATCH clauses of a section after a WITH with its WHEREs in place.
  auto section = [&](auto first, auto last, const Placed& wheres, const std::optional<WhereClause>& anded) -> Validated {
    if (!in_place || wheres.empty()) {
      if (auto r = matches(first, last); !r) return r;
      return where(anded);
    }
    std::size_t count = 0;
    for (auto it = first;; ++it, ++count) {
      if (auto r = placed(wheres, count); !r) return r;
      if (it == last) break;
      if (auto r = v.step(*it); !r) return r;
    }
    return {};
  };
  for (std::size_t i = 0; i < query.with_chain.size(); ++i) {
    const WithStage& stage = query.with_chain[i];
    if (auto r = v.step(stage.with); !r) return r;
    if (auto r = unwinds(stage.unwind, i + 1); !r) return r;
    if (auto r = section(stage.matches.begin(), stage.matches.end(), stage.wheres, stage.where); !r) return r;
  }
  if (query.with_clause) {
    if (auto r = v.step(*query.with_clause); !r) return r;
    if (auto r = unwinds(query.unwind_clause, query.with_chain.size() + 1); !r) return r;
    if (auto r = section(head_end, query.match_clauses.end(), query.wheres_after_with, query.where_after_with); !r) {
      return r;
    }
  } else if (auto r = where(query.where_after_with); !r) {
    return r;
  }
  if (!call_in_head) {
    if (auto r = call(); !r) return r;
  }
  // The writes close the statement; only CREATE and MERGE bind names, and
  // they come first.
  if (auto r = one(query.create_clause); !r) return r;
  if (auto r = one(query.merge_clause); !r) return r;
  if (auto r = each(query.set_clauses); !r) return r;
  if (auto r = one(query.delete_clause); !r) return r;
  if (auto r = one(query.foreach_clause); !r) return r;
  if (auto r = each(query.remove_clauses); !r) return r;
  if (query.return_clause) return v.projection(*query.return_clause, query.order_by);
  return {};
}

}  // namespace tavrisk::query::parser
