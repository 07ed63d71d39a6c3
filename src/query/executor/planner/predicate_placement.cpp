// Conjunct placement: which variables a condition reads, when it becomes
// evaluable in a chain, which conditions a finished tree already applies,
// and the equalities of inline property maps.
#include "query/executor/planner/predicate_placement.h"

#include <algorithm>
#include <string>
#include <utility>

#include "query/executor/filter/filter.h"

namespace tavrisk::executor {

using query::BinaryOp;
using query::Expression;

std::vector<Expression> flatten_and_predicates(const Expression& predicate) {
  std::vector<Expression> out;
  // An explicit stack keeps deep AND chains off the call stack; right
  // operands wait while the left side is split first.
  std::vector<const Expression*> stack{&predicate};
  while (!stack.empty()) {
    const Expression* e = stack.back();
    stack.pop_back();
    const auto* b = e->as<Expression::Binary>();
    if (b != nullptr && b->op == BinaryOp::And && b->left && b->right) {
      stack.push_back(b->right.get());
      stack.push_back(b->left.get());
      continue;
    }
    out.push_back(*e);
  }
  return out;
}

Expression conjunction(std::vector<Expression> parts) {
  Expression result = std::move(parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i) {
    result = Expression::binary(std::move(result), BinaryOp::And, std::move(parts[i]));
  }
  return result;
}

Expression inline_equality(std::string_view var, std::string_view key, const graph::PropertyValue& value) {
  return Expression::binary(Expression::property(std::string(var), std::string(key)), BinaryOp::Eq,
                            Expression::literal(value));
}

std::vector<Expression> inline_equalities(std::string_view var, const graph::PropertyValue::Map& props) {
  // Keys in byte order, so plans and their EXPLAIN text do not depend on the
  // map's hash order.
  std::vector<const graph::PropertyValue::Map::value_type*> entries;
  entries.reserve(props.size());
  for (const auto& entry : props) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::vector<Expression> out;
  out.reserve(entries.size());
  for (const auto* entry : entries) out.push_back(inline_equality(var, entry->first, entry->second));
  return out;
}

OperatorPtr make_filter(OperatorPtr input, Expression predicate) {
  return std::make_unique<FilterOperator>(std::move(input), std::move(predicate));
}

Expression label_test(std::string_view var, const std::vector<std::string>& labels) {
  graph::PropertyValue::Array names;
  names.reserve(labels.size());
  for (const std::string& l : labels) names.push_back(graph::PropertyValue::string(l));
  std::vector<Expression> args;
  args.push_back(Expression::variable(std::string(var)));
  args.push_back(Expression::literal(graph::PropertyValue::array(std::move(names))));
  return Expression::function("hasLabels", std::move(args));
}

Expression node_pattern_test(std::string_view var, const std::vector<std::string>& labels) {
  query::PathPattern path;
  path.start.variable = std::string(var);
  path.start.labels = labels;
  query::Pattern pattern;
  pattern.paths.push_back(std::move(path));
  return Expression(Expression::ExistsSubquery{std::move(pattern), {}});
}

namespace {

// Walks an expression for the names it reads from the row. Names that a
// comprehension, a predicate function or reduce binds for its own body are
// local there and not reads; the variables of an EXISTS or pattern
// comprehension pattern all count (the planner cannot tell which of them
// the row binds). Expression trees are bounded in depth by the parser, so
// the recursion is bounded too.
class VariableCollector {
 public:
  explicit VariableCollector(VarSet& out) : out_(out) {}

  void walk(const Expression& e) {
    std::visit([this](const auto& node) { this->visit(node); }, e.node());
  }

 private:
  void read(const std::string& name) {
    for (const std::string* local : locals_) {
      if (*local == name) return;
    }
    out_.insert(name);
  }
  void walk_opt(const query::Box<Expression>& e) {
    if (e) walk(*e);
  }
  void walk_pattern(const query::Pattern& pattern) {
    for (const auto& path : pattern.paths) {
      if (path.start.variable) read(*path.start.variable);
      for (const auto& seg : path.segments) {
        if (seg.node.variable) read(*seg.node.variable);
        if (seg.edge.variable) read(*seg.edge.variable);
      }
    }
  }

  void visit(const Expression::Property& p) { read(p.variable); }
  void visit(const Expression::Literal&) {}
  void visit(const Expression::Binary& b) {
    walk_opt(b.left);
    walk_opt(b.right);
  }
  void visit(const Expression::Unary& u) { walk_opt(u.expr); }
  void visit(const Expression::Function& f) {
    for (const Expression& a : f.args) walk(a);
  }
  void visit(const Expression::Variable& v) { read(v.name); }
  void visit(const Expression::Case& c) {
    walk_opt(c.operand);
    for (const auto& [when, then] : c.when_clauses) {
      walk(when);
      walk(then);
    }
    walk_opt(c.else_result);
  }
  void visit(const Expression::Index& i) {
    walk_opt(i.expr);
    walk_opt(i.index);
  }
  void visit(const Expression::ListSlice& s) {
    walk_opt(s.expr);
    walk_opt(s.start);
    walk_opt(s.end);
  }
  void visit(const Expression::ExistsSubquery& e) {
    walk_pattern(e.pattern);
    if (e.where_clause) walk(e.where_clause->predicate);
  }
  void visit(const Expression::ListComprehension& c) {
    walk_opt(c.list_expr);
    locals_.push_back(&c.variable);
    walk_opt(c.filter);
    walk_opt(c.map_expr);
    locals_.pop_back();
  }
  void visit(const Expression::PredicateFunction& p) {
    walk_opt(p.list_expr);
    locals_.push_back(&p.variable);
    walk_opt(p.predicate);
    locals_.pop_back();
  }
  void visit(const Expression::Reduce& r) {
    walk_opt(r.init);
    walk_opt(r.list_expr);
    locals_.push_back(&r.accumulator);
    locals_.push_back(&r.variable);
    walk_opt(r.expression);
    locals_.pop_back();
    locals_.pop_back();
  }
  void visit(const Expression::PatternComprehension& p) {
    walk_pattern(p.pattern);
    std::size_t pushed = 0;
    for (const auto& path : p.pattern.paths) {
      if (path.path_variable) {
        locals_.push_back(&*path.path_variable);
        ++pushed;
      }
    }
    walk_opt(p.filter);
    walk_opt(p.projection);
    locals_.resize(locals_.size() - pushed);
  }
  void visit(const Expression::PathVariable& p) { read(p.name); }
  void visit(const Expression::Parameter&) {}
  void visit(const Expression::ListExpr& l) {
    for (const Expression& item : l.items) walk(item);
  }
  void visit(const Expression::MapExpr& m) {
    for (const auto& [key, value] : m.entries) walk(value);
  }

  VarSet& out_;
  std::vector<const std::string*> locals_;
};

bool all_bound(const VarSet& vars, const VarSet& bound) {
  for (const std::string& v : vars) {
    if (!bound.contains(v)) return false;
  }
  return true;
}

}  // namespace

bool all_in(const VarSet& vars, const VarSet& of) {
  return std::all_of(vars.begin(), vars.end(), [&](const std::string& v) { return of.contains(v); });
}

bool any_in(const VarSet& vars, const VarSet& of) {
  return std::any_of(vars.begin(), vars.end(), [&](const std::string& v) { return of.contains(v); });
}

bool fits_over(const VarSet& read, const VarSet& names, const VarSet& bound) {
  return any_in(read, names) &&
         std::all_of(read.begin(), read.end(), [&](const std::string& v) { return names.contains(v) || bound.contains(v); });
}

VarSet path_variables(const query::PathPattern& path) {
  VarSet vars;
  if (path.start.variable) vars.insert(*path.start.variable);
  for (const auto& seg : path.segments) {
    if (seg.node.variable) vars.insert(*seg.node.variable);
    if (seg.edge.variable) vars.insert(*seg.edge.variable);
  }
  return vars;
}

VarSet expression_variables(const Expression& expr) {
  VarSet out;
  QueryPlanner::collect_expression_variables(expr, out);
  return out;
}

void QueryPlanner::collect_expression_variables(const Expression& expr, VarSet& out) {
  VariableCollector(out).walk(expr);
}

OperatorPtr QueryPlanner::apply_ready_predicates(OperatorPtr op, std::vector<Expression>& pending,
                                                 const VarSet& bound) {
  if (pending.empty() || bound.empty()) return op;
  std::vector<Expression> ready;
  std::vector<Expression> still;
  for (Expression& conjunct : pending) {
    const VarSet vars = expression_variables(conjunct);
    if (!vars.empty() && all_bound(vars, bound)) {
      ready.push_back(std::move(conjunct));
    } else {
      still.push_back(std::move(conjunct));
    }
  }
  pending = std::move(still);
  if (ready.empty()) return op;
  return make_filter(std::move(op), conjunction(std::move(ready)));
}

void QueryPlanner::collect_applied_predicates(PhysicalOperator& op, std::vector<Expression>& out) {
  std::vector<PhysicalOperator*> stack{&op};
  while (!stack.empty()) {
    PhysicalOperator* current = stack.back();
    stack.pop_back();
    if (const Expression* predicate = current->filter_predicate()) {
      for (Expression& c : flatten_and_predicates(*predicate)) out.push_back(std::move(c));
    }
    auto children = current->children_mut();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (**it) stack.push_back((*it)->get());
    }
  }
}

Expression QueryPlanner::build_property_filter(std::string_view var, const graph::PropertyValue::Map& props) {
  return conjunction(inline_equalities(var, props));
}

std::optional<std::pair<std::string, Expression>> QueryPlanner::edge_property_filter(const query::EdgePattern& edge,
                                                                                     std::size_t index) {
  if (!edge.properties || edge.properties->empty()) return std::nullopt;
  std::string name = edge.variable ? *edge.variable : "__edge_props_" + std::to_string(index);
  Expression predicate = build_property_filter(name, *edge.properties);
  return std::make_pair(std::move(name), std::move(predicate));
}

}  // namespace tavrisk::executor
