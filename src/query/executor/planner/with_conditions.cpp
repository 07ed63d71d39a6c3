#include "query/executor/planner/with_conditions.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/filter/filter.h"
#include "query/executor/planner/logical_optimizer.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/with/pass_on.h"
#include "query/executor/with/with_barrier.h"
#include "query/parser/made_names.h"
#include "query/parser/strict_condition.h"

namespace tavrisk::executor {

namespace {

using query::Expression;

// Whether the WITH passes its items' names on unchanged and does nothing
// else to its rows but test its WHERE.
bool passes_names_on(const WithBarrierOperator& with) {
  const WithBarrierSpec& spec = with.spec();
  if (spec.aggregating || spec.distinct || !spec.order_keys.empty() || spec.skip || spec.limit) return false;
  return std::all_of(spec.items.begin(), spec.items.end(), [](const auto& item) {
    const auto* v = item.first.template as<Expression::Variable>();
    return v != nullptr && v->name == item.second;
  });
}

}  // namespace

void lower_with_conditions(OperatorPtr& root) {
  if (!root) return;
  for (OperatorPtr* child : root->children_mut()) lower_with_conditions(*child);
  auto* with = dynamic_cast<WithBarrierOperator*>(root.get());
  if (with == nullptr || !passes_names_on(*with)) return;
  OperatorPtr& input = *with->children_mut().front();
  if (input->is_mutating()) return;
  const Schema& in = input->schema();
  const auto& items = with->spec().items;
  if (!std::all_of(items.begin(), items.end(), [&](const auto& item) { return in.contains(item.second); })) return;
  const std::optional<Expression>& where = with->spec().where;
  const bool lowered = where.has_value();
  if (where) {
    const auto passed_on = [&](std::string_view name) {
      return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.second == name; });
    };
    // A name the WITH drops is fresh in its WHERE's patterns, where the
    // input below would still bind it: such a condition stays where it is.
    // The planner's own names (an unnamed node's) no pattern can write.
    if (pattern_in(*where) && std::any_of(in.names().begin(), in.names().end(),
                    [&](const Name& n) { return !query::is_made_name(n.view()) && !passed_on(n.view()); })) {
      return;
    }
    // The condition reads only names the WITH passes on, so it reads the
    // same values in the WITH's input.
    VarSet reads;
    collect_vars_recursive(*where, reads);
    if (!std::all_of(reads.begin(), reads.end(), passed_on)) return;
    input = std::make_unique<FilterOperator>(std::move(input), query::strict_condition(*where));
    with->set_where(std::nullopt);
  }
  const std::vector<Name>& names = input->schema().names();
  const bool same = names.size() == items.size() &&
                    std::equal(names.begin(), names.end(), items.begin(),
                               [](const Name& n, const auto& item) { return n.view() == item.second; });
  // A WITH that passes every name on in its input's order and had no WHERE
  // stays as it was planned.
  if (same && !lowered) return;
  // Dropped only where it would change nothing the plan above may have
  // read: the names, their order and the columns' types (the WITH's are all
  // Values); else its rows go up a chunk at a time, arranged as it names them.
  const std::vector<ColumnType>& types = input->column_types();
  if (same && std::all_of(types.begin(), types.end(), [](ColumnType t) { return t == ColumnType::Value; })) {
    root = std::move(input);
    return;
  }
  std::vector<Name> passed;
  for (const auto& item : items) passed.emplace_back(item.second);
  root = std::make_unique<PassOnOperator>(std::move(input), std::move(passed));
}

}  // namespace tavrisk::executor
