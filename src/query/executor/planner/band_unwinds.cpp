#include "query/executor/planner/band_unwinds.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/filter/filter.h"
#include "query/executor/join/band_join.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/planner/condition_parts.h"
#include "query/executor/planner/logical_optimizer.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/unwind/band_unwind.h"
#include "query/executor/unwind/keyed_unwind.h"
#include "query/executor/unwind/unwind.h"
#include "query/parser/strict_condition.h"

namespace tavrisk::executor {

namespace {

using query::BinaryOp;
using query::Expression;

std::optional<std::set<std::string>> reads_of(const Expression& e) {
  std::set<std::string> out;
  if (!plain_reads(e, out)) return std::nullopt;
  return out;
}

struct Band {
  Expression probe;
  BandLimit limit;
};

// The names one side of the pairing binds: the UNWIND's variable, or the
// product's left row (a name both sides bind is the right row's there).
using Names = std::set<std::string, std::less<>>;

// The conjunct as `probe OP bound`, the bound reading some of `element` and
// nothing else of the row, the probe reading none of them. A WITH's
// condition holding one comparison is taken the same way, its bound read by
// the general rules.
std::optional<Band> band_of(const Expression& conjunct, const Names& element) {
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
  const auto only_element = [&](const std::set<std::string>& r) {
    return !r.empty() && std::all_of(r.begin(), r.end(), [&](const std::string& n) { return element.contains(n); });
  };
  const auto no_element = [&](const std::set<std::string>& r) {
    return std::none_of(r.begin(), r.end(), [&](const std::string& n) { return element.contains(n); });
  };
  if (only_element(*right) && no_element(*left)) {
    return Band{*b->left, {*b->right, lower, strict, inner != nullptr}};
  }
  if (only_element(*left) && no_element(*right)) {
    // b OP p is p OP' b with the sides swapped.
    return Band{*b->right, {*b->left, !lower, strict, inner != nullptr}};
  }
  return std::nullopt;
}

// The conditions of one probe, read by one set of rules, that the most
// conjuncts share (the first such probe), and the other conjuncts; nothing
// when no conjunct has the shape.
struct Chosen {
  Expression probe;
  bool general = false;
  std::vector<BandLimit> limits;
  std::vector<Expression> taken;
  std::vector<Expression> rest;
};

std::optional<Chosen> choose(const std::vector<Expression>& conjuncts, const Names& element) {
  std::vector<std::optional<Band>> bands;
  for (const Expression& c : conjuncts) bands.push_back(band_of(c, element));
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
  if (!chosen) return std::nullopt;
  const Band first = *bands[*chosen];
  Chosen out{first.probe, first.limit.general, {}, {}, {}};
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    if (bands[i] && same(*bands[i], first)) {
      out.limits.push_back(bands[i]->limit);
      out.taken.push_back(conjuncts[i]);
    } else {
      out.rest.push_back(conjuncts[i]);
    }
  }
  return out;
}

OperatorPtr with_rest(OperatorPtr band, std::vector<Expression> rest) {
  if (rest.empty()) return band;
  return std::make_unique<FilterOperator>(std::move(band), conjunction(std::move(rest)));
}

// The BandUnwind (under a Filter of the other conjuncts) that replaces a
// filter of `conjuncts` standing on `unwind`, or nullptr when none of them
// has the shape.
OperatorPtr fused(const std::vector<Expression>& conjuncts, UnwindOperator& unwind) {
  std::optional<Chosen> c = choose(conjuncts, Names{unwind.variable()});
  if (!c) return nullptr;
  OperatorPtr input = std::move(*unwind.children_mut().front());
  return with_rest(std::make_unique<BandUnwindOperator>(std::move(input), unwind.expression(), unwind.variable(),
                                                        c->probe, c->general, std::move(c->limits),
                                                        conjunction(std::move(c->taken))),
                   std::move(c->rest));
}

// The same for a filter standing on a Cartesian product: a BandJoin, the
// product's left rows taking the elements' place.
OperatorPtr fused(const std::vector<Expression>& conjuncts, CartesianProductOperator& product) {
  const std::vector<OperatorPtr*> sides = product.children_mut();
  const Schema& right = (*sides[1])->schema();
  Names element;
  for (const Name& n : (*sides[0])->schema().names()) {
    if (!right.contains(n.view())) element.emplace(n.view());
  }
  std::optional<Chosen> c = choose(conjuncts, element);
  if (!c) return nullptr;
  // The probe reads the right row alone.
  std::set<std::string> probe_reads;
  plain_reads(c->probe, probe_reads);
  if (!std::all_of(probe_reads.begin(), probe_reads.end(), [&](const std::string& n) { return right.contains(n); })) {
    return nullptr;
  }
  OperatorPtr left = std::move(*sides[0]);
  OperatorPtr right_input = std::move(*sides[1]);
  return with_rest(std::make_unique<BandJoinOperator>(std::move(left), std::move(right_input), c->probe, c->general,
                                                      std::move(c->limits), conjunction(std::move(c->taken))),
                   std::move(c->rest));
}

// `probe = element` (either way round; the probe reading no element), the
// filter's only conjunct, over an UNWIND of a list written out or a
// parameter: the KeyedUnwind that hands the filter only the rows it could
// keep, or nullptr.
OperatorPtr keyed(const std::vector<Expression>& conjuncts, UnwindOperator& unwind) {
  if (conjuncts.size() != 1) return nullptr;
  const Expression& list = unwind.expression();
  if (!list.is<Expression::Literal>() && !list.is<Expression::Parameter>()) return nullptr;
  const Expression* inner = query::strict_condition_of(conjuncts.front());
  const auto* b = (inner != nullptr ? *inner : conjuncts.front()).as<Expression::Binary>();
  if (b == nullptr || b->op != BinaryOp::Eq) return nullptr;
  auto element = [&](const Expression& e) {
    const auto* v = e.as<Expression::Variable>();
    return v != nullptr && v->name == unwind.variable();
  };
  const Expression* probe = element(*b->right) ? &*b->left : element(*b->left) ? &*b->right : nullptr;
  if (probe == nullptr) return nullptr;
  VarSet reads;
  collect_vars_recursive(*probe, reads);
  if (reads.contains(unwind.variable())) return nullptr;
  OperatorPtr input = std::move(*unwind.children_mut().front());
  return std::make_unique<KeyedUnwindOperator>(std::move(input), list, unwind.variable(), *probe);
}

}  // namespace

void fuse_band_unwinds(OperatorPtr& root) {
  if (!root) return;
  for (OperatorPtr* child : root->children_mut()) fuse_band_unwinds(*child);
  auto* filter = dynamic_cast<FilterOperator*>(root.get());
  if (filter == nullptr) return;
  OperatorPtr& below = *filter->children_mut().front();
  if (auto* product = dynamic_cast<CartesianProductOperator*>(below.get())) {
    if (OperatorPtr replaced = fused(condition_parts(*filter->filter_predicate()), *product)) {
      root = std::move(replaced);
    }
    return;
  }
  auto* unwind = dynamic_cast<UnwindOperator*>(below.get());
  if (unwind == nullptr) return;
  const std::optional<std::set<std::string>> list_reads = reads_of(unwind->expression());
  if (!list_reads || !list_reads->empty()) return;
  // Conjuncts that do not read the element are tested before the list is
  // unwound: once per input row rather than once per element (and a filter
  // there may pair with an UNWIND below).
  std::vector<Expression> kept;
  std::vector<Expression> pushed;
  for (Expression& c : condition_parts(*filter->filter_predicate())) {
    VarSet reads;
    collect_vars_recursive(c, reads);
    (reads.contains(unwind->variable()) ? kept : pushed).push_back(std::move(c));
  }
  // An equality with the element: the UNWIND hands up only the rows whose
  // element it could hold for, and the filter stays.
  if (pushed.empty()) {
    if (OperatorPtr narrowed = keyed(kept, *unwind)) {
      below = std::move(narrowed);
      return;
    }
  }
  // Nothing to take: the plan stays as it is.
  if (pushed.empty() && std::none_of(kept.begin(), kept.end(), [&](const Expression& c) {
        return band_of(c, Names{unwind->variable()}).has_value();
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
