// Static walks over an expression that need no row and no store: the compact
// text shown in EXPLAIN details, and the estimated cost of a predicate that
// decides whether a filter evaluates in parallel. Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "query/parser/ast.h"

namespace tavrisk::executor {

// E.g. n.age > Integer(30); kinds without a compact form read "...".
std::string format_expression(const query::Expression& expr);

// The operand's text, in parentheses when it is a binary expression that
// binds no tighter than a parent of level `parent_level` (one level tighter
// suffices when `loose`).
std::string parenthesised(const query::Expression& operand, std::uint8_t parent_level, bool loose);

// The precedence level of a binary operator: 1 (OR) to 7 (^).
std::uint8_t precedence_level(query::BinaryOp op) noexcept;
// "=", "<>", ..., "STARTS WITH", "=~".
std::string_view operator_text(query::BinaryOp op) noexcept;
// "NOT", "-", "IS NULL", "IS NOT NULL".
std::string_view operator_text(query::UnaryOp op) noexcept;

// Estimated evaluation cost; saturates instead of wrapping.
std::uint32_t predicate_cost(const query::Expression& expr);

}  // namespace tavrisk::executor
