// The statement dispatch and the CALL, FOREACH, WITH ... RETURN and RETURN
// statements.
#include "query/parser/builder_util.h"
#include "query/parser/statement_builder.h"

namespace tavrisk::query::parser {

namespace detail {

// Combines successive WHERE conditions instead of letting the last one replace the others. The
// first fills the empty slot; later ones nest to the left, so a, b, c become (a AND b) AND c.
void and_where(std::optional<WhereClause>& slot, WhereClause where) {
  if (!slot) {
    slot = std::move(where);
    return;
  }
  slot->predicate = Expression::binary(std::move(slot->predicate), BinaryOp::And, std::move(where.predicate));
}

// The result has three outcomes: an error, true when the node was a tail clause and has been
// stored, and false when its rule is none of these and the query is unchanged.
Built<bool> read_statement_tail(const ParseNode& node, std::string_view src, Query& query, const StarScope& scope) {
  switch (node.rule) {
    case Rule::return_clause: {
      auto ret = parse_return_clause(node, src);
      if (!ret) return std::unexpected(std::move(ret.error()));
      // Must run before the move below empties ret, and after the preceding clauses have
      // registered their names in scope. Callers get this by walking the children in order.
      scope.expand(ret->items);
      query.return_clause = std::move(*ret);
      return true;
    }
    case Rule::order_by_clause: {
      auto order = parse_order_by_clause(node, src);
      if (!order) return std::unexpected(std::move(order.error()));
      query.order_by = std::move(*order);
      return true;
    }
    case Rule::skip_clause:
    case Rule::limit_clause: {
      // One parser serves both clauses, and the rule selects query.skip or query.limit.
      auto count = parse_skip_limit(node, src);
      if (!count) return std::unexpected(std::move(count.error()));
      (node.rule == Rule::skip_clause ? query.skip : query.limit) = *count;
      return true;
    }
    default: return false;
  }
}

}  // namespace detail

namespace {

// Walks the children in source order because scope grows along the way: the yield, subquery and
// pattern names must be bound before a following RETURN is expanded.
Built<void> parse_call_statement(const ParseNode& node, std::string_view src, Query& query, StarScope& scope,
                                 StarBudget& budget) {
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::call_clause: {
        auto call = parse_call_clause(c, src);
        if (!call) return std::unexpected(std::move(call.error()));
        // Binding reads the call, so it precedes the move on the next line.
        scope.bind_yield(*call);
        query.call_clause = std::move(*call);
        break;
      }
      case Rule::call_subquery:
        for (const ParseNode& stmt : c.children) {
          if (stmt.rule != Rule::statement) continue;
          // The subquery gets a Query of its own, so its clauses do not mix with the outer ones.
          // Only what it returns is bound in the outer scope.
          Query inner;
          // Passes the caller's budget on. The overload without one would start a fresh count for
          // each nested subquery.
          if (auto built = parse_statement(stmt, src, inner, budget); !built) return built;
          // What the subquery returns is in scope after it.
          if (inner.return_clause) scope.bind_listed(inner.return_clause->items);
          query.call_subquery = Box<Query>(std::move(inner));
        }
        break;
      case Rule::where_clause: {
        auto where = parse_where_clause(c, src);
        if (!where) return std::unexpected(std::move(where.error()));
        // Joined, not assigned, since a MATCH part in the same statement can bring a WHERE of its
        // own.
        detail::and_where(query.where_clause, std::move(*where));
        break;
      }
      case Rule::match_stmt_partial:
        for (const ParseNode& part : c.children) {
          if (part.rule == Rule::pattern) {
            auto pattern = parse_pattern(part, src);
            if (!pattern) return std::unexpected(std::move(pattern.error()));
            // The pattern's names are bound while it is still intact; the next line moves it away.
            scope.bind_match(*pattern);
            query.match_clauses.push_back(MatchClause{std::move(*pattern), false});
          } else if (part.rule == Rule::where_clause) {
            // The WHERE after YIELD and the MATCH part's WHERE both hold.
            auto where = parse_where_clause(part, src);
            if (!where) return std::unexpected(std::move(where.error()));
            detail::and_where(query.where_clause, std::move(*where));
          }
        }
        break;
      default:
        // `!tail` asks whether parsing failed, not whether the bool inside is false. A node that
        // is no tail clause therefore passes without an error.
        if (auto tail = detail::read_statement_tail(c, src, query, scope); !tail) {
          return std::unexpected(std::move(tail.error()));
        }
        break;
    }
  }
  return {};
}

Built<void> parse_projection_statement(const ParseNode& node, std::string_view src, Query& query, StarScope& scope) {
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::with_clause) {
      auto with = parse_with_clause(c, src);
      if (!with) return std::unexpected(std::move(with.error()));
      // Updates the scope before the items are moved, and before a later RETURN in the same loop
      // is expanded against it.
      scope.project(with->items);
      query.with_clause = std::move(*with);
      continue;
    }
    if (auto tail = detail::read_statement_tail(c, src, query, scope); !tail) {
      return std::unexpected(std::move(tail.error()));
    }
  }
  return {};
}

// Needs no scope, as it reads nothing but the FOREACH clause and has no RETURN to expand.
Built<void> parse_foreach_statement(const ParseNode& node, std::string_view src, Query& query) {
  for (const ParseNode& c : node.children) {
    if (c.rule != Rule::foreach_clause) continue;
    auto foreach = parse_foreach_clause(c, src);
    if (!foreach) return std::unexpected(std::move(foreach.error()));
    query.foreach_clause = std::move(*foreach);
  }
  return {};
}

}  // namespace

// Entry point for a whole statement: creates the one budget that the statement and its nested
// subqueries share.
Built<void> parse_statement(const ParseNode& node, std::string_view src, Query& query) {
  StarBudget budget;
  return parse_statement(node, src, query, budget);
}

Built<void> parse_statement(const ParseNode& node, std::string_view src, Query& query, StarBudget& budget) {
  for (const ParseNode& c : node.children) {
    // Each child starts with an empty scope of its own, so names do not carry over from one to the
    // next, while query and budget are shared by all of them.
    StarScope scope(budget);
    Built<void> built;
    switch (c.rule) {
      case Rule::match_stmt:
        // Set before the call because MATCH and UNWIND statements share one parser, and the flag
        // records which of the two opened the statement.
        query.unwind_first = false;
        built = parse_match_statement(c, src, query, scope);
        break;
      case Rule::unwind_stmt:
        query.unwind_first = true;
        built = parse_match_statement(c, src, query, scope);
        break;
      case Rule::merge_stmt: built = parse_merge_statement(c, src, query, scope); break;
      case Rule::create_stmt: built = parse_create_statement(c, src, query, scope); break;
      case Rule::foreach_stmt: built = parse_foreach_statement(c, src, query); break;
      case Rule::call_stmt: built = parse_call_statement(c, src, query, scope, budget); break;
      case Rule::with_return_stmt:
      case Rule::return_stmt: built = parse_projection_statement(c, src, query, scope); break;
      default: built = parse_schema_statement(c, src, query); break;
    }
    if (!built) return built;
  }
  // Expanding a star reports no error where it happens, so the budget is checked once the children
  // are built. Any other error has returned by then and takes precedence. A nested statement makes
  // the same check and passes its failure up.
  if (budget.overrun()) return detail::semantic(StarBudget::message());
  return {};
}

}  // namespace tavrisk::query::parser
