// Test-only driver for the Python cross-checks: loads a graph into a store,
// projects it with build_view and prints each requested algorithm's result as
// one JSON array, so that pytest can compare them with reference libraries.
//
// Input (a file named on the command line), one item per line:
//   n <count>                      nodes 0..count-1 (store ids 1..count)
//   e <from> <to> <w> <cap>        an edge of type E; <w> and <cap> become the
//                                  Float properties "w" and "cap", "-" leaves
//                                  one out (strtod text: nan, inf, -0 work)
//   q <algorithm> [arguments]      pagerank <damping> <iterations> <tolerance>,
//                                  wcc, scc, bfs <s> <t>, dijkstra <s> <t>,
//                                  triangles, lcc, lcc_directed, cdlp <max>,
//                                  mst, maxflow <s> <t>,
//                                  pca <auto|covariance|randomized> <k>
//                                      <center 0|1> <scale 0|1>
//                                      [<max_iterations> <tolerance>]
//   x <v1> <v2> ...                a row of the matrix for pca (strtod text)
// Node numbers in the output are the input's (store id - 1).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "algo/build_view.h"
#include "tavrisk-graph-algorithms/src/cdlp/cdlp.h"
#include "tavrisk-graph-algorithms/src/community/components.h"
#include "tavrisk-graph-algorithms/src/flow/edmonds_karp.h"
#include "tavrisk-graph-algorithms/src/lcc/lcc.h"
#include "tavrisk-graph-algorithms/src/mst/prim.h"
#include "tavrisk-graph-algorithms/src/pagerank/pagerank.h"
#include "tavrisk-graph-algorithms/src/pathfinding/pathfinding.h"
#include "tavrisk-graph-algorithms/src/pca/pca.h"
#include "tavrisk-graph-algorithms/src/topology/triangles.h"

namespace {

using namespace tavrisk;
using algorithms::GraphView;
using json = nlohmann::json;

std::uint64_t idx(algorithms::NodeId id) { return id - 1; }

json by_node(const GraphView& v, const auto& map) {
  json out = json::array();
  for (std::size_t i = 0; i < v.node_count; ++i) out.push_back(map.at(i + 1));
  return out;
}

json components(const GraphView& v, const algorithms::ComponentsResult& r) {
  json members = json::object();
  for (const auto& [c, list] : r.components) {
    json ids = json::array();
    for (auto id : list) ids.push_back(idx(id));
    members[std::to_string(c)] = ids;
  }
  return {{"ids", by_node(v, r.node_component)}, {"members", members}};
}

json path(const std::optional<algorithms::PathResult>& r) {
  if (!r) return nullptr;
  json p = json::array();
  for (auto id : r->path) p.push_back(idx(id));
  return {{"path", p}, {"cost", r->cost}};
}

// The PCA result with every field but the iteration count, or {"error": text}.
json pca(const std::vector<std::vector<double>>& rows, const std::vector<std::string>& q) {
  algorithms::PcaConfig config;
  const std::string& method = q.at(1);
  if (method == "covariance") config.solver = algorithms::PcaSolver::covariance();
  if (method == "randomized") config.solver = algorithms::PcaSolver::randomized(10, 4);
  config.n_components = std::stoul(q.at(2));
  config.center = q.at(3) == "1";
  config.scale = q.at(4) == "1";
  if (q.size() > 6) {
    config.max_iterations = std::stoul(q.at(5));
    config.tolerance = std::stod(q.at(6));
  }
  const auto r = algorithms::pca(rows, config);
  if (!r) return {{"error", r.error().to_string()}};
  return {{"components", r->components},
          {"explained_variance", r->explained_variance},
          {"explained_variance_ratio", r->explained_variance_ratio},
          {"mean", r->mean},
          {"std_dev", r->std_dev},
          {"n_samples", r->n_samples},
          {"n_features", r->n_features}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: algo_crosscheck <graph file>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  graph::GraphStore store;
  std::vector<std::vector<std::string>> queries;
  std::vector<std::vector<double>> matrix;
  std::string line;
  std::size_t edges = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "n") {
      std::size_t n = 0;
      words >> n;
      for (std::size_t i = 0; i < n; ++i) store.create_node_with_labels({});
    } else if (kind == "e") {
      std::uint64_t from = 0, to = 0;
      std::string w, cap;
      words >> from >> to >> w >> cap;
      auto e = store.create_edge(graph::NodeId(from + 1), graph::NodeId(to + 1), "E");
      if (!e) {
        std::cerr << "bad edge: " << line << "\n";
        return 2;
      }
      // Alternate the two ways the store keeps edge properties.
      const bool columns = edges++ % 2 == 0;
      for (auto [key, text] : {std::pair{"w", w}, std::pair{"cap", cap}}) {
        if (text == "-") continue;
        auto value = graph::PropertyValue::floating(std::strtod(text.c_str(), nullptr));
        if (columns) {
          store.set_edge_property(*e, key, value);
        } else {
          store.set_edge_property_sparse(*e, key, value);
        }
      }
    } else if (kind == "x") {
      std::vector<double> row;
      for (std::string word; words >> word;) row.push_back(std::strtod(word.c_str(), nullptr));
      matrix.push_back(std::move(row));
    } else if (kind == "q") {
      std::vector<std::string> q;
      for (std::string word; words >> word;) q.push_back(word);
      queries.push_back(q);
    }
  }

  const GraphView plain = algo::build_view(store, std::nullopt, std::nullopt, std::nullopt);
  const GraphView weighted = algo::build_view(store, std::nullopt, std::nullopt, "w");
  const GraphView capacities = algo::build_view(store, std::nullopt, std::nullopt, "cap");
  auto node = [](const std::string& s) { return std::stoull(s) + 1; };

  json out = json::array();
  for (const auto& q : queries) {
    const std::string& name = q.at(0);
    if (name == "pagerank") {
      algorithms::PageRankConfig config{std::stod(q.at(1)), std::stoul(q.at(2)), std::stod(q.at(3)), true};
      out.push_back(by_node(plain, algorithms::page_rank(plain, config)));
    } else if (name == "wcc") {
      out.push_back(components(plain, algorithms::weakly_connected_components(plain)));
    } else if (name == "scc") {
      out.push_back(components(plain, algorithms::strongly_connected_components(plain)));
    } else if (name == "bfs") {
      out.push_back(path(algorithms::bfs(plain, node(q.at(1)), node(q.at(2)))));
    } else if (name == "dijkstra") {
      out.push_back(path(algorithms::dijkstra(weighted, node(q.at(1)), node(q.at(2)))));
    } else if (name == "triangles") {
      out.push_back(algorithms::count_triangles(plain));
    } else if (name == "lcc" || name == "lcc_directed") {
      const algorithms::LccResult r =
          algorithms::local_clustering_coefficient_directed(plain, name == "lcc_directed");
      out.push_back({{"coefficients", by_node(plain, r.coefficients)}, {"average", r.average_coefficient}});
    } else if (name == "cdlp") {
      const algorithms::CdlpResult r = algorithms::cdlp(plain, {std::stoul(q.at(1))});
      json labels = json::array();
      for (std::size_t i = 0; i < plain.node_count; ++i) labels.push_back(idx(r.labels.at(i + 1)));
      out.push_back({{"labels", labels}, {"iterations", r.iterations}});
    } else if (name == "mst") {
      const algorithms::MstResult r = algorithms::prim_mst(weighted);
      json list = json::array();
      for (const auto& e : r.edges) list.push_back({idx(e.source), idx(e.target), e.weight});
      out.push_back({{"edges", list}, {"total", r.total_weight}});
    } else if (name == "pca") {
      out.push_back(pca(matrix, q));
    } else if (name == "maxflow") {
      const auto r = algorithms::edmonds_karp(capacities, node(q.at(1)), node(q.at(2)));
      out.push_back(r ? json(*r) : json(nullptr));
    } else {
      std::cerr << "unknown query: " << name << "\n";
      return 2;
    }
  }
  std::cout << out.dump() << "\n";
  return 0;
}
