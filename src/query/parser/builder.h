// The AST builders: pure functions from one parse node (and the query text the
// tree was parsed from) to an AST record or a ParseError.
//
// Every builder walks its node's direct children in text order, acts on the
// children whose rule it names and passes over the others; a single-valued
// slot takes the last child of its kind, a list slot appends in text order.
// The first error of a called builder ends the build and is returned
// unchanged; nothing built so far survives. No state is kept between calls
// and no locks are involved; the parse tree is only read.
#pragma once

#include "query/parser/ast.h"
#include "query/parser/parse_error.h"
#include "query/parser/rule.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrisk::query::parser {

template <class T>
using Built = std::expected<T, ParseError>;

// ---- Literals -------------------------------------------------------------

// Decimal, 0x/0X hexadecimal or 0o/0O octal digits with an optional leading
// "-", surrounding white space ignored; the value must fit a signed 64-bit
// integer. Fails with "integer literal out of range: `{}`".
Built<std::int64_t> parse_integer_literal(std::string_view text);

// The text of a string literal, quotes included, with its quotes removed and
// its backslash escapes resolved. Never fails.
std::string unescape_string_literal(std::string_view text);

// A `value` node: null, boolean, integer, float, string, or a list or map of
// literals.
Built<PropertyValue> parse_value(const ParseNode& node, std::string_view src);

// The count of SKIP or LIMIT: `node` is a `skip_clause`, a `limit_clause` or
// their `integer` child. Any base of integer literal is read; a negative count
// fails with "SKIP/LIMIT must not be negative: `{}`" (the count as written).
Built<std::uint64_t> parse_skip_limit(const ParseNode& node, std::string_view src);

// ---- Expressions ----------------------------------------------------------

// An `expression` node. Folds operators by precedence, expands a chain of
// comparisons that is the whole expression (a < b < c) into an AND of single
// comparisons, and refuses trees deeper than kMaxExpressionDepth.
Built<Expression> parse_expression(const ParseNode& node, std::string_view src);

// The error for an expression deeper than kMaxExpressionDepth, or deeper
// than this thread's stack lets the builders go.
std::unexpected<ParseError> too_deep();

// Operator text ("=", "<>", "STARTS WITH", ...) to its BinaryOp.
Built<BinaryOp> parse_op_str(std::string_view text);

// A `term` (or `primary`) node: the primary with its minus signs, member and
// index accesses, slices and its label or null test. Only parse_expression
// bounds the depth of what it returns; callers outside the expression
// builder go through parse_expression.
Built<Expression> parse_term(const ParseNode& node, std::string_view src);

// A `primary` node.
Built<Expression> parse_primary(const ParseNode& node, std::string_view src);

// ---- Patterns -------------------------------------------------------------

// A `pattern` node: one path per `named_path` (or `path`) child.
Built<Pattern> parse_pattern(const ParseNode& node, std::string_view src);

// A node whose children are `node` and `edge_pattern` nodes (a `path` or a
// `pattern_predicate`): one path without name, of type Normal.
Built<PathPattern> parse_path(const ParseNode& node, std::string_view src);

// The property map of a `properties` node, split into literal values and
// expressions; `expressions` is absent when no value is an expression.
struct SplitProperties {
  PropertyValue::Map literals;
  std::optional<ExpressionMap> expressions;
};
Built<SplitProperties> parse_properties_split(const ParseNode& node, std::string_view src);

// ---- Clauses --------------------------------------------------------------

Built<WhereClause> parse_where_clause(const ParseNode& node, std::string_view src);    // where_clause
Built<UnwindClause> parse_unwind_clause(const ParseNode& node, std::string_view src);  // unwind_clause
Built<CallClause> parse_call_clause(const ParseNode& node, std::string_view src);      // call_clause

Built<SetClause> parse_set_clause(const ParseNode& node, std::string_view src);            // set_clause
Built<SetItem> parse_set_item(const ParseNode& node, std::string_view src);                // set_item
Built<SetLabelItem> parse_set_label_item(const ParseNode& node, std::string_view src);     // set_label_item
Built<SetEntityItem> parse_set_entity_item(const ParseNode& node, std::string_view src);   // set_entity_item
RemoveClause parse_remove_clause(const ParseNode& node, std::string_view src);             // remove_clause
Built<DeleteClause> parse_delete_clause(const ParseNode& node, std::string_view src);      // delete_clause

// Adds the items of an `on_create_set` or `on_match_set` node to the matching
// lists of `merge` (property, label and entity items). Shared by the MERGE
// clause and the MERGE statement.
Built<void> add_merge_action(const ParseNode& node, std::string_view src, MergeClause& merge);
Built<MergeClause> parse_merge_clause(const ParseNode& node, std::string_view src);      // merge_inline
Built<ForeachClause> parse_foreach_clause(const ParseNode& node, std::string_view src);  // foreach_clause

Built<WithClause> parse_with_clause(const ParseNode& node, std::string_view src);          // with_clause
Built<ReturnClause> parse_return_clause(const ParseNode& node, std::string_view src);      // return_clause
Built<ReturnItem> parse_return_item(const ParseNode& node, std::string_view src);          // return_item
Built<OrderByClause> parse_order_by_clause(const ParseNode& node, std::string_view src);   // order_by_clause

}  // namespace tavrisk::query::parser
