/*
 * Judges whether a condition can be evaluated from row names alone, splits conditions into
 * conjuncts and writes known values in place of names. The two halves depend on each other:
 * substitute_values walks the same kinds of parts that plain_reads accepts, so a caller runs
 * plain_reads first and leaves the condition alone when it answers false. condition_parts passes
 * each comparison it splits off through by_filter_rules, which drops the strict wrapper where the
 * plain comparison gives the same outcome.
 */
#include "query/executor/planner/condition_parts.h"

#include <algorithm>
#include <string_view>

#include "query/executor/planner/predicate_placement.h"
#include "query/parser/strict_condition.h"

namespace tavrisk::executor {

namespace {

using query::BinaryOp;
using query::Expression;

// Functions whose value follows from their arguments alone: a side built
// of these is worked out once per element or per row rather than per pair.
bool deterministic_function(const Expression::Function& f) {
  // Names are compared in lower case, so an entry with a capital letter would never match.
  static constexpr std::string_view kNames[] = {
      "abs", "ceil", "floor", "round", "sign", "sqrt", "coalesce", "tointeger", "toint", "tofloat", "head",
      "last", "size", "length", "range", "date", "datetime", "localdatetime", "duration"};
  if (f.distinct) return false;
  std::string lower = f.name;
  // Folds ASCII letters only, independent of the locale: toInteger becomes tointeger.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  for (std::string_view name : kNames) {
    // A call without arguments is refused even for a listed name, because date() or datetime()
    // then reads the clock instead of its arguments.
    if (lower == name) return !f.args.empty();
  }
  return false;
}

// Walks the tree and stops at the first part it doesn't recognise, so any kind not handled here
// counts as not plain. On false, `out` may already hold some of the names and is not a complete
// list.
bool reads_within(const Expression& e, std::set<std::string>& out, std::size_t depth) {
  // Bounds the recursion: the root is depth 0, and a part nested 65 levels down makes the whole
  // expression not plain.
  if (depth > 64) return false;
  const auto sub = [&](const Expression& x) { return reads_within(x, out, depth + 1); };
  if (const auto* p = e.as<Expression::Property>()) {
    // The variable is what the row supplies, so p.age adds p and not age.
    out.insert(p->variable);
    return true;
  }
  if (e.is<Expression::Literal>()) return true;
  if (const auto* v = e.as<Expression::Variable>()) {
    out.insert(v->name);
    return true;
  }
  if (const auto* b = e.as<Expression::Binary>()) return sub(*b->left) && sub(*b->right);
  if (const auto* u = e.as<Expression::Unary>()) return sub(*u->expr);
  if (const auto* i = e.as<Expression::Index>()) return sub(*i->expr) && sub(*i->index);
  if (const auto* c = e.as<Expression::Case>()) {
    if (c->operand && !sub(*c->operand)) return false;
    for (const auto& [when, then] : c->when_clauses) {
      if (!sub(when) || !sub(then)) return false;
    }
    return !c->else_result || sub(*c->else_result);
  }
  if (const auto* l = e.as<Expression::ListExpr>()) {
    return std::all_of(l->items.begin(), l->items.end(), sub);
  }
  if (const auto* m = e.as<Expression::MapExpr>()) {
    return std::all_of(m->entries.begin(), m->entries.end(), [&](const auto& entry) { return sub(entry.second); });
  }
  if (const Expression* inner = query::strict_condition_of(e)) return sub(*inner);
  if (const auto* f = e.as<Expression::Function>()) {
    // The name check comes first, so the arguments of an unlisted function add nothing to `out`.
    return deterministic_function(*f) && std::all_of(f->args.begin(), f->args.end(), sub);
  }
  return false;
}

}  // namespace

bool plain_reads(const Expression& e, std::set<std::string>& out) { return reads_within(e, out, 0); }

namespace {

// True only for one of the six comparison operators with plain operands on both sides; an OR, a
// NOT or a bare boolean fails and keeps condition_parts from splitting the condition around it.
bool comparison(const Expression& e) {
  const auto* b = e.as<Expression::Binary>();
  if (b == nullptr) return false;
  switch (b->op) {
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
      std::set<std::string> unused;
      return plain_reads(*b->left, unused) && plain_reads(*b->right, unused);
    }
    default: return false;
  }
}

}  // namespace

std::vector<Expression> condition_parts(const Expression& predicate) {
  std::vector<Expression> out;
  for (Expression& c : flatten_and_predicates(predicate)) {
    // `inner` points into `c`, so `c` may be moved only once `inner` is no longer needed.
    const Expression* inner = query::strict_condition_of(c);
    if (inner == nullptr) {
      out.push_back(std::move(c));
      continue;
    }
    std::vector<Expression> parts = flatten_and_predicates(*inner);
    // All or nothing: x > 1 AND y < 5 becomes two conditions, while x > 1 AND (y OR z) stays
    // whole. A single comparison also stays as it was, strict wrapper included.
    if (parts.size() < 2 || !std::all_of(parts.begin(), parts.end(), comparison)) {
      out.push_back(std::move(c));
      continue;
    }
    // Each part gets its own strict wrapper before by_filter_rules decides whether it can go:
    // p.age >= 18 ends up plain, a.x < b.y stays strict.
    for (Expression& part : parts) out.push_back(by_filter_rules(query::strict_condition(std::move(part))));
  }
  return out;
}


Expression by_filter_rules(Expression condition) {
  const Expression* inner = query::strict_condition_of(condition);
  const auto* b = inner != nullptr ? inner->as<Expression::Binary>() : nullptr;
  // Covers both a condition that isn't strict and a strict one whose inside is not a binary
  // operation.
  if (b == nullptr) return condition;
  switch (b->op) {
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: break;
    // Equality and inequality keep the strict form, as do AND and the other operators.
    default: return condition;
  }
  const auto read = [](const Expression& e) { return e.is<Expression::Property>() || e.is<Expression::Variable>(); };
  const auto scalar = [](const Expression& e) {
    const auto* l = e.as<Expression::Literal>();
    if (l == nullptr) return false;
    switch (l->value.kind()) {
      case graph::PropertyKind::String:
      case graph::PropertyKind::Integer:
      case graph::PropertyKind::Float:
      case graph::PropertyKind::Boolean:
      case graph::PropertyKind::DateTime: return true;
      // A null, list or map literal is not a scalar here, so a comparison with one stays strict.
      default: return false;
    }
  };
  // The literal may stand on either side, but exactly one side must be a read: 18 <= p.age
  // qualifies, p.age < q.age does not. The result is a copy, since `inner` lives inside the
  // parameter.
  if ((read(*b->left) && scalar(*b->right)) || (scalar(*b->left) && read(*b->right))) return *inner;
  return condition;
}

// Rewrites the tree in place. Only Variable nodes are replaced; a Property such as lo.key matches
// no branch and keeps its name, so callers must check afterwards which names are still read.
void substitute_values(Expression& e, const std::map<std::string, Expression, std::less<>>& values) {
  if (const auto* v = e.as<Expression::Variable>()) {
    // The assignment destroys the node `v` points to, hence the return right after it. The
    // inserted value is not walked again, so names are replaced in one pass only.
    if (auto it = values.find(v->name); it != values.end()) e = it->second;
    return;
  }
  if (auto* b = e.as<Expression::Binary>()) {
    substitute_values(*b->left, values);
    substitute_values(*b->right, values);
  } else if (auto* u = e.as<Expression::Unary>()) {
    substitute_values(*u->expr, values);
  } else if (auto* i = e.as<Expression::Index>()) {
    substitute_values(*i->expr, values);
    substitute_values(*i->index, values);
  } else if (auto* c = e.as<Expression::Case>()) {
    if (c->operand) substitute_values(*c->operand, values);
    for (auto& [when, then] : c->when_clauses) {
      substitute_values(when, values);
      substitute_values(then, values);
    }
    if (c->else_result) substitute_values(*c->else_result, values);
  } else if (auto* l = e.as<Expression::ListExpr>()) {
    for (Expression& item : l->items) substitute_values(item, values);
  } else if (auto* m = e.as<Expression::MapExpr>()) {
    for (auto& entry : m->entries) substitute_values(entry.second, values);
  } else if (auto* f = e.as<Expression::Function>()) {
    for (Expression& arg : f->args) substitute_values(arg, values);
  }
}

}  // namespace tavrisk::executor
