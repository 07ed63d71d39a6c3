/*
 * Estimates a logical plan's cost by recursing from the root to its scans and combining the
 * children's numbers on the way back. Scans supply the base figure, expansions, closing steps and
 * filters scale their input, a Join adds its sides and a CartesianProduct multiplies them.
 * Expansions also look up the label of their start variable in the plan below, so the catalog's
 * averages for that label can be used. The results serve to compare plans, not to predict time.
 */
#include "query/executor/planner/cost_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavrisk::executor {

namespace {

using P = LogicalPlanNode;

// Without a label, the counts of all labels are added up. The floor of 1 keeps an empty label from
// turning every product above the scan into 0, which would make different plans look equal.
double label_scan_cost(const std::optional<std::string>& label, const graph::GraphCatalog& catalog) {
  if (label) return std::max<double>(static_cast<double>(catalog.label_count(*label)), 1.0);
  std::uint64_t total = 0;
  for (const auto& [name, count] : catalog.label_counts()) total += count;
  return std::max<double>(static_cast<double>(total), 1.0);
}

// Estimated rows produced per input row, summed over the edge types because a hop may follow any
// of them. No type at all counts as 2, and a type whose start label is unknown counts as 1.
double expansion_factor(const P::Expand& e, const graph::GraphCatalog& catalog) {
  if (e.edge_types.empty()) return 2.0;
  const std::optional<std::string> label = e.input ? extract_label_for_var(*e.input, e.from) : std::nullopt;
  double sum = 0.0;
  for (const std::string& type : e.edge_types) {
    if (!label) {
      sum += 1.0;
    } else if (e.direction == query::Direction::Incoming) {
      sum += catalog.estimate_expand_in(*label, type);
    } else {
      sum += catalog.estimate_expand_out(*label, type);
    }
  }
  // Keeps a type the catalog has no edges for from bringing the cost to 0.
  return std::max(sum, 0.1);
}

// The share of rows kept when both ends are already bound, as a mean over the types: two types
// give (0.1 + 0.1) / 2 = 0.1, the same as with none.
double closing_selectivity(const P::ExpandInto& e) {
  if (e.edge_types.empty()) return 0.1;
  double sum = 0.0;
  for (std::size_t i = 0; i < e.edge_types.size(); ++i) sum += 0.1;
  return std::min(sum / static_cast<double>(e.edge_types.size()), 1.0);
}

}  // namespace

double estimate_plan_cost(const LogicalPlanNode& plan, const graph::GraphCatalog& catalog) {
  // A missing child costs 1, which is neutral for the factors applied to it.
  auto cost_of = [&](const LogicalBox& child) { return child ? estimate_plan_cost(*child, catalog) : 1.0; };
  return std::visit(
      [&](const auto& n) -> double {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, P::NodeScan>) {
          return label_scan_cost(n.label, catalog);
        } else if constexpr (std::is_same_v<T, P::IndexScan>) {
          // A fixed figure that ignores the catalog, so an index scan ranks below a label scan of
          // more than 10 nodes.
          return 10.0;
        } else if constexpr (std::is_same_v<T, P::Expand>) {
          return cost_of(n.input) * expansion_factor(n, catalog);
        } else if constexpr (std::is_same_v<T, P::ExpandInto>) {
          return cost_of(n.input) * closing_selectivity(n);
        } else if constexpr (std::is_same_v<T, P::TrieJoin>) {
          // Each constraint cuts the rows to a tenth, down to a floor of 0.001: two give 0.01,
          // three or more 0.001. An empty list counts as one constraint.
          const double k = static_cast<double>(std::max<std::size_t>(n.constraints.size(), 1));
          return cost_of(n.input) * std::max(std::pow(0.1, k), 0.001);
        } else if constexpr (std::is_same_v<T, P::Filter>) {
          // A filter is taken to keep half its rows, whatever its condition: 200 becomes 100.
          return cost_of(n.input) * 0.5;
        } else if constexpr (std::is_same_v<T, P::Join>) {
          return cost_of(n.left) + cost_of(n.right);
        } else if constexpr (std::is_same_v<T, P::CartesianProduct>) {
          return cost_of(n.left) * cost_of(n.right);
        } else {
          // Other nodes cost what their input costs. A new node type without an `input` member
          // needs a branch of its own, or this won't compile.
          return cost_of(n.input);
        }
      },
      plan.node);
}

std::optional<std::string> extract_label_for_var(const LogicalPlanNode& plan, std::string_view variable) {
  return std::visit(
      [&](const auto& n) -> std::optional<std::string> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, P::NodeScan>) {
          if (n.variable == variable && n.label) return n.label;
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, P::IndexScan>) {
          if (n.variable == variable) return n.label;
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, P::Join> || std::is_same_v<T, P::CartesianProduct>) {
          std::optional<std::string> left = n.left ? extract_label_for_var(*n.left, variable) : std::nullopt;
          // The left side wins when both sides name a label for the variable.
          if (left) return left;
          return n.right ? extract_label_for_var(*n.right, variable) : std::nullopt;
        } else if constexpr (std::is_same_v<T, P::AdjacencyCountAggregate>) {
          // The search stops here, so labels below this node are not seen by an expansion above
          // it.
          return std::nullopt;
        } else {
          return n.input ? extract_label_for_var(*n.input, variable) : std::nullopt;
        }
      },
      plan.node);
}

}  // namespace tavrisk::executor
