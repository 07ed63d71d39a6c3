// Conjunct placement: which variables a condition reads, when it becomes
// evaluable in a chain, which conditions a finished tree already applies,
// and the equalities of inline property maps.
#include "query/parser/made_names.h"
#include "query/executor/planner/predicate_placement.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "query/executor/filter/filter.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/membership_join.h"
#include "query/executor/planner/write_planning.h"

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

namespace {

// A side of `value IN list` the membership join evaluates once per row as
// well as the filter: reads of names, properties, identifiers, parameters
// and literals only, which give the same value every time.
bool plain_operand(const Expression& e) {
  if (e.as<Expression::Variable>() || e.as<Expression::Property>() || e.as<Expression::Parameter>() ||
      e.as<Expression::Literal>()) {
    return true;
  }
  if (const auto* f = e.as<Expression::Function>()) {
    return !f->distinct && f->args.size() == 1 && f->args.front().as<Expression::Variable>() != nullptr &&
           f->name.size() == 2 && (f->name[0] | 0x20) == 'i' && (f->name[1] | 0x20) == 'd';
  }
  if (const auto* list = e.as<Expression::ListExpr>()) {
    return std::all_of(list->items.begin(), list->items.end(), plain_operand);
  }
  return false;
}

bool all_bound_by(const VarSet& names, const PhysicalOperator& side) {
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& n) { return side.schema().find(n) != kNoSlot; });
}

// The product under a filter one of whose conjuncts is `value IN list`, the
// value read from one side's rows and the list from the other's, as a
// membership join that pairs only the rows the test can hold for (the
// filter above still decides); nullptr when no conjunct has that shape.
OperatorPtr membership_join(CartesianProductOperator& product, const Expression& predicate) {
  const std::vector<OperatorPtr*> sides = product.children_mut();
  const PhysicalOperator& left = **sides[0];
  const PhysicalOperator& right = **sides[1];
  for (const Expression& conjunct : flatten_and_predicates(predicate)) {
    const auto* in = conjunct.as<Expression::Binary>();
    if (in == nullptr || in->op != BinaryOp::In || !in->left || !in->right) continue;
    if (!plain_operand(*in->left) || !plain_operand(*in->right)) continue;
    const VarSet value_reads = expression_variables(*in->left);
    const VarSet list_reads = expression_variables(*in->right);
    if (value_reads.empty() || list_reads.empty()) continue;
    std::optional<MembershipJoinOperator::ListSide> list_side;
    if (all_bound_by(list_reads, left) && all_bound_by(value_reads, right)) {
      list_side = MembershipJoinOperator::ListSide::Left;
    } else if (all_bound_by(list_reads, right) && all_bound_by(value_reads, left)) {
      list_side = MembershipJoinOperator::ListSide::Right;
    }
    if (!list_side) continue;
    return std::make_unique<MembershipJoinOperator>(std::move(*sides[0]), std::move(*sides[1]), *in->left, *in->right,
                                                    *list_side);
  }
  return nullptr;
}

}  // namespace

OperatorPtr make_filter(OperatorPtr input, Expression predicate) {
  if (auto* product = dynamic_cast<CartesianProductOperator*>(input.get())) {
    if (OperatorPtr joined = membership_join(*product, predicate)) input = std::move(joined);
  }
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

// The statement being planned (see StatementNamesScope); null outside
// planning.
thread_local const StatementNamesScope* statement_scope = nullptr;

void add_pattern_names(const query::Pattern& pattern, VarSet& out) {
  for (const auto& path : pattern.paths) {
    if (path.path_variable) out.insert(*path.path_variable);
    const VarSet vars = path_variables(path);
    out.insert(vars.begin(), vars.end());
  }
}

void add_projection_names(const std::vector<query::ReturnItem>& items, VarSet& out) {
  for (std::size_t i = 0; i < items.size(); ++i) out.insert(items[i].column_name(i));
}

void add_statement_names(const query::Query& q, VarSet& out, std::size_t depth) {
  // Nested CALL bodies are few and shallow; the cap only keeps a crafted
  // statement from recursing without end.
  if (depth > 64) return;
  // What the reading part binds, then what the writes, the RETURN, nested
  // bodies and clause-by-clause forms bind.
  for (const std::string& name : reading_bound_names(q)) out.insert(name);
  if (q.return_clause) add_projection_names(q.return_clause->items, out);
  if (q.create_clause) add_pattern_names(q.create_clause->pattern, out);
  if (q.merge_clause) add_pattern_names(q.merge_clause->pattern, out);
  if (q.foreach_clause) out.insert(q.foreach_clause->variable);
  if (q.call_subquery) add_statement_names(*q.call_subquery, out, depth + 1);
  for (const auto& part : q.union_queries) add_statement_names(part.query, out, depth + 1);
  for (const query::Clause& clause : q.clauses) {
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, query::MatchClause> || std::is_same_v<C, query::CreateClause> ||
                        std::is_same_v<C, query::MergeClause>) {
            add_pattern_names(c.pattern, out);
          } else if constexpr (std::is_same_v<C, query::UnwindClause> || std::is_same_v<C, query::ForeachClause>) {
            out.insert(c.variable);
          } else if constexpr (std::is_same_v<C, query::WithClause> || std::is_same_v<C, query::ReturnClause>) {
            add_projection_names(c.items, out);
          } else if constexpr (std::is_same_v<C, query::CallClause>) {
            for (const auto& y : c.yield_items) out.insert(y.alias ? *y.alias : y.name);
          }
        },
        clause);
  }
}

// Walks an expression for the names it reads from the row. Names that a
// comprehension, a predicate function or reduce binds for its own body are
// local there and not reads. A variable of an EXISTS or pattern
// comprehension pattern is a read when the statement binds that name
// somewhere (the row may bind it where the condition is tested), and local
// to the pattern (with its WHERE, filter and projection) when the statement
// binds it nowhere; outside planning every such name counts. Expression
// trees are bounded in depth by the parser, so the recursion is bounded too.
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
  // Reads the pattern's names the row may bind; the others become local
  // until the matching pop_locals (returns how many were pushed).
  std::size_t walk_pattern(const query::Pattern& pattern) {
    std::size_t pushed = 0;
    auto name = [&](const std::string& v) {
      if (statement_scope != nullptr && !statement_scope->names().contains(v)) {
        locals_.push_back(&v);
        ++pushed;
      } else {
        read(v);
      }
    };
    for (const auto& path : pattern.paths) {
      if (path.start.variable) name(*path.start.variable);
      for (const auto& seg : path.segments) {
        if (seg.node.variable) name(*seg.node.variable);
        if (seg.edge.variable) name(*seg.edge.variable);
      }
    }
    return pushed;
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
    std::size_t pushed = walk_pattern(e.pattern);
    for (const auto& path : e.pattern.paths) {
      if (path.path_variable) {
        locals_.push_back(&*path.path_variable);
        ++pushed;
      }
    }
    if (e.where_clause) walk(e.where_clause->predicate);
    locals_.resize(locals_.size() - pushed);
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
    std::size_t pushed = walk_pattern(p.pattern);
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

StatementNamesScope::StatementNamesScope(const query::Query& query) : query_(query), previous_(statement_scope) {
  statement_scope = this;
}

StatementNamesScope::~StatementNamesScope() { statement_scope = previous_; }

const VarSet& StatementNamesScope::names() const {
  if (!names_) add_statement_names(query_, names_.emplace(), 0);
  return *names_;
}

namespace {
thread_local bool data_reads_allowed = true;
}  // namespace

DataReadsScope::DataReadsScope(bool statement_writes) : previous_(data_reads_allowed) {
  data_reads_allowed = previous_ && !statement_writes;
}

DataReadsScope::~DataReadsScope() { data_reads_allowed = previous_; }

bool planning_reads_data() { return data_reads_allowed; }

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
  std::string name = edge.variable ? *edge.variable : query::made_name("__edge_props_", index);
  Expression predicate = build_property_filter(name, *edge.properties);
  return std::make_pair(std::move(name), std::move(predicate));
}

}  // namespace tavrisk::executor
