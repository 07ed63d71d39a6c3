// Projection clauses: WITH, RETURN, their items, and ORDER BY.
#include "query/parser/builder.h"
#include "query/parser/builder_util.h"

namespace tavrisk::query::parser {

using detail::semantic;

// Turns one projection item into an expression plus the optional alias and source text. The
// expression waits in an optional until the loop ends, so an item that had none can be told from a
// parsed one. For `n.age AS a`, source_text becomes "n.age" and alias becomes "a".
Built<ReturnItem> parse_return_item(const ParseNode& node, std::string_view src) {
  std::optional<Expression> expression;
  ReturnItem item;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      // The star is stored as a variable named "*", so it travels through the same item list as
      // ordinary expressions. Its source_text stays empty.
      case Rule::star_item: expression = Expression::variable("*"); break;
      case Rule::expression: {
        item.source_text = std::string(detail::trim(c.text(src)));
        auto e = parse_expression(c, src);
        if (!e) return std::unexpected(std::move(e.error()));
        expression = std::move(*e);
        break;
      }
      case Rule::variable: item.alias = std::string(c.text(src)); break;
      default: break;
    }
  }
  if (!expression) return semantic("Missing expression in RETURN");
  item.expression = std::move(*expression);
  return item;
}

namespace {

// Stops at the first item that fails and drops those already built. A node without return_item
// children gives an empty list, not an error.
Built<std::vector<ReturnItem>> build_items(const ParseNode& items, std::string_view src) {
  std::vector<ReturnItem> out;
  for (const ParseNode& c : items.children) {
    if (c.rule != Rule::return_item) continue;
    auto item = parse_return_item(c, src);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

// WITH owns its WHERE, ORDER BY, SKIP and LIMIT, so they are read here from its own children. The
// same clauses after a RETURN are siblings of it and go through read_statement_tail into the
// Query.
Built<WithClause> parse_with_clause(const ParseNode& node, std::string_view src) {
  WithClause with;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::distinct: with.distinct = true; break;
      case Rule::return_items: {
        auto items = build_items(c, src);
        if (!items) return std::unexpected(std::move(items.error()));
        with.items = std::move(*items);
        break;
      }
      case Rule::where_clause: {
        auto where = parse_where_clause(c, src);
        if (!where) return std::unexpected(std::move(where.error()));
        with.where_clause = std::move(*where);
        break;
      }
      case Rule::order_by_clause: {
        auto order = parse_order_by_clause(c, src);
        if (!order) return std::unexpected(std::move(order.error()));
        with.order_by = std::move(*order);
        break;
      }
      case Rule::skip_clause:
      case Rule::limit_clause: {
        // SKIP and LIMIT share one parser; the node's rule then picks the field that receives the
        // count.
        auto count = parse_skip_limit(c, src);
        if (!count) return std::unexpected(std::move(count.error()));
        (c.rule == Rule::skip_clause ? with.skip : with.limit) = *count;
        break;
      }
      default: break;
    }
  }
  return with;
}

Built<ReturnClause> parse_return_clause(const ParseNode& node, std::string_view src) {
  ReturnClause ret;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::distinct) {
      ret.distinct = true;
    } else if (c.rule == Rule::return_items) {
      auto items = build_items(c, src);
      if (!items) return std::unexpected(std::move(items.error()));
      // Appends, so a second return_items node would extend the list, whereas parse_with_clause
      // replaces its list.
      for (auto& item : *items) ret.items.push_back(std::move(item));
    }
  }
  return ret;
}

Built<OrderByClause> parse_order_by_clause(const ParseNode& node, std::string_view src) {
  OrderByClause order;
  for (const ParseNode& items : node.children) {
    if (items.rule != Rule::order_items) continue;
    for (const ParseNode& item : items.children) {
      if (item.rule != Rule::order_item) continue;
      std::optional<Expression> expression;
      // An item with no direction sorts ascending.
      bool ascending = true;
      for (const ParseNode& c : item.children) {
        if (c.rule == Rule::expression) {
          auto e = parse_expression(c, src);
          if (!e) return std::unexpected(std::move(e.error()));
          expression = std::move(*e);
        } else if (c.rule == Rule::order_direction) {
          const std::string_view dir = detail::trim(c.text(src));
          // Any direction other than these two words means descending: "asc" gives true, "desc"
          // gives false. The trim above keeps surrounding blanks from turning "asc " into a
          // descending sort.
          ascending = detail::iequals(dir, "asc") || detail::iequals(dir, "ascending");
        }
      }
      // One item without an expression fails the whole clause.
      if (!expression) return semantic("Missing expression in ORDER BY");
      order.items.push_back(OrderByItem{std::move(*expression), ascending});
    }
  }
  return order;
}

}  // namespace tavrisk::query::parser
