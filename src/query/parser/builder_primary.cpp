// Primary expressions: variables, parameters, literals, property access, list
// and map constructors, function calls, CASE, comprehensions, predicate
// functions, reduce, EXISTS and pattern forms.
//
// Each form is built in place into its record; sub-expressions go through
// the out-of-line helpers below, so the frames on the recursive path hold
// no large temporaries.
#include "query/parser/builder.h"
#include "query/parser/builder_util.h"

#include <fmt/format.h>

namespace tavrisk::query::parser {

using detail::semantic;
using X = Expression;

namespace {

// parse_expression into an owned child slot (replacing what it held).
TAVRISK_OUTLINE Built<void> build_into(Box<Expression>& slot, const ParseNode& node, std::string_view src) {
  // On failure the slot keeps its old content, because the assignment comes after the check.
  auto e = parse_expression(node, src);
  if (!e) return std::unexpected(std::move(e.error()));
  slot = std::move(*e);
  return {};
}

// parse_expression appended to a list.
TAVRISK_OUTLINE Built<void> append_to(std::vector<Expression>& out, const ParseNode& node, std::string_view src) {
  auto e = parse_expression(node, src);
  if (!e) return std::unexpected(std::move(e.error()));
  out.push_back(std::move(*e));
  return {};
}

// The single path of `paths`, built from `node` (replacing what it held).
TAVRISK_OUTLINE Built<void> set_single_path(std::vector<PathPattern>& paths, const ParseNode& node,
                                            std::string_view src) {
  // The old paths are dropped only after the new one has parsed. On success the list holds exactly
  // one path, which lets build_pattern_comprehension use index 0.
  auto path = parse_path(node, src);
  if (!path) return std::unexpected(std::move(path.error()));
  paths.clear();
  paths.push_back(std::move(*path));
  return {};
}

TAVRISK_OUTLINE Built<void> set_pattern(Pattern& out, const ParseNode& node, std::string_view src) {
  auto pattern = parse_pattern(node, src);
  if (!pattern) return std::unexpected(std::move(pattern.error()));
  out = std::move(*pattern);
  return {};
}

// The box stays empty when there is no WHERE, and callers use that to tell the two cases apart.
TAVRISK_OUTLINE Built<void> set_where(Box<WhereClause>& out, const ParseNode& node, std::string_view src) {
  auto where = parse_where_clause(node, src);
  if (!where) return std::unexpected(std::move(where.error()));
  out = std::move(*where);
  return {};
}

// Arguments keep their written order, and the name keeps its written case, unlike the name of a
// predicate function, which is lowered.
TAVRISK_OUTLINE Built<Expression> build_function_call(const ParseNode& node, std::string_view src) {
  X::Function f;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::function_name) {
      f.name = std::string(c.text(src));
    } else if (c.rule == Rule::distinct) {
      f.distinct = true;
    } else if (c.rule == Rule::expression) {
      if (auto done = append_to(f.args, c, src); !done) return std::unexpected(std::move(done.error()));
    }
  }
  return Expression(std::move(f));
}

// count(*) becomes a call of count with an empty argument list; that emptiness is what sets it
// apart from count(x).
TAVRISK_OUTLINE Built<Expression> build_count_star(const ParseNode& node) {
  bool distinct = false;
  for (const ParseNode& c : node.children) distinct = distinct || c.rule == Rule::distinct;
  return Expression::function("count", {}, distinct);
}

// Handles both forms: CASE x WHEN 1 THEN 'a' END fills operand with x, while CASE WHEN x = 1 THEN
// 'a' END leaves it empty. A missing ELSE leaves else_result empty.
TAVRISK_OUTLINE Built<Expression> build_case(const ParseNode& node, std::string_view src) {
  X::Case c;
  for (const ParseNode& child : node.children) {
    Built<void> done;
    if (child.rule == Rule::expression) {
      // The compared value, only before the first WHEN.
      if (!c.operand && c.when_clauses.empty()) done = build_into(c.operand, child, src);
    } else if (child.rule == Rule::case_when) {
      std::vector<Expression> parts;
      for (const ParseNode& e : child.children) {
        // Testing done stops the parsing after a failure, so the first error is kept and not
        // overwritten by a later success.
        if (e.rule == Rule::expression && done) done = append_to(parts, e, src);
      }
      // The order of the parts gives them their meaning: WHEN 1 THEN 'a' yields 1 as the condition
      // or compared value and 'a' as the result.
      if (done && parts.size() == 2) c.when_clauses.emplace_back(std::move(parts[0]), std::move(parts[1]));
    } else if (child.rule == Rule::case_else) {
      for (const ParseNode& e : child.children) {
        if (e.rule == Rule::expression && done) done = build_into(c.else_result, e, src);
      }
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return Expression(std::move(c));
}

// The keyword and bar nodes serve as markers that tell which slot the next expression belongs to,
// since the expression nodes themselves all look alike.
TAVRISK_OUTLINE Built<Expression> build_list_comprehension(const ParseNode& node, std::string_view src) {
  X::ListComprehension lc;
  bool has_variable = false;
  bool where_seen = false;
  bool bar_seen = false;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::variable:
        lc.variable = std::string(c.text(src));
        has_variable = true;
        break;
      case Rule::where_kw: where_seen = true; break;
      case Rule::pipe_op: bar_seen = true; break;
      // For [x IN xs WHERE x > 1 | x * 2], xs fills list_expr, x > 1 the filter and x * 2
      // map_expr. The bar is tested before WHERE because both flags are set by the time the
      // projection arrives.
      case Rule::expression: {
        // The first expression is the list; then the projection after "|",
        // the filter after WHERE.
        Box<Expression>& slot = !lc.list_expr ? lc.list_expr
                                : bar_seen    ? lc.map_expr
                                : where_seen  ? lc.filter
                                              : lc.map_expr;
        if (auto done = build_into(slot, c, src); !done) return std::unexpected(std::move(done.error()));
        break;
      }
      default: break;
    }
  }
  // Without a projection the element itself is the result, so [x IN xs WHERE x > 1] is stored like
  // [x IN xs WHERE x > 1 | x]. The has_variable test avoids making a variable with no name before
  // the check below reports it.
  if (!lc.map_expr && has_variable) lc.map_expr = Expression::variable(lc.variable);
  if (!has_variable) return semantic("List comprehension missing variable");
  if (!lc.list_expr) return semantic("List comprehension missing list expression");
  return Expression(std::move(lc));
}

// Lowering the name makes ANY and any the same function for later stages. The expressions are
// collected first and given their roles by position afterwards.
TAVRISK_OUTLINE Built<Expression> build_predicate_function(const ParseNode& node, std::string_view src) {
  X::PredicateFunction p;
  bool has_variable = false;
  std::vector<Expression> exprs;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::predicate_function_name) {
      p.name = detail::ascii_lowered(c.text(src));
    } else if (c.rule == Rule::variable) {
      p.variable = std::string(c.text(src));
      has_variable = true;
    } else if (c.rule == Rule::expression) {
      if (auto done = append_to(exprs, c, src); !done) return std::unexpected(std::move(done.error()));
    }
  }
  // This check must precede the indexing below. For any(x IN xs WHERE x > 0), exprs[0] is xs and
  // exprs[1] is x > 0.
  if (exprs.size() < 2) return semantic("Predicate function requires list and predicate");
  if (!has_variable) return semantic("Predicate function missing variable");
  p.list_expr = std::move(exprs[0]);
  p.predicate = std::move(exprs[1]);
  return Expression(std::move(p));
}

// Names and expressions are gathered in two lists, and position decides the role. For reduce(s =
// 0, x IN xs | s + x), names holds s, x and exprs holds 0, xs, s + x.
TAVRISK_OUTLINE Built<Expression> build_reduce(const ParseNode& node, std::string_view src) {
  std::vector<std::string_view> names;
  std::vector<Expression> exprs;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::variable) {
      names.push_back(c.text(src));
    } else if (c.rule == Rule::expression) {
      if (auto done = append_to(exprs, c, src); !done) return std::unexpected(std::move(done.error()));
    }
  }
  // Guards the fixed indexes used below, up to names[1] and exprs[2].
  if (names.size() < 2 || exprs.size() < 3) return semantic("reduce() requires (acc = init, x IN list | expr)");
  X::Reduce r;
  r.accumulator = std::string(names[0]);
  r.init = std::move(exprs[0]);
  r.variable = std::string(names[1]);
  r.list_expr = std::move(exprs[1]);
  r.expression = std::move(exprs[2]);
  return Expression(std::move(r));
}

// The pattern is required and the WHERE optional. The pattern is a plain member with no unset
// state of its own, hence the separate flag.
TAVRISK_OUTLINE Built<Expression> build_exists(const ParseNode& node, std::string_view src) {
  X::ExistsSubquery x;
  bool has_pattern = false;
  for (const ParseNode& c : node.children) {
    Built<void> done;
    if (c.rule == Rule::pattern) {
      done = set_pattern(x.pattern, c, src);
      has_pattern = true;
    } else if (c.rule == Rule::where_clause) {
      done = set_where(x.where_clause, c, src);
    }
    // The flag above is set even when the pattern failed to parse, so the error has to be returned
    // here before the flag is consulted.
    if (!done) return std::unexpected(std::move(done.error()));
  }
  if (!has_pattern) return semantic("EXISTS missing pattern");
  return Expression(std::move(x));
}

// A bare pattern used as a condition: EXISTS { MATCH pattern }.
TAVRISK_OUTLINE Built<Expression> build_pattern_predicate(const ParseNode& node, std::string_view src) {
  // The node is read as a path itself, with its node and relationship patterns as direct children.
  // If it has no node pattern, parse_path reports the error. The where_clause stays empty.
  X::ExistsSubquery x;
  if (auto done = set_single_path(x.pattern.paths, node, src); !done) return std::unexpected(std::move(done.error()));
  return Expression(std::move(x));
}

// For [p = (a)-->(b) WHERE a.x > 1 | b.y], the path, condition, name and projection arrive as
// separate children. Variables inside the path are deeper in the tree and are not mistaken for p.
TAVRISK_OUTLINE Built<Expression> build_pattern_comprehension(const ParseNode& node, std::string_view src) {
  X::PatternComprehension pc;
  Box<WhereClause> where;
  // The name is held back until the loop is done, because set_single_path replaces the whole path
  // and would lose a name written earlier.
  std::optional<std::string_view> path_variable;
  for (const ParseNode& c : node.children) {
    Built<void> done;
    switch (c.rule) {
      case Rule::path: done = set_single_path(pc.pattern.paths, c, src); break;
      case Rule::where_clause: done = set_where(where, c, src); break;
      case Rule::variable: path_variable = c.text(src); break;
      case Rule::expression: done = build_into(pc.projection, c, src); break;  // the last one is the projection
      default: break;
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  // This check comes before the name is attached, which needs a first path to exist.
  if (pc.pattern.paths.empty()) return semantic("Pattern comprehension missing pattern");
  if (path_variable) pc.pattern.paths[0].path_variable = std::string(*path_variable);
  // The filter takes just the predicate; the WhereClause around it is dropped.
  if (where) pc.filter = std::move(where->predicate);
  // Unlike a list comprehension, this form has no default projection, so a missing one is an
  // error.
  if (!pc.projection) return semantic("Pattern comprehension missing projection");
  return Expression(std::move(pc));
}

TAVRISK_OUTLINE Built<Expression> build_property_access(const ParseNode& node, std::string_view src) {
  // The two children are taken by position, variable first and key second, without looking at
  // their rules, so the count has to be exact.
  if (node.children.size() != 2) return semantic("Invalid property access");
  return Expression::property(std::string(node.children[0].text(src)), std::string(node.children[1].text(src)));
}

// v.k1.k2...: Property (v, k1), then an Index by each further key.
TAVRISK_OUTLINE Built<Expression> build_nested_property_access(const ParseNode& node, std::string_view src) {
  // These point into node.children, which is not changed here, so they stay valid for the second
  // pass.
  const ParseNode* variable = nullptr;
  const ParseNode* first_key = nullptr;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::variable) variable = &c;
    if (c.rule == Rule::property_key && first_key == nullptr) first_key = &c;
  }
  if (variable == nullptr) return semantic("Missing variable in property path");
  if (first_key == nullptr) return semantic("Missing property in property path");
  Expression e = Expression::property(std::string(variable->text(src)), std::string(first_key->text(src)));
  for (const ParseNode& c : node.children) {
    // The first key is skipped by address and not by text. With v.a.a the second a is a different
    // node and still gets its Index.
    if (c.rule != Rule::property_key || &c == first_key) continue;
    // Each turn wraps the result so far, so v.a.b.c becomes Index(Index(Property(v, a), "b"),
    // "c"). The keys after the first are string literals.
    e = Expression::index(std::move(e), Expression::literal(PropertyValue::string(c.text(src))));
  }
  return e;
}

// An empty list is valid and gives a ListExpr with no items.
TAVRISK_OUTLINE Built<Expression> build_list_expr(const ParseNode& node, std::string_view src) {
  X::ListExpr list;
  for (const ParseNode& c : node.children) {
    if (c.rule != Rule::expression) continue;
    if (auto done = append_to(list.items, c, src); !done) return std::unexpected(std::move(done.error()));
  }
  return Expression(std::move(list));
}

// Entries are appended in written order, so a repeated key stays in the record twice. The inline
// property maps of patterns differ: there a later entry replaces an earlier one in the same map.
TAVRISK_OUTLINE Built<Expression> build_map_expr(const ParseNode& node, std::string_view src) {
  X::MapExpr map;
  for (const ParseNode& entry : node.children) {
    if (entry.rule != Rule::map_expr_entry) continue;
    // Key and value are fresh for each entry, so nothing leaks from one entry into the next.
    std::string key;
    Box<Expression> value;
    for (const ParseNode& c : entry.children) {
      if (c.rule == Rule::string) {
        // A quoted key goes through the unescaping, while a bare key is taken as written.
        key = unescape_string_literal(c.text(src));
      } else if (c.rule == Rule::property_key) {
        key = std::string(c.text(src));
      } else if (c.rule == Rule::expression) {
        if (auto done = build_into(value, c, src); !done) return std::unexpected(std::move(done.error()));
      }
    }
    if (value) map.entries.emplace_back(std::move(key), std::move(*value));
  }
  return Expression(std::move(map));
}

// Values are parsed into a PropertyValue and wrapped as a literal expression, in contrast to
// list_expr and map_expr, whose parts are expressions.
TAVRISK_OUTLINE Built<Expression> build_value(const ParseNode& node, std::string_view src) {
  auto v = parse_value(node, src);
  if (!v) return std::unexpected(std::move(v.error()));
  return Expression::literal(std::move(*v));
}

}  // namespace

// The first child with a known rule decides the result, and children after it are not looked at.
// Many of the builders call parse_expression for their parts, which makes this one link in a
// recursion as deep as the nesting of the query.
Built<Expression> parse_primary(const ParseNode& node, std::string_view src) {
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::case_expression: return build_case(c, src);
      case Rule::exists_subquery: return build_exists(c, src);
      case Rule::reduce_expression: return build_reduce(c, src);
      case Rule::predicate_function: return build_predicate_function(c, src);
      case Rule::pattern_comprehension: return build_pattern_comprehension(c, src);
      case Rule::list_comprehension: return build_list_comprehension(c, src);
      case Rule::count_star: return build_count_star(c);
      case Rule::function_call: return build_function_call(c, src);
      case Rule::nested_property_access: return build_nested_property_access(c, src);
      case Rule::property_access: return build_property_access(c, src);
      case Rule::parameter: {
        std::string_view name = c.text(src);
        // The parameter is stored without its sign, so $id becomes id. The empty test protects
        // front(), which needs at least one character.
        if (!name.empty() && name.front() == '$') name.remove_prefix(1);
        return Expression::parameter(std::string(name));
      }
      case Rule::value: return build_value(c, src);
      case Rule::list_expr: return build_list_expr(c, src);
      case Rule::map_expr: return build_map_expr(c, src);
      case Rule::variable: return Expression::variable(std::string(c.text(src)));
      case Rule::pattern_predicate: return build_pattern_predicate(c, src);
      // A nested expression is returned as it is, with no record for the nesting, since the tree
      // shape already holds the grouping.
      case Rule::expression: return parse_expression(c, src);
      default: break;
    }
  }
  // Reached when there are no children or none has a rule handled above.
  return semantic("Invalid primary expression");
}

}  // namespace tavrisk::query::parser
