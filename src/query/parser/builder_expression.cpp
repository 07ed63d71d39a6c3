// Expressions and terms: the operator fold, chained comparisons, operands with
// their minus signs, accesses, slices and label or null tests.
//
// Builders recurse once per level of expression nesting, so the functions on
// that path keep their frames small: the work around each recursive call is
// done in out-of-line helpers.
#include "base/stack_guard.h"
#include "query/parser/builder.h"
#include "query/parser/builder_util.h"
#include "query/parser/precedence.h"

#include <fmt/format.h>

namespace tavrisk::query::parser {

using detail::semantic;
using detail::trim;
using X = Expression;

TAVRISK_OUTLINE std::unexpected<ParseError> too_deep() {
  return semantic(fmt::format(
      "expression nested too deeply (more than {} levels); split it up, for example with a list and IN instead of "
      "a long chain of OR",
      kMaxExpressionDepth));
}

namespace {

constexpr const char* kChainedComparison =
    "a chained comparison (like `1 < x < 3`) is only supported when it is the whole expression; here it is "
    "combined with other operators. Write it as an explicit conjunction instead, for example `1 < x AND x < 3 "
    "AND ...`";

// A fold result: the expression and whether it is a comparison that the fold
// itself built (not one inside parentheses, which is an operand of its own).
struct Folded {
  Expression expr;
  bool bare_comparison = false;
};
using FoldResult = Built<Folded>;

// a < b < c ... with every operator a comparison: the AND of the single
// comparisons, each inner operand copied into the two comparisons it joins.
TAVRISK_OUTLINE Built<Expression> build_chain(std::span<const ParseNode> children, std::string_view src) {
  // Operands first: an operand's error wins over an operator's.
  std::vector<Expression> operands;
  operands.reserve(children.size() / 2 + 1);
  for (std::size_t i = 0; i < children.size(); i += 2) {
    auto term = parse_term(children[i], src);
    if (!term) return std::unexpected(std::move(term.error()));
    if (exceeds_depth(*term, kMaxExpressionDepth)) return too_deep();  // bounds the copies below
    operands.push_back(std::move(*term));
  }
  std::optional<Expression> result;
  for (std::size_t slot = 1, k = 0; slot < children.size(); slot += 2, ++k) {
    auto op = parse_op_str(children[slot].text(src));
    if (!op) return std::unexpected(std::move(op.error()));
    Expression cmp = Expression::binary(operands[k], *op, operands[k + 1]);
    result = result ? Expression::binary(std::move(*result), BinaryOp::And, std::move(cmp)) : std::move(cmp);
  }
  return std::move(*result);
}

TAVRISK_OUTLINE FoldResult fold_prefix(const ParseNode& node, FoldResult inner) {
  if (node.rule != Rule::not_op) return semantic(fmt::format("Unexpected prefix operator: {}", rule_name(node.rule)));
  if (!inner) return inner;
  return Folded{Expression::unary(UnaryOp::Not, std::move(inner->expr)), false};
}

TAVRISK_OUTLINE FoldResult fold_infix(FoldResult left, const ParseNode& node, FoldResult right, std::string_view src) {
  if (!left) return left;
  if (!right) return right;
  BinaryOp op;
  switch (node.rule) {
    case Rule::or_op: op = BinaryOp::Or; break;
    case Rule::xor_op: op = BinaryOp::Xor; break;
    case Rule::and_op: op = BinaryOp::And; break;
    case Rule::in_op: op = BinaryOp::In; break;
    case Rule::pow_op: op = BinaryOp::Pow; break;
    case Rule::comparison_op:
    case Rule::add_sub_op:
    case Rule::mul_div_mod_op: {
      auto parsed = parse_op_str(node.text(src));
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      op = *parsed;
      break;
    }
    default:
      return semantic(fmt::format("Unexpected operator: {}", rule_name(node.rule)));
  }
  const bool comparison = node.rule == Rule::comparison_op;
  // (1 < x + 1) < 3 would compare a boolean with 3: a chain of comparisons
  // that is not the plain whole expression is refused.
  if (comparison && (left->bare_comparison || right->bare_comparison)) return semantic(kChainedComparison);
  return Folded{Expression::binary(std::move(left->expr), op, std::move(right->expr)), comparison};
}

// Combines operands built beforehand, in text order, by the operator table.
TAVRISK_OUTLINE FoldResult combine(std::span<const ParseNode> children, std::vector<FoldResult>& operands,
                                   std::string_view src) {
  std::size_t next = 0;
  return fold_operators<FoldResult>(
      children,
      [&](const ParseNode&) -> FoldResult {
        if (next >= operands.size()) return semantic("Malformed expression: operators and operands out of order");
        return std::move(operands[next++]);
      },
      [](const ParseNode& node, FoldResult inner) { return fold_prefix(node, std::move(inner)); },
      [src](FoldResult left, const ParseNode& node, FoldResult right) {
        return fold_infix(std::move(left), node, std::move(right), src);
      },
      []() -> FoldResult { return semantic("Malformed expression: operators and operands out of order"); });
}

TAVRISK_OUTLINE FoldResult fold_operand(const ParseNode& node, std::string_view src) {
  auto term = parse_term(node, src);
  if (!term) return std::unexpected(std::move(term.error()));
  return Folded{std::move(*term), false};
}

// The operands are built first, in text order (the recursion into nested
// expressions happens here, with nothing of the fold on the stack); the fold
// then only combines them. The leftmost failing operand's error wins, as the
// fold's handlers prefer their left side.
TAVRISK_OUTLINE Built<Expression> fold(std::span<const ParseNode> children, std::string_view src) {
  std::vector<FoldResult> operands;
  operands.reserve(children.size() / 2 + 1);
  for (const ParseNode& child : children) {
    if (!operator_info(child.rule)) operands.push_back(fold_operand(child, src));
  }
  FoldResult folded = combine(children, operands, src);
  if (!folded) return std::unexpected(std::move(folded.error()));
  return std::move(folded->expr);
}

// The null test of a `postfix_op`: IS NULL or IS NOT NULL, read from its
// words (layout and comments between them are skipped, never read).
bool is_not_null_test(std::string_view text) {
  std::size_t pos = detail::skip_layout(text, 0);
  if (detail::istarts_with(text.substr(pos), "IS")) pos = detail::skip_layout(text, pos + 2);
  return detail::istarts_with(text.substr(pos), "NOT");
}

bool plain_integer_text(std::string_view t) {
  if (t.empty()) return false;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X' || t[1] == 'o' || t[1] == 'O')) return true;
  for (const char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The parts of a `term` node: minus signs, the primary, accesses and the
// postfix test. Accesses are the index_op / member_op children, visited in
// place when applied.
struct TermParts {
  std::size_t minus_count = 0;
  const ParseNode* first_minus = nullptr;
  const ParseNode* primary = nullptr;
  bool has_access = false;
  const ParseNode* postfix = nullptr;
};

TermParts term_parts(const ParseNode& node) {
  TermParts parts;
  for (const ParseNode& child : node.children) {
    switch (child.rule) {
      case Rule::unary_op:
        if (parts.minus_count++ == 0) parts.first_minus = &child;
        break;
      case Rule::primary: parts.primary = &child; break;
      case Rule::index_op:
      case Rule::member_op: parts.has_access = true; break;
      case Rule::postfix_op: parts.postfix = &child; break;
      default: break;
    }
  }
  return parts;
}

// A minus directly before an integer literal is part of the literal, which
// is how the most negative integer can be written. False when the term is not
// of that shape or the literal does not read.
TAVRISK_OUTLINE bool negative_literal(const TermParts& parts, std::string_view src, std::int64_t& value) {
  if (parts.minus_count != 1 || trim(parts.first_minus->text(src)) != "-" || parts.has_access ||
      parts.postfix != nullptr) {
    return false;
  }
  const std::string_view t = trim(parts.primary->text(src));
  if (!plain_integer_text(t)) return false;
  std::string negative = "-";
  negative += t;
  auto v = parse_integer_literal(negative);
  if (!v) return false;
  value = *v;
  return true;
}

TAVRISK_OUTLINE Built<Expression> apply_slice(Expression e, const ParseNode& slice_op, std::string_view src) {
  X::ListSlice slice;
  for (const ParseNode& bound : slice_op.children) {
    if (bound.rule != Rule::slice_start && bound.rule != Rule::slice_end) continue;
    for (const ParseNode& c : bound.children) {
      if (c.rule != Rule::expression) continue;
      auto b = parse_expression(c, src);
      if (!b) return b;
      (bound.rule == Rule::slice_start ? slice.start : slice.end) = std::move(*b);
    }
  }
  slice.expr = std::move(e);
  return Expression(std::move(slice));
}

// One access after the primary: .key, [index] or [start..end].
TAVRISK_OUTLINE Built<Expression> apply_access(Expression e, const ParseNode& access, std::string_view src) {
  if (access.rule == Rule::member_op) {
    for (const ParseNode& c : access.children) {
      if (c.rule == Rule::property_key) {
        return Expression::index(std::move(e), Expression::literal(PropertyValue::string(c.text(src))));
      }
    }
    return semantic("member access without a name");
  }
  for (const ParseNode& c : access.children) {
    if (c.rule == Rule::slice_op) return apply_slice(std::move(e), c, src);
    if (c.rule == Rule::expression) {
      auto idx = parse_expression(c, src);
      if (!idx) return idx;
      return Expression::index(std::move(e), std::move(*idx));
    }
  }
  return e;
}

TAVRISK_OUTLINE Expression apply_postfix(Expression e, const ParseNode& postfix, std::string_view src) {
  PropertyValue::Array labels;
  for (const ParseNode& check : postfix.children) {
    for (const ParseNode& label : check.children) {
      if (label.rule == Rule::label) labels.push_back(PropertyValue::string(label.text(src)));
    }
  }
  if (labels.empty()) {
    const UnaryOp op = is_not_null_test(postfix.text(src)) ? UnaryOp::IsNotNull : UnaryOp::IsNull;
    return Expression::unary(op, std::move(e));
  }
  std::vector<Expression> args;
  args.reserve(2);
  args.push_back(std::move(e));
  args.push_back(Expression::literal(PropertyValue::array(std::move(labels))));
  return Expression::function("hasLabels", std::move(args), false);
}

// Everything a term attaches to its primary: accesses bind tightest, in the
// order written; then the label or null test; then the minus signs.
TAVRISK_OUTLINE Built<Expression> finish_term(Expression e, const ParseNode& node, const TermParts& parts,
                                              std::string_view src) {
  if (parts.has_access) {
    for (const ParseNode& child : node.children) {
      if (child.rule != Rule::index_op && child.rule != Rule::member_op) continue;
      auto next = apply_access(std::move(e), child, src);
      if (!next) return next;
      e = std::move(*next);
    }
  }
  if (parts.postfix != nullptr) e = apply_postfix(std::move(e), *parts.postfix, src);
  for (std::size_t i = 0; i < parts.minus_count; ++i) e = Expression::unary(UnaryOp::Minus, std::move(e));
  return e;
}

}  // namespace

Built<Expression> parse_expression(const ParseNode& node, std::string_view src) {
  // A thread with a small stack (a pool's worker) may run out before the
  // limits are reached: refused the same way.
  if (base::stack_exhausted()) return too_deep();
  const std::span<const ParseNode> children(node.children);
  std::size_t slots = 0;
  bool all_comparisons = true;
  bool adjacent_comparisons = false;
  for (std::size_t i = 1; i < children.size(); i += 2) {
    const bool cmp = children[i].rule == Rule::comparison_op;
    if (cmp && i >= 3 && children[i - 2].rule == Rule::comparison_op) adjacent_comparisons = true;
    all_comparisons = all_comparisons && cmp;
    ++slots;
  }
  if (slots >= 2 && !all_comparisons && adjacent_comparisons) return semantic(kChainedComparison);
  Built<Expression> result = (slots >= 2 && all_comparisons) ? build_chain(children, src) : fold(children, src);
  if (result && exceeds_depth(*result, kMaxExpressionDepth)) return too_deep();
  return result;
}

Built<BinaryOp> parse_op_str(std::string_view text) {
  static constexpr std::pair<std::string_view, BinaryOp> kSymbols[] = {
      {"=", BinaryOp::Eq},  {"==", BinaryOp::Eq},  {"<>", BinaryOp::Ne}, {"!=", BinaryOp::Ne},
      {"<", BinaryOp::Lt},  {"<=", BinaryOp::Le},  {">", BinaryOp::Gt},  {">=", BinaryOp::Ge},
      {"+", BinaryOp::Add}, {"-", BinaryOp::Sub},  {"*", BinaryOp::Mul}, {"/", BinaryOp::Div},
      {"%", BinaryOp::Mod}, {"=~", BinaryOp::RegexMatch},
  };
  for (const auto& [symbol, op] : kSymbols) {
    if (text == symbol) return op;
  }
  if (detail::iequals(text, "IN")) return BinaryOp::In;
  if (detail::iequals(text, "CONTAINS")) return BinaryOp::Contains;
  // STARTS WITH / ENDS WITH: the two words with any layout between them.
  for (const auto& [first, op] : {std::pair{std::string_view("STARTS"), BinaryOp::StartsWith},
                                  std::pair{std::string_view("ENDS"), BinaryOp::EndsWith}}) {
    if (!detail::istarts_with(text, first)) continue;
    const std::size_t pos = detail::skip_layout(text, first.size());
    if (detail::iequals(text.substr(pos), "WITH")) return op;
  }
  return semantic(fmt::format("Unknown operator: {}", text));
}

Built<Expression> parse_term(const ParseNode& node, std::string_view src) {
  if (node.rule == Rule::primary) return parse_primary(node, src);
  if (node.rule != Rule::term) return semantic(fmt::format("Unexpected term: {}", rule_name(node.rule)));
  const TermParts parts = term_parts(node);
  if (parts.primary == nullptr) return semantic("Invalid primary expression");
  if (std::int64_t value = 0; negative_literal(parts, src, value)) {
    return Expression::literal(PropertyValue::integer(value));
  }
  auto base = parse_primary(*parts.primary, src);
  if (!base || (!parts.has_access && parts.postfix == nullptr && parts.minus_count == 0)) return base;
  return finish_term(std::move(*base), node, parts, src);
}

}  // namespace tavrisk::query::parser
