// One run of a library function on the store's view, the shape every
// algorithm procedure shares: the view kept since the last write (built and
// kept when there is none), then the run. The query's deadline is checked once the view is built and again after the
// run (the iterative functions also check it between their iterations).
// Runs on the query's thread under the caller's shared store lock.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "algo/build_view.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

// What the view holds: nodes of a label, edges of a type, weights from an
// edge property; each left out when absent.
struct ViewSpec {
  std::optional<std::string_view> label;
  std::optional<std::string_view> edge_type;
  std::optional<std::string_view> weights;
};

template <class Run>
auto run_on_view(const graph::GraphStore& store, const ViewSpec& spec, Run&& run)
    -> ExecResult<decltype(run(std::declval<const algorithms::GraphView&>()))> {
  const std::shared_ptr<const algorithms::GraphView> view =
      algo::kept_view(store, spec.label, spec.edge_type, spec.weights);
  if (auto ok = check_query_deadline(); !ok) return std::unexpected(std::move(ok.error()));
  auto result = run(*view);
  if (auto ok = check_query_deadline(); !ok) return std::unexpected(std::move(ok.error()));
  return result;
}

}  // namespace tavrisk::executor
