/*
 * Rewrites a physical plan bottom-up, moving conditions from a Filter above a CartesianProduct
 * down to the product's right input. The literals of the left WITH are written into each plain
 * conjunct first, since that can remove its last dependence on the left side. What can't move
 * stays in a Filter above the product, and that Filter disappears when nothing is left for it.
 */
#include "query/executor/planner/constant_items.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "query/executor/filter/filter.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/planner/condition_parts.h"
#include "query/executor/planner/logical_optimizer.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/with/with_barrier.h"

namespace tavrisk::executor {

namespace {

using query::Expression;

// The names a WITH binds to literals, with their values.
std::map<std::string, Expression, std::less<>> literal_items(const PhysicalOperator& op) {
  std::map<std::string, Expression, std::less<>> out;
  const auto* with = dynamic_cast<const WithBarrierOperator*>(&op);
  // An empty map makes the caller leave the plan as it is.
  if (with == nullptr || with->spec().aggregating) return out;
  for (const auto& [expr, name] : with->spec().items) {
    if (expr.is<Expression::Literal>()) out.emplace(name, expr);
  }
  return out;
}

// `slot` under a Filter of `conditions`, merged with the Filter standing
// there (a condition it already tests is not tested twice).
void add_conditions(OperatorPtr& slot, std::vector<Expression> conditions) {
  if (auto* filter = dynamic_cast<FilterOperator*>(slot.get())) {
    std::vector<Expression> merged = flatten_and_predicates(*filter->filter_predicate());
    for (Expression& c : conditions) {
      // `merged` grows as it goes, so duplicates among the new conditions are dropped too.
      if (std::find(merged.begin(), merged.end(), c) == merged.end()) merged.push_back(std::move(c));
    }
    // The input is taken out first because assigning `slot` destroys the Filter that owns it.
    OperatorPtr input = std::move(*filter->children_mut().front());
    slot = std::make_unique<FilterOperator>(std::move(input), conjunction(std::move(merged)));
    return;
  }
  slot = std::make_unique<FilterOperator>(std::move(slot), conjunction(std::move(conditions)));
}

}  // namespace

void push_constant_items(OperatorPtr& root) {
  if (!root) return;
  // Children come first, so products deeper in the plan are already rewritten when this one is
  // examined.
  for (OperatorPtr* child : root->children_mut()) push_constant_items(*child);
  auto* filter = dynamic_cast<FilterOperator*>(root.get());
  if (filter == nullptr) return;
  OperatorPtr& below = *filter->children_mut().front();
  auto* product = dynamic_cast<CartesianProductOperator*>(below.get());
  if (product == nullptr) return;
  const std::vector<OperatorPtr*> sides = product->children_mut();
  auto values = literal_items(**sides[0]);
  // A name both sides bind holds the right side's value in the product.
  const Schema& right = (*sides[1])->schema();
  std::erase_if(values, [&](const auto& entry) { return right.contains(entry.first); });
  if (values.empty()) return;
  const Schema& left = (*sides[0])->schema();
  std::vector<Expression> kept;
  std::vector<Expression> pushed;
  for (Expression& c : condition_parts(*filter->filter_predicate())) {
    std::set<std::string> reads;
    if (!plain_reads(c, reads)) {
      // Kept with its names unwritten, as substitution is only valid on plain conditions.
      kept.push_back(std::move(c));
      continue;
    }
    substitute_values(c, values);
    c = by_filter_rules(std::move(c));
    // Names are collected again after the substitution: with lo = 18, p.age >= lo has become p.age
    // >= 18 and reads only p.
    VarSet now;
    collect_vars_recursive(c, now);
    // A condition left with no names, such as 18 < 65, passes as well; if it is false, the right
    // input yields no rows and so neither does the product.
    const bool right_only = std::all_of(now.begin(), now.end(), [&](const std::string& name) {
      return right.contains(name) && !left.contains(name);
    });
    (right_only ? pushed : kept).push_back(std::move(c));
  }
  // The conjuncts are copies, so returning here leaves the original Filter intact.
  if (pushed.empty()) return;
  // This may replace the operator whose schema `right` refers to, so `right` must not be read
  // after it.
  add_conditions(*sides[1], std::move(pushed));
  if (kept.empty()) {
    // `below` lives inside the Filter that `root` owns; the move takes the product out before that
    // Filter is destroyed.
    root = std::move(below);
  } else {
    root = std::make_unique<FilterOperator>(std::move(below), conjunction(std::move(kept)));
  }
}

}  // namespace tavrisk::executor
