#include "query/executor/planner/band_unwinds.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/filter/filter.h"
#include "query/executor/planner/logical_optimizer.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/unwind/band_unwind.h"
#include "query/executor/unwind/unwind.h"
#include "query/parser/strict_condition.h"

namespace tavrisk::executor {

namespace {

using query::BinaryOp;
using query::Expression;

// Functions whose value follows from their arguments alone: a side built
// of these is worked out once per element or per row rather than per pair.
bool deterministic_function(const Expression::Function& f) {
  static constexpr std::string_view kNames[] = {
      "abs", "ceil", "floor", "round", "sign", "sqrt", "coalesce", "tointeger", "toint", "tofloat", "head",
      "last", "size", "length", "range", "date", "datetime", "localdatetime", "duration"};
  if (f.distinct) return false;
  std::string lower = f.name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  for (std::string_view name : kNames) {
    if (lower == name) return !f.args.empty() || name == "range";
  }
  return false;
}

// Adds the names an expression reads to `out`; false when it holds a part
// with a scope of its own or a hidden input (a subquery, a comprehension, an
// unresolved parameter, the clock, a random number).
bool collect_reads(const Expression& e, std::set<std::string>& out, std::size_t depth = 0) {
  if (depth > 64) return false;
  const auto sub = [&](const Expression& x) { return collect_reads(x, out, depth + 1); };
  if (const auto* p = e.as<Expression::Property>()) {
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
  if (const auto* f = e.as<Expression::Function>()) {
    return deterministic_function(*f) && std::all_of(f->args.begin(), f->args.end(), sub);
  }
  return false;
}

std::optional<std::set<std::string>> reads_of(const Expression& e) {
  std::set<std::string> out;
  if (!collect_reads(e, out)) return std::nullopt;
  return out;
}

struct Band {
  Expression probe;
  BandUnwindOperator::Limit limit;
};

// The conjunct as `probe OP bound`, the bound reading `variable` and nothing
// else of the row, the probe not reading it. A WITH's condition holding one
// comparison is taken the same way, its bound read by the general rules.
std::optional<Band> band_of(const Expression& conjunct, const std::string& variable) {
  const Expression* inner = query::strict_condition_of(conjunct);
  const auto* b = (inner != nullptr ? *inner : conjunct).as<Expression::Binary>();
  if (b == nullptr) return std::nullopt;
  bool lower = false;
  bool strict = false;
  switch (b->op) {
    case BinaryOp::Lt: strict = true; break;
    case BinaryOp::Le: break;
    case BinaryOp::Gt: lower = strict = true; break;
    case BinaryOp::Ge: lower = true; break;
    default: return std::nullopt;
  }
  const auto left = reads_of(*b->left);
  const auto right = reads_of(*b->right);
  if (!left || !right) return std::nullopt;
  const auto only_element = [&](const std::set<std::string>& r) { return r.size() == 1 && r.contains(variable); };
  if (only_element(*right) && !left->contains(variable)) {
    return Band{*b->left, {*b->right, lower, strict, inner != nullptr}};
  }
  if (only_element(*left) && !right->contains(variable)) {
    // b OP p is p OP' b with the sides swapped.
    return Band{*b->right, {*b->left, !lower, strict, inner != nullptr}};
  }
  return std::nullopt;
}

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
      return collect_reads(*b->left, unused) && collect_reads(*b->right, unused);
    }
    default: return false;
  }
}

// The filter's conjuncts, a WITH's condition made only of comparisons taken
// apart into one condition per comparison: each holds exactly when it is
// true, as the whole holds when all are.
std::vector<Expression> conjuncts_of(const Expression& predicate) {
  std::vector<Expression> out;
  for (Expression& c : flatten_and_predicates(predicate)) {
    const Expression* inner = query::strict_condition_of(c);
    if (inner == nullptr) {
      out.push_back(std::move(c));
      continue;
    }
    std::vector<Expression> parts = flatten_and_predicates(*inner);
    if (parts.size() < 2 || !std::all_of(parts.begin(), parts.end(), comparison)) {
      out.push_back(std::move(c));
      continue;
    }
    for (Expression& part : parts) out.push_back(query::strict_condition(std::move(part)));
  }
  return out;
}

// The BandUnwind (under a Filter of the other conjuncts) that replaces a
// filter of `conjuncts` standing on `unwind`, or nullptr when none of them
// has the shape. The probe read by one set of rules that the most conjuncts
// share is taken, the first of those.
OperatorPtr fused(const std::vector<Expression>& conjuncts, UnwindOperator& unwind) {
  std::vector<std::optional<Band>> bands;
  for (const Expression& c : conjuncts) bands.push_back(band_of(c, unwind.variable()));
  const auto same = [](const Band& a, const Band& b) { return a.limit.general == b.limit.general && a.probe == b.probe; };
  std::optional<std::size_t> chosen;
  std::size_t best = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (!bands[i]) continue;
    std::size_t count = 0;
    for (const auto& other : bands) count += other && same(*other, *bands[i]) ? 1 : 0;
    if (count > best) {
      best = count;
      chosen = i;
    }
  }
  if (!chosen) return nullptr;
  const Band first = *bands[*chosen];
  std::vector<BandUnwindOperator::Limit> limits;
  std::vector<Expression> taken;
  std::vector<Expression> rest;
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    if (bands[i] && same(*bands[i], first)) {
      limits.push_back(bands[i]->limit);
      taken.push_back(conjuncts[i]);
    } else {
      rest.push_back(conjuncts[i]);
    }
  }
  OperatorPtr input = std::move(*unwind.children_mut().front());
  OperatorPtr band = std::make_unique<BandUnwindOperator>(std::move(input), unwind.expression(), unwind.variable(),
                                                          first.probe, first.limit.general, std::move(limits),
                                                          conjunction(std::move(taken)));
  if (rest.empty()) return band;
  return std::make_unique<FilterOperator>(std::move(band), conjunction(std::move(rest)));
}

}  // namespace

void fuse_band_unwinds(OperatorPtr& root) {
  if (!root) return;
  for (OperatorPtr* child : root->children_mut()) fuse_band_unwinds(*child);
  auto* filter = dynamic_cast<FilterOperator*>(root.get());
  if (filter == nullptr) return;
  OperatorPtr& below = *filter->children_mut().front();
  auto* unwind = dynamic_cast<UnwindOperator*>(below.get());
  if (unwind == nullptr) return;
  const std::optional<std::set<std::string>> list_reads = reads_of(unwind->expression());
  if (!list_reads || !list_reads->empty()) return;
  // Conjuncts that do not read the element are tested before the list is
  // unwound: once per input row rather than once per element (and a filter
  // there may pair with an UNWIND below).
  std::vector<Expression> kept;
  std::vector<Expression> pushed;
  for (Expression& c : conjuncts_of(*filter->filter_predicate())) {
    VarSet reads;
    collect_vars_recursive(c, reads);
    (reads.contains(unwind->variable()) ? kept : pushed).push_back(std::move(c));
  }
  // Nothing to take: the plan stays as it is.
  if (pushed.empty() && std::none_of(kept.begin(), kept.end(), [&](const Expression& c) {
        return band_of(c, unwind->variable()).has_value();
      })) {
    return;
  }
  if (!pushed.empty()) {
    OperatorPtr& input = *unwind->children_mut().front();
    input = std::make_unique<FilterOperator>(std::move(input), conjunction(std::move(pushed)));
    fuse_band_unwinds(input);
  }
  if (kept.empty()) {
    root = std::move(below);
  } else if (OperatorPtr replaced = fused(kept, *unwind)) {
    root = std::move(replaced);
  } else {
    root = std::make_unique<FilterOperator>(std::move(below), conjunction(std::move(kept)));
  }
}

}  // namespace tavrisk::executor
