/*
 * Turns a CALL name into its canonical form, then answers which procedures exist and what their
 * rows bind from constant tables. The two predicates canonicalise their argument themselves, but
 * the column lookup compares it as given, so its caller must run canonical_procedure_name first.
 * Acceptance rests on kProcedures and columns on kColumns; nothing ties the two, so a new
 * procedure has to be entered in both.
 */
#include "query/executor/algorithm/procedure_names.h"

#include <algorithm>
#include <array>

namespace tavrisk::executor {

namespace {

constexpr std::array<std::string_view, 11> kProcedures = {
    "pagerank", "wcc",          "scc",          "cdlp",          "lcc",      "mst",
    "maxflow",  "shortestpath", "weightedpath", "trianglecount", "or.solve",
};

struct Columns {
  std::string_view procedure;
  std::span<const std::string_view> columns;
};

constexpr std::array<std::string_view, 2> kPageRank = {"node", "score"};
constexpr std::array<std::string_view, 2> kComponents = {"node", "componentId"};
constexpr std::array<std::string_view, 2> kCommunities = {"node", "communityId"};
constexpr std::array<std::string_view, 2> kClustering = {"node", "coefficient"};
constexpr std::array<std::string_view, 4> kSpanningTree = {"total_weight", "source", "target", "weight"};
constexpr std::array<std::string_view, 1> kMaxFlow = {"max_flow"};
constexpr std::array<std::string_view, 2> kPath = {"cost", "path"};
constexpr std::array<std::string_view, 1> kTriangles = {"triangles"};

// or.solve is the one accepted name without an entry, because its columns depend on its
// configuration; looking it up gives an empty span.
constexpr std::array<Columns, 10> kColumns = {{
    {"pagerank", kPageRank},
    {"wcc", kComponents},
    {"scc", kComponents},
    {"cdlp", kCommunities},
    {"lcc", kClustering},
    {"mst", kSpanningTree},
    {"maxflow", kMaxFlow},
    {"shortestpath", kPath},
    {"weightedpath", kPath},
    {"trianglecount", kTriangles},
}};

}  // namespace

std::string canonical_procedure_name(std::string_view name) {
  for (std::string_view prefix : {std::string_view("algo."), std::string_view("tavrisk."), std::string_view("gds.")}) {
    if (name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  std::string out(name);
  for (char& c : out) {
    // Only the bytes A to Z change, whatever the locale, so UTF-8 bytes pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_algorithm_procedure(std::string_view name) {
  const std::string canonical = canonical_procedure_name(name);
  return std::find(kProcedures.begin(), kProcedures.end(), canonical) != kProcedures.end();
}

bool is_optimization_procedure(std::string_view name) { return canonical_procedure_name(name) == "or.solve"; }

std::span<const std::string_view> algorithm_procedure_columns(std::string_view canonical) {
  for (const Columns& c : kColumns) {
    // The span views a constant array of this namespace, so it stays valid after the call.
    if (c.procedure == canonical) return c.columns;
  }
  return {};
}

}  // namespace tavrisk::executor
