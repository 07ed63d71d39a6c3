// Update clauses: SET, REMOVE, DELETE, and the clauses that carry updates
// inside them (MERGE with its ON CREATE / ON MATCH parts, FOREACH).
#include "query/parser/builder.h"
#include "query/parser/builder_util.h"

namespace tavrisk::query::parser {

using detail::semantic;

namespace {

// The variable and key of a `property_access` node.
void read_property_access(const ParseNode& node, std::string_view src, std::string& variable, std::string& key) {
  // An output whose part is absent from the node keeps the value the caller gave it. The callers
  // here pass empty strings.
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::variable) {
      variable = std::string(c.text(src));
    } else if (c.rule == Rule::property_key) {
      key = std::string(c.text(src));
    }
  }
}

}  // namespace

// Splits `n.age = 3` into variable n, property age and the value expression. Only the value is
// checked; a node without a property_access would give empty names.
Built<SetItem> parse_set_item(const ParseNode& node, std::string_view src) {
  std::string variable;
  std::string property;
  std::optional<Expression> value;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::property_access) {
      read_property_access(c, src, variable, property);
    } else if (c.rule == Rule::expression) {
      auto e = parse_expression(c, src);
      if (!e) return std::unexpected(std::move(e.error()));
      value = std::move(*e);
    }
  }
  if (!value) return semantic("SET item missing value");
  return SetItem{std::move(variable), std::move(property), std::move(*value)};
}

// Handles assignment to a whole entity: `n = {a: 1}` gives merge false, `n += {a: 1}` gives merge
// true.
Built<SetEntityItem> parse_set_entity_item(const ParseNode& node, std::string_view src) {
  std::string variable;
  bool merge = false;
  std::optional<Expression> value;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::variable:
        // Keeps the first variable, which is the target; a later one cannot overwrite it.
        if (variable.empty()) variable = std::string(c.text(src));
        break;
      // The comparison is exact, so without the trim an operator node covering "+= " would be read
      // as plain assignment.
      case Rule::set_entity_op: merge = detail::trim(c.text(src)) == "+="; break;
      case Rule::expression: {
        auto e = parse_expression(c, src);
        if (!e) return std::unexpected(std::move(e.error()));
        value = std::move(*e);
        break;
      }
      default: break;
    }
  }
  if (!value) return semantic("SET <entity> = missing a value");
  return SetEntityItem{std::move(variable), std::move(*value), merge};
}

// One item carries all the labels set on one variable: `n:A:B` gives variable n and labels A, B.
// At least one label is required.
Built<SetLabelItem> parse_set_label_item(const ParseNode& node, std::string_view src) {
  SetLabelItem item;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::label) {
      item.labels.emplace_back(c.text(src));
    } else if (c.rule == Rule::variable) {
      item.variable = std::string(c.text(src));
    }
  }
  if (item.labels.empty()) return semantic("SET label item has no label");
  return item;
}

// Sorts the items into three vectors by kind, while order remembers how they were interleaved.
// `SET n.a = 1, n:L, n.b = 2` gives items a, b, label_items L, and order Property, Label,
// Property. Walking order and taking the next entry from the matching vector restores the written
// sequence.
Built<SetClause> parse_set_clause(const ParseNode& node, std::string_view src) {
  SetClause clause;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::set_item: {
        auto item = parse_set_item(c, src);
        if (!item) return std::unexpected(std::move(item.error()));
        clause.items.push_back(std::move(*item));
        // Each push to a vector needs its matching push to order, here and in the two cases below,
        // or the sequence can no longer be rebuilt.
        clause.order.push_back(SetEntryKind::Property);
        break;
      }
      case Rule::set_entity_item: {
        auto item = parse_set_entity_item(c, src);
        if (!item) return std::unexpected(std::move(item.error()));
        clause.entity_items.push_back(std::move(*item));
        clause.order.push_back(SetEntryKind::Entity);
        break;
      }
      case Rule::set_label_item: {
        auto item = parse_set_label_item(c, src);
        if (!item) return std::unexpected(std::move(item.error()));
        clause.label_items.push_back(std::move(*item));
        clause.order.push_back(SetEntryKind::Label);
        break;
      }
      default: break;
    }
  }
  return clause;
}

// Returns a plain value instead of a Built, because it only copies names and parses no expression
// that could fail.
RemoveClause parse_remove_clause(const ParseNode& node, std::string_view src) {
  RemoveClause clause;
  for (const ParseNode& item : node.children) {
    if (item.rule != Rule::remove_item) continue;
    // A property removal is recognised by its shape, a single property_access child. Everything
    // else is read as a label removal.
    if (item.children.size() == 1 && item.children[0].rule == Rule::property_access) {
      RemoveProperty p;
      read_property_access(item.children[0], src, p.variable, p.key);
      clause.items.emplace_back(std::move(p));
      continue;
    }
    std::string variable;
    // Labels are gathered first and emitted after the loop, so the variable is known whatever the
    // child order. The views point into src and are copied into strings before the function
    // returns.
    std::vector<std::string_view> labels;
    for (const ParseNode& c : item.children) {
      if (c.rule == Rule::variable) {
        variable = std::string(c.text(src));
      } else if (c.rule == Rule::label) {
        labels.push_back(c.text(src));
      }
    }
    // One entry per label: `n:A:B` becomes (n, A) and (n, B). An item without labels adds nothing.
    for (const std::string_view label : labels) clause.items.emplace_back(RemoveLabel{variable, std::string(label)});
  }
  return clause;
}

Built<DeleteClause> parse_delete_clause(const ParseNode& node, std::string_view src) {
  DeleteClause clause;
  // DETACH is detected from the clause's own text, not from a child node, so that text must begin
  // with the keyword: "DETACH DELETE n" sets the flag and "DELETE n" does not.
  clause.detach = detail::istarts_with(node.text(src), "DETACH");
  for (const ParseNode& c : node.children) {
    if (c.rule != Rule::expression) continue;
    auto e = parse_expression(c, src);
    if (!e) return std::unexpected(std::move(e.error()));
    clause.expressions.push_back(std::move(*e));
  }
  return clause;
}

// Serves both ON CREATE and ON MATCH. Any rule other than on_create_set counts as ON MATCH, so the
// caller has to filter the nodes, as parse_merge_clause does. Items are appended, so repeated
// parts of the same sort accumulate.
Built<void> add_merge_action(const ParseNode& node, std::string_view src, MergeClause& merge) {
  const bool on_create = node.rule == Rule::on_create_set;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::set_item: {
        auto item = parse_set_item(c, src);
        if (!item) return std::unexpected(std::move(item.error()));
        (on_create ? merge.on_create : merge.on_match).push_back(std::move(*item));
        break;
      }
      case Rule::set_label_item: {
        auto item = parse_set_label_item(c, src);
        if (!item) return std::unexpected(std::move(item.error()));
        (on_create ? merge.on_create_labels : merge.on_match_labels).push_back(std::move(*item));
        break;
      }
      case Rule::set_entity_item: {
        auto item = parse_set_entity_item(c, src);
        if (!item) return std::unexpected(std::move(item.error()));
        (on_create ? merge.on_create_entities : merge.on_match_entities).push_back(std::move(*item));
        break;
      }
      default: break;
    }
  }
  return {};
}

Built<MergeClause> parse_merge_clause(const ParseNode& node, std::string_view src) {
  MergeClause merge;
  // A flag is needed because merge.pattern is no optional here: a default pattern would look the
  // same as one never parsed.
  bool has_pattern = false;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::pattern) {
      auto pattern = parse_pattern(c, src);
      if (!pattern) return std::unexpected(std::move(pattern.error()));
      merge.pattern = std::move(*pattern);
      has_pattern = true;
    } else if (c.rule == Rule::on_create_set || c.rule == Rule::on_match_set) {
      // Writes straight into merge. On failure the partly filled clause is dropped with the
      // return.
      if (auto added = add_merge_action(c, src, merge); !added) return std::unexpected(std::move(added.error()));
    }
  }
  if (!has_pattern) return semantic("MERGE missing pattern");
  return merge;
}

// Gathers the loop variable, the list and the updates in the body. The updates are grouped by
// kind, each vector keeping the order in which its clauses were written.
Built<ForeachClause> parse_foreach_clause(const ParseNode& node, std::string_view src) {
  std::optional<std::string> variable;
  std::optional<Expression> list;
  ForeachClause clause;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::variable: variable = std::string(c.text(src)); break;
      case Rule::expression: {
        auto e = parse_expression(c, src);
        if (!e) return std::unexpected(std::move(e.error()));
        list = std::move(*e);
        break;
      }
      case Rule::set_clause: {
        auto set = parse_set_clause(c, src);
        if (!set) return std::unexpected(std::move(set.error()));
        clause.set_clauses.push_back(std::move(*set));
        break;
      }
      case Rule::create_clause:
        // Each pattern becomes its own CreateClause, so a CREATE with two patterns adds two
        // entries.
        for (const ParseNode& p : c.children) {
          if (p.rule != Rule::pattern) continue;
          auto pattern = parse_pattern(p, src);
          if (!pattern) return std::unexpected(std::move(pattern.error()));
          clause.create_clauses.push_back(CreateClause{std::move(*pattern)});
        }
        break;
      // Needs no error check, since parse_remove_clause cannot report a failure.
      case Rule::remove_clause: clause.remove_clauses.push_back(parse_remove_clause(c, src)); break;
      case Rule::delete_clause: {
        auto del = parse_delete_clause(c, src);
        if (!del) return std::unexpected(std::move(del.error()));
        clause.delete_clauses.push_back(std::move(*del));
        break;
      }
      default: break;
    }
  }
  // Both checks must precede the moves below, which dereference the optionals. With both missing,
  // the variable is the one reported.
  if (!variable) return semantic("FOREACH missing variable");
  if (!list) return semantic("FOREACH missing expression");
  clause.variable = std::move(*variable);
  clause.list = std::move(*list);
  return clause;
}

}  // namespace tavrisk::query::parser
