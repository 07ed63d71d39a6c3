// A WITH's WHERE condition moved below the WITH keeps the WITH's rules
// wherever the planner puts it: it holds when it evaluates to true by the
// general operators (strict equality, no coercion, their messages), and
// does not hold when it is false, null or not a Boolean. A MATCH's WHERE
// coerces, and fails on a value that is not a Boolean.
//
// It travels as a call no query text can write (a function name is an
// identifier), so every planning step that places, copies or lists
// conditions carries it unchanged, and it is shown as the condition itself.
// Header-only; no state.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/parser/ast.h"

namespace tavrisk::query {

inline constexpr std::string_view kStrictConditionName = "<WITH WHERE>";

inline Expression strict_condition(Expression condition) {
  std::vector<Expression> args;
  args.push_back(std::move(condition));
  return Expression::function(std::string(kStrictConditionName), std::move(args));
}

// The condition a strict_condition call holds, or nullptr for any other
// expression.
inline const Expression* strict_condition_of(const Expression& e) {
  const auto* f = e.as<Expression::Function>();
  if (f == nullptr || f->name != kStrictConditionName || f->args.size() != 1) return nullptr;
  return &f->args.front();
}

}  // namespace tavrisk::query
