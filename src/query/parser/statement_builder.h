// The statement builders: one `statement` parse node into the slots of a
// `Query`. `parse_statement` dispatches on the statement kind; the reading,
// MERGE, CREATE and schema statements have builders of their own.
//
// Each builder walks its node's children in text order and keeps the names in
// scope as it goes, so RETURN * and WITH * are expanded where they stand.
// SKIP and LIMIT are read one way everywhere (`parse_skip_limit`). The first
// error of a called builder ends the build and is returned unchanged; the
// caller discards the half-filled Query.
//
// Ownership: pure functions over a borrowed parse tree and a Query the caller
// owns; no state between calls, no locks. The recursion for CALL { }
// subqueries is bounded by the grammar's nesting limit.
#pragma once

#include "query/parser/builder.h"
#include "query/parser/star_expansion.h"

#include <optional>
#include <string_view>

namespace tavrisk::query::parser {

// A `statement` node into `query` (a fresh Query for the statement, a UNION
// part or a CALL { } subquery). Fails with StarBudget::message() when its
// stars would add more than kMaxStarItems items.
Built<void> parse_statement(const ParseNode& node, std::string_view src, Query& query);
// The same, the stars drawing on a budget shared with the rest of the query.
Built<void> parse_statement(const ParseNode& node, std::string_view src, Query& query, StarBudget& budget);

// `match_stmt` or `unwind_stmt`: MATCH, WHERE and UNWIND distributed over the
// WITH stages (the head and the last stage in the direct slots, the earlier
// stages in `with_chain`), WHEREs of one stage joined left-nested with AND.
Built<void> parse_match_statement(const ParseNode& node, std::string_view src, Query& query, StarScope& scope);

// `merge_stmt`: the MERGE clause with its ON CREATE / ON MATCH items, then the
// SET, REMOVE and RETURN clauses into the Query's own slots.
Built<void> parse_merge_statement(const ParseNode& node, std::string_view src, Query& query, StarScope& scope);

// `create_stmt`: every CREATE clause's paths in one CreateClause, then RETURN,
// ORDER BY, SKIP and LIMIT.
Built<void> parse_create_statement(const ParseNode& node, std::string_view src, Query& query, StarScope& scope);

// The schema statements (CREATE/DROP INDEX, CREATE CONSTRAINT, SHOW INDEXES,
// SHOW CONSTRAINTS, CREATE VECTOR INDEX, CREATE/DROP/REBUILD/SHOW HIERARCHY
// INDEX): `node` is the statement's child; other rules are passed over.
Built<void> parse_schema_statement(const ParseNode& node, std::string_view src, Query& query);

namespace detail {

// Puts `where` into `slot`, or joins it to the condition there as
// (earlier AND where).
void and_where(std::optional<WhereClause>& slot, WhereClause where);

// The clauses that end RETURN-bearing statements: `return_clause` (its stars
// expanded with `scope`), `order_by_clause`, `skip_clause`, `limit_clause`.
// Returns false, touching nothing, for a node of any other rule.
Built<bool> read_statement_tail(const ParseNode& node, std::string_view src, Query& query, const StarScope& scope);

}  // namespace detail

}  // namespace tavrisk::query::parser
