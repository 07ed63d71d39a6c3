// The operator table of expressions and the fold that turns the flat
// operand/operator list of an `expression` parse node into a tree.
//
// The table is a compile-time constant (nothing to initialise, safe to read
// from any thread). The fold keeps its state on explicit stacks, so a long
// run of operators never deepens the C++ stack.
#pragma once

#include "query/parser/rule.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tavrisk::query::parser {

struct OperatorInfo {
  bool prefix = false;         // prefix (NOT) or infix
  std::uint32_t power = 0;     // binding power, 20 (OR) to 90 (^)
  bool right_assoc = false;    // only ^
};

// The table, loosest first: OR 20, XOR 30, AND 40, NOT (prefix) 50,
// IN and comparisons 60, + - 70, * / % 80, ^ 90 (right-associative).
constexpr std::optional<OperatorInfo> operator_info(Rule rule) noexcept {
  switch (rule) {
    case Rule::or_op: return OperatorInfo{false, 20, false};
    case Rule::xor_op: return OperatorInfo{false, 30, false};
    case Rule::and_op: return OperatorInfo{false, 40, false};
    case Rule::not_op: return OperatorInfo{true, 50, false};
    case Rule::in_op:
    case Rule::comparison_op: return OperatorInfo{false, 60, false};
    case Rule::add_sub_op: return OperatorInfo{false, 70, false};
    case Rule::mul_div_mod_op: return OperatorInfo{false, 80, false};
    case Rule::pow_op: return OperatorInfo{false, 90, true};
    default: return std::nullopt;
  }
}

// Folds `children` (not_op* term (op not_op* term)*) by precedence climbing:
// a prefix operator takes everything binding tighter than itself, an infix
// operator of power p takes a right side of operators binding tighter than p
// (at least p for the right-associative ^). Handlers are called in text order
// of their operands, each infix call as soon as both sides are complete:
//   operand(const ParseNode&) -> R
//   prefix(const ParseNode& op, R operand) -> R
//   infix(R left, const ParseNode& op, R right) -> R
// A list that the grammar cannot produce (empty, an operand where an operator
// must stand, a dangling operator) yields `malformed()`.
template <class R, class Operand, class Prefix, class Infix, class Malformed>
R fold_operators(std::span<const ParseNode> children, Operand&& operand, Prefix&& prefix, Infix&& infix,
                 Malformed&& malformed) {
  struct PendingOp {
    const ParseNode* node;
    OperatorInfo info;
  };
  std::vector<R> operands;
  std::vector<PendingOp> ops;

  // The right side of a pending operator is folded with this minimum power;
  // an incoming infix operator extends it only when binding tighter.
  auto right_min = [](const OperatorInfo& info) -> std::uint32_t {
    if (info.prefix || info.right_assoc) return info.power - 1;
    return info.power;
  };
  auto reduce_top = [&]() {
    PendingOp top = ops.back();
    ops.pop_back();
    R right = std::move(operands.back());
    operands.pop_back();
    if (top.info.prefix) {
      operands.push_back(prefix(*top.node, std::move(right)));
    } else {
      R left = std::move(operands.back());
      operands.pop_back();
      operands.push_back(infix(std::move(left), *top.node, std::move(right)));
    }
  };

  bool expect_operand = true;
  for (const ParseNode& child : children) {
    const std::optional<OperatorInfo> info = operator_info(child.rule);
    if (expect_operand) {
      if (info && info->prefix) {
        ops.push_back({&child, *info});
        continue;
      }
      if (info) return malformed();
      operands.push_back(operand(child));
      expect_operand = false;
      continue;
    }
    if (!info || info->prefix) return malformed();
    while (!ops.empty() && info->power <= right_min(ops.back().info)) reduce_top();
    ops.push_back({&child, *info});
    expect_operand = true;
  }
  if (expect_operand) return malformed();
  while (!ops.empty()) reduce_top();
  return std::move(operands.back());
}

}  // namespace tavrisk::query::parser
