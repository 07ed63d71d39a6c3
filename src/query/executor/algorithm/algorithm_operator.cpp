/*
 * Routes an algorithm call by the canonical form of its name. The constructor fixes the columns
 * and the read-only refusal from that name, and each computation then starts a fresh row list and
 * hands it to the one member function the name selects. The optimization procedure stands outside
 * the dispatch table and runs only through compute_rows_mut, while the other procedures go through
 * compute_rows from either entry. canonical_ is computed from name_, so name_ must stay declared
 * before it.
 */
#include "query/executor/algorithm/algorithm_operator.h"

#include <algorithm>
#include <array>
#include <utility>

#include "query/executor/algorithm/or_solve.h"
#include "query/executor/algorithm/procedure_names.h"
#include "query/executor/eval/unicode_text.h"

namespace tavrisk::executor {

namespace {

using Procedure = ExecResult<void> (AlgorithmOperator::*)(const GraphStore&, RowList&) const;

struct Entry {
  std::string_view canonical;
  Procedure run;
};

// Names here are compared with canonical_ as they stand, so each must be spelled in canonical
// form. or.solve cannot be listed: its function takes a mutable store and a tenant, which does not
// fit Procedure.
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
constexpr std::string_view kSolveRefusal = "algo.or.solve writes and cannot run in a read-only statement";

struct Hint {
  std::string_view key;
  std::string_view text;
};

// Keys are matched after lowercasing and removal of "algo.", so an entry written with capitals or
// the prefix would never match.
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

// The optimization procedure, in every form of its name, needs write access.
std::optional<std::string> read_only_refusal(std::string_view name) {
  if (canonical_procedure_name(name) != kSolve) return std::nullopt;
  return std::string(kSolveRefusal);
}

// The optimization procedure's columns depend on its arguments; the others' follow from the name
// alone.
std::vector<std::string> columns_of(std::string_view canonical, const std::vector<query::Expression>& args) {
  if (canonical == kSolve) return or_solve_columns(args);
  const auto columns = algorithm_procedure_columns(canonical);
  return std::vector<std::string>(columns.begin(), columns.end());
}

}  // namespace

// The base is built first, from the name before it moves into name_.
AlgorithmOperator::AlgorithmOperator(std::string name, std::vector<query::Expression> args)
    : RowListOperator(columns_of(canonical_procedure_name(name), args), "Unknown", {}, read_only_refusal(name)),
      name_(std::move(name)),
      canonical_(canonical_procedure_name(name_)),
      args_(std::move(args)) {}

std::string AlgorithmOperator::canonical_name(std::string_view name) { return canonical_procedure_name(name); }

bool AlgorithmOperator::is_algorithm(std::string_view name) { return is_algorithm_procedure(name); }

// Matches hints on a reduced key but reports the name as the caller wrote it: algo.Dijkstra is
// looked up as dijkstra and gets the weightedPath hint.
ExecutionError AlgorithmOperator::unknown_algorithm(std::string_view name) {
  std::string key;
  // When lowercasing fails, assign replaces whatever was already appended with the unchanged name.
  if (!append_lower(key, name)) key.assign(name);
  // The search resumes at the same position because erasing moves the following text there;
  // algo.algo.bfs becomes bfs.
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

ExecResult<RowList> AlgorithmOperator::compute_rows(const GraphStore& store) {
  // This entry has only a const store, so the writing procedure is refused before the table is
  // searched.
  if (canonical_ == kSolve) return std::unexpected(ExecutionError::runtime(std::string(kSolveRefusal)));
  for (const Entry& e : kEntries) {
    if (e.canonical != canonical_) continue;
    RowList rows = new_rows();
    auto ran = (this->*e.run)(store, rows);
    // A failed run returns the error alone; the row list started for it is dropped.
    if (!ran) return std::unexpected(std::move(ran.error()));
    return rows;
  }
  // The constructor returns no error, so a name without an entry is reported here, when rows are
  // computed.
  return std::unexpected(unknown_algorithm(name_));
}

ExecResult<RowList> AlgorithmOperator::compute_rows_mut(GraphStore& store, std::string_view tenant) {
  // Procedures that only read give the same rows in a mutating pull, so they share the read path.
  if (canonical_ != kSolve) return compute_rows(store);
  RowList rows = new_rows();
  auto ran = execute_or_solve(store, tenant, rows);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return rows;
}

bool AlgorithmOperator::is_mutating() const { return name_ == kSolveName; }

std::vector<ColumnType> AlgorithmOperator::output_column_types() const {
  std::vector<ColumnType> types = RowListOperator::output_column_types();
  // Their rows (node_rows.h) hold an existing node's reference in the first column.
  constexpr std::array<std::string_view, 5> kNodeRows = {"pagerank", "wcc", "scc", "cdlp", "lcc"};
  // The emptiness test must come first, since types[0] is written below.
  if (!types.empty() && std::find(kNodeRows.begin(), kNodeRows.end(), canonical_) != kNodeRows.end()) {
    types[0] = ColumnType::NodeId;
  }
  return types;
}

}  // namespace tavrisk::executor
