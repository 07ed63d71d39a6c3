#include "query/executor/algorithm/algorithm_operator.h"

#include <array>
#include <utility>

#include "query/executor/algorithm/procedure_names.h"
#include "query/executor/eval/unicode_text.h"
#include "query/executor/misc/buffered_rows.h"

namespace tavrisk::executor {

namespace {

using Procedure = ExecResult<void> (AlgorithmOperator::*)(const GraphStore&, std::vector<Record>&) const;

struct Entry {
  std::string_view canonical;
  Procedure run;
};

constexpr std::array<Entry, 10> kEntries = {{
    {"pagerank", &AlgorithmOperator::execute_pagerank},
    {"wcc", &AlgorithmOperator::execute_wcc},
    {"scc", &AlgorithmOperator::execute_scc},
    {"cdlp", &AlgorithmOperator::execute_cdlp},
    {"lcc", &AlgorithmOperator::execute_lcc},
    {"mst", &AlgorithmOperator::execute_mst},
    {"maxflow", &AlgorithmOperator::execute_max_flow},
    {"shortestpath", &AlgorithmOperator::execute_shortest_path},
    {"weightedpath", &AlgorithmOperator::execute_weighted_path},
    {"trianglecount", &AlgorithmOperator::execute_triangle_count},
}};

constexpr std::string_view kSolve = "or.solve";
constexpr std::string_view kSolveName = "algo.or.solve";

struct Hint {
  std::string_view key;
  std::string_view text;
};

constexpr std::array<Hint, 10> kHints = {{
    {"bfs", " -- for an unweighted path, use algo.shortestPath"},
    {"breadthfirstsearch", " -- for an unweighted path, use algo.shortestPath"},
    {"dijkstra", " -- for a weighted path, use algo.weightedPath"},
    {"shortestpathweighted", " -- for a weighted path, use algo.weightedPath"},
    {"prank", " -- did you mean algo.pageRank?"},
    {"pagerank2", " -- did you mean algo.pageRank?"},
    {"louvain", " -- for community detection, use algo.cdlp"},
    {"labelpropagation", " -- for community detection, use algo.cdlp"},
    {"components", " -- use algo.wcc or algo.scc"},
    {"connectedcomponents", " -- use algo.wcc or algo.scc"},
}};

constexpr std::string_view kAvailable =
    ". Available: pageRank({config}), shortestPath(source, target), weightedPath(source, target, weightProperty), "
    "maxFlow(source, sink [, capacityProperty]), mst([weightProperty]), cdlp([label, edgeType, config]), "
    "lcc([label, edgeType]), wcc(), scc(), triangleCount(), or.solve({config})";

}  // namespace

AlgorithmOperator::AlgorithmOperator(std::string name, std::vector<query::Expression> args)
    : name_(std::move(name)), args_(std::move(args)) {}

std::string AlgorithmOperator::canonical_name(std::string_view name) { return canonical_procedure_name(name); }

bool AlgorithmOperator::is_algorithm(std::string_view name) { return is_algorithm_procedure(name); }

ExecutionError AlgorithmOperator::unknown_algorithm(std::string_view name) {
  std::string key;
  if (!append_lower(key, name)) key.assign(name);
  for (std::size_t at = key.find("algo."); at != std::string::npos; at = key.find("algo.", at)) key.erase(at, 5);
  std::string_view hint;
  for (const Hint& h : kHints) {
    if (h.key == key) hint = h.text;
  }
  std::string text = "Unknown algorithm: ";
  text.append(name);
  text.append(hint);
  text.append(kAvailable);
  return ExecutionError::runtime(std::move(text));
}

ExecResult<std::vector<Record>> AlgorithmOperator::compute_rows(const GraphStore& store) const {
  const std::string canonical = canonical_name(name_);
  if (canonical == kSolve) {
    return std::unexpected(ExecutionError::runtime("algo.or.solve requires write access (MutQueryExecutor)"));
  }
  for (const Entry& e : kEntries) {
    if (e.canonical != canonical) continue;
    std::vector<Record> rows;
    auto ran = (this->*e.run)(store, rows);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return rows;
  }
  return std::unexpected(unknown_algorithm(name_));
}

ExecResult<void> AlgorithmOperator::ensure_run(const GraphStore& store) {
  if (executed_) return {};
  auto rows = compute_rows(store);
  if (!rows) return std::unexpected(std::move(rows.error()));
  results_ = std::move(*rows);
  position_ = 0;
  executed_ = true;
  return {};
}

RecordResult AlgorithmOperator::next(const GraphStore& store) {
  if (auto ran = ensure_run(store); !ran) return std::unexpected(std::move(ran.error()));
  return take_buffered_row(results_, position_);
}

BatchResult AlgorithmOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  if (auto ran = ensure_run(store); !ran) return std::unexpected(std::move(ran.error()));
  return take_buffered_batch(results_, position_, batch_size);
}

RecordResult AlgorithmOperator::next_mut(GraphStore& store, std::string_view) {
  // The optimization procedure arrives with its own change; until then it
  // is refused rather than answered with a read.
  if (canonical_name(name_) == kSolve) {
    return std::unexpected(ExecutionError::runtime("algo.or.solve is not supported yet"));
  }
  return next(store);
}

BatchResult AlgorithmOperator::next_batch_mut(GraphStore& store, std::string_view tenant, std::size_t batch_size) {
  if (canonical_name(name_) == kSolve) {
    auto refused = next_mut(store, tenant);
    return std::unexpected(std::move(refused.error()));
  }
  return next_batch(store, batch_size);
}

void AlgorithmOperator::reset() {
  results_.clear();
  position_ = 0;
  executed_ = false;
}

bool AlgorithmOperator::is_mutating() const { return name_ == kSolveName; }

Schema AlgorithmOperator::output_schema() const {
  Schema schema;
  for (std::string_view column : algorithm_procedure_columns(canonical_name(name_))) schema.bind(column);
  return schema;
}

}  // namespace tavrisk::executor
