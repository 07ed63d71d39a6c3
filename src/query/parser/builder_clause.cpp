// WHERE, UNWIND and CALL clauses.
#include "query/parser/builder.h"
#include "query/parser/builder_util.h"

namespace tavrisk::query::parser {

using detail::semantic;

// The predicate is built by parse_expression and moved straight into the clause, so its error
// passes up unchanged. The error at the end is reached only by a node with no expression child.
Built<WhereClause> parse_where_clause(const ParseNode& node, std::string_view src) {
  for (const ParseNode& c : node.children) {
    if (c.rule != Rule::expression) continue;
    auto predicate = parse_expression(c, src);
    if (!predicate) return std::unexpected(std::move(predicate.error()));
    return WhereClause{std::move(*predicate)};
  }
  return semantic("Invalid WHERE clause");
}

// Both slots are optionals so that a missing child can be told apart from one that was read, and
// they are checked only after the walk.
Built<UnwindClause> parse_unwind_clause(const ParseNode& node, std::string_view src) {
  std::optional<Expression> expression;
  std::optional<std::string> variable;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::expression) {
      auto e = parse_expression(c, src);
      if (!e) return std::unexpected(std::move(e.error()));
      expression = std::move(*e);
    } else if (c.rule == Rule::variable) {
      variable = std::string(c.text(src));
    }
  }
  // The expression is checked first, so a node lacking both parts reports the missing expression.
  if (!expression) return semantic("UNWIND missing expression");
  if (!variable) return semantic("UNWIND missing AS variable");
  return UnwindClause{std::move(*expression), std::move(*variable)};
}

// Arguments keep their text order because each expression child is appended as it is met. Only an
// argument can fail.
Built<CallClause> parse_call_clause(const ParseNode& node, std::string_view src) {
  CallClause call;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::procedure_name: call.procedure = std::string(c.text(src)); break;
      case Rule::expression: {
        auto e = parse_expression(c, src);
        if (!e) return std::unexpected(std::move(e.error()));
        call.arguments.push_back(std::move(*e));
        break;
      }
      case Rule::yield_items:
        for (const ParseNode& item : c.children) {
          if (item.rule != Rule::yield_item) continue;
          YieldItem y;
          // Yield parts are told apart by position, not by rule: the first child is the name, a
          // second one the alias.
          if (!item.children.empty()) y.name = std::string(item.children[0].text(src));
          if (item.children.size() >= 2) y.alias = std::string(item.children[1].text(src));
          call.yield_items.push_back(std::move(y));
        }
        break;
      default: break;
    }
  }
  return call;
}

}  // namespace tavrisk::query::parser
