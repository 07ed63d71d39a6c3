// A small graph and expression builders for evaluator tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/record/record.h"
#include "query/parser/ast.h"

namespace tavrisk::executor::testing_eval {

using graph::PropertyValue;
using query::BinaryOp;
using query::Expression;

inline Expression lit(PropertyValue v) { return Expression::literal(std::move(v)); }
inline Expression lit_int(std::int64_t i) { return lit(PropertyValue::integer(i)); }
inline Expression lit_float(double f) { return lit(PropertyValue::floating(f)); }
inline Expression lit_str(std::string_view s) { return lit(PropertyValue::string(s)); }
inline Expression lit_bool(bool b) { return lit(PropertyValue::boolean(b)); }
inline Expression lit_null() { return lit(PropertyValue::null()); }
inline Expression lit_ints(std::vector<std::int64_t> items) {
  PropertyValue::Array a;
  for (auto i : items) a.push_back(PropertyValue::integer(i));
  return lit(PropertyValue::array(std::move(a)));
}
inline Expression var(std::string name) { return Expression::variable(std::move(name)); }
inline Expression prop(std::string v, std::string k) { return Expression::property(std::move(v), std::move(k)); }
inline Expression bin(Expression l, BinaryOp op, Expression r) { return Expression::binary(std::move(l), op, std::move(r)); }
inline Expression un(query::UnaryOp op, Expression e) { return Expression::unary(op, std::move(e)); }
inline Expression list(std::vector<Expression> items) { return Expression::ListExpr{std::move(items)}; }
inline Expression index(Expression e, Expression i) { return Expression::index(std::move(e), std::move(i)); }
inline Expression slice(Expression e, std::optional<Expression> s, std::optional<Expression> end) {
  Expression::ListSlice sl;
  sl.expr = std::move(e);
  if (s) sl.start = std::move(*s);
  if (end) sl.end = std::move(*end);
  return sl;
}

// Display text of a result: the value's debug text or the error's display text.
inline std::string show(const ExecResult<Value>& r) { return r ? r->debug() : r.error().to_string(); }

// Nodes: 1 = Person {name: "Alice", age: 42}, 2 = {name: "Bob"} with an age
// only in its own map (no column value), 3 = no properties. Edge 1: 1 -KNOWS-> 2
// {since: 2020}. The row binds n, m, k to references to 1, 2, 3 and r to the edge.
struct EvalFixture {
  graph::GraphStore store;
  Record row;
  NodeId alice, bob, empty;
  EdgeId knows;

  EvalFixture() {
    alice = store.create_node_with_labels({"Person"});
    bob = store.create_node_with_labels({});
    empty = store.create_node_with_labels({});
    (void)store.set_node_property("default", alice, "name", PropertyValue::string("Alice"));
    (void)store.set_node_property("default", alice, "age", PropertyValue::integer(42));
    (void)store.set_node_property("default", bob, "name", PropertyValue::string("Bob"));
    knows = *store.create_edge(alice, bob, "KNOWS");
    store.set_edge_property(knows, "since", PropertyValue::integer(2020));
    row.bind("n", Value::node_ref(alice));
    row.bind("m", Value::node_ref(bob));
    row.bind("k", Value::node_ref(empty));
    row.bind("r", Value::edge_ref(knows, alice, bob, TypeName("KNOWS")));
  }

  ExecResult<Value> eval(const Expression& e) { return eval_expression(e, row, store); }
  std::string run(const Expression& e) { return show(eval(e)); }
};

}  // namespace tavrisk::executor::testing_eval
