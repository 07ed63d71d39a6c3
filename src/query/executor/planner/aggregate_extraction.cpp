/*
 * Separates aggregate calls from the expressions around them, so the calls can be computed per
 * group and the rest evaluated on their results. Each call taken out leaves a variable in its
 * place, named by a counter that the caller owns and passes by reference; expressions extracted
 * with one counter therefore get distinct names. For a whole item list, items without an aggregate
 * are first marked as grouping keys, and the others are then rewritten over those keys and have
 * their calls extracted.
 */
#include "query/parser/made_names.h"
#include "query/executor/planner/aggregate_extraction.h"

#include <string>

#include "query/executor/planner/sort_keys.h"
#include "query/parser/expression_walk.h"

namespace tavrisk::executor {

using query::DeclaredNames;
using query::Expression;

namespace {

// Replaces, in place, every aggregate call that extraction takes out.
void extract_in_place(Expression& e, std::size_t& counter, std::vector<AggregateFunction>& out,
                      std::vector<Expression>* calls) {
  if (auto* f = e.as<Expression::Function>()) {
    if (auto type = aggregate_type_of(f->name)) {
      AggregateFunction fn;
      fn.type = *type;
      fn.alias = query::made_name("__agg_", counter++);
      fn.distinct = f->distinct;
      if (!f->args.empty()) {
        fn.argument = f->args[0];
      } else if (*type == AggregateType::Count) {
        // A count without arguments gets a constant that is never null, so it counts every row.
        fn.argument = Expression::literal(graph::PropertyValue::integer(1));
      }
      if ((*type == AggregateType::PercentileCont || *type == AggregateType::PercentileDisc) && f->args.size() > 1) {
        fn.fraction = f->args[1];
      }
      Expression residual = Expression::variable(fn.alias);
      out.push_back(std::move(fn));
      // This move empties the node that f points into, so everything needed from f is read before
      // it. Pushing to both lists here keeps calls[i] the written form of out[i].
      if (calls != nullptr) calls->push_back(std::move(e));
      e = std::move(residual);
      return;
    }
  }
  // The parts that run per list element cannot hold an aggregate (the
  // validation refuses one there).
  query::for_each_subexpression(e, [&](Expression& child, const DeclaredNames& declared) {
    if (declared.empty()) extract_in_place(child, counter, out, calls);
  });
}

}  // namespace

Expression extract_agg_inner(const Expression& expr, std::size_t& counter, std::vector<AggregateFunction>& out,
                             std::vector<Expression>* calls) {
  Expression residual = expr;
  extract_in_place(residual, counter, out, calls);
  return residual;
}

std::pair<Expression, std::vector<AggregateFunction>> extract_nested_aggregates(const Expression& expr,
                                                                                std::size_t& counter) {
  std::vector<AggregateFunction> out;
  Expression residual = extract_agg_inner(expr, counter, out);
  return {std::move(residual), std::move(out)};
}

bool holds_aggregate(const Expression& expr) {
  if (const auto* f = expr.as<Expression::Function>(); f != nullptr && aggregate_type_of(f->name)) return true;
  bool found = false;
  query::for_each_subexpression(expr, [&](const Expression& child, const DeclaredNames& declared) {
    // Skips the same parts as the extraction does, so an item reported as aggregating yields at
    // least one call.
    found = found || (declared.empty() && holds_aggregate(child));
  });
  return found;
}

GroupedProjection group_projection(const std::vector<query::ReturnItem>& items) {
  GroupedProjection out;
  out.items.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    GroupedProjection::Item item;
    item.written = items[i].expression;
    item.column = items[i].column_name(i);
    item.grouping = !holds_aggregate(item.written);
    if (item.grouping) item.residual = Expression::variable(item.column);
    out.items.push_back(std::move(item));
  }
  // Every key is known before an item reads them; the aggregates are
  // numbered across the items in order.
  std::size_t counter = 0;
  for (GroupedProjection::Item& item : out.items) {
    if (item.grouping) continue;
    Expression over_keys = read_after_grouping(item.written, out, GroupedRead::Item).value_or(item.written);
    // For the items n.a, count(n), sum(n.b), the first is a key and takes no number; count gets 0
    // and sum gets 1.
    item.residual = extract_agg_inner(over_keys, counter, out.aggregates, &out.calls);
  }
  return out;
}

}  // namespace tavrisk::executor
