// Long and wide statements just within and just beyond each size limit,
// through the whole client road (parse, plan, run, EXPLAIN, conversion).
// Every case runs in a child process, so a crash (a stack overflow, in the
// sanitizer build) fails that case instead of ending the test run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "query/parser/validation.h"
#include "tavrisk-sdk/src/embedded.h"

namespace tavrisk::sdk {
namespace {

using query::parser::kMaxPathRelationships;
using query::parser::kMaxPatternPaths;
using query::parser::kMaxProjectionItems;
using query::parser::kMaxStatementClauses;

std::string repeat(std::size_t n, const std::function<std::string(std::size_t)>& part, std::string_view sep = "") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += sep;
    out += part(i);
  }
  return out;
}

// `MATCH (a)-->()-->() ... RETURN a` with n relationships.
std::string long_path(std::size_t n, std::string_view prefix = "") {
  return std::string(prefix) + "MATCH (a)" + repeat(n, [](std::size_t) { return "-->()"; }) + " RETURN a";
}

// One node per pattern: `MATCH (a0), (a1), ... RETURN a0`.
std::string wide_match(std::size_t n) {
  return "MATCH " + repeat(n, [](std::size_t i) { return "(a" + std::to_string(i) + ")"; }, ", ") + " RETURN a0";
}

// n MATCH clauses and the RETURN.
std::string many_matches(std::size_t n) {
  return repeat(n, [](std::size_t i) { return "MATCH (a" + std::to_string(i) + ") "; }) + "RETURN a0";
}

// n UNWIND clauses and the RETURN.
std::string many_unwinds(std::size_t n) {
  return repeat(n, [](std::size_t i) { return "UNWIND [1] AS x" + std::to_string(i) + " "; }) + "RETURN x0";
}

std::string many_items(std::size_t n) {
  return "RETURN " + repeat(n, [](std::size_t i) { return std::to_string(i) + " AS c" + std::to_string(i); }, ", ");
}

std::string many_union_parts(std::size_t n) {
  return repeat(n, [](std::size_t) { return "RETURN 1 AS x"; }, " UNION ALL ");
}

// The deepest plan within every limit at once: one MATCH of the largest
// number of paths, one of them the longest path, and clauses up to the
// limit after it.
std::string deepest_plan() {
  std::string text = "MATCH (a)" + repeat(kMaxPathRelationships, [](std::size_t) { return "-->()"; });
  text += repeat(kMaxPatternPaths - 1, [](std::size_t i) { return ", (b" + std::to_string(i) + ")"; });
  text += repeat(kMaxStatementClauses - 2, [](std::size_t i) { return " MATCH (c" + std::to_string(i) + ")"; });
  return text + " RETURN a";
}

std::string too_large(std::string_view what, std::size_t limit, std::string_view unit, std::size_t found) {
  return "Query error: Semantic error: query is too large: " + std::string(what) + " may hold at most " +
         std::to_string(limit) + " " + std::string(unit) + ", this one holds " + std::to_string(found);
}

// A chain of n + 1 nodes joined by n relationships.
void chain(graph::GraphStore& store, std::size_t n) {
  graph::NodeId previous = store.create_node_with_labels({});
  for (std::size_t i = 0; i < n; ++i) {
    const graph::NodeId next = store.create_node_with_labels({});
    if (!store.create_edge(previous, next, "R")) std::abort();
    previous = next;
  }
}

struct Shape {
  std::string name;
  std::string text;
  std::function<void(graph::GraphStore&)> setup;
  // The rows and columns expected, or the exact error.
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::string error;
};

std::vector<Shape> shapes() {
  const auto one_node = [](graph::GraphStore& s) { s.create_node_with_labels({}); };
  const auto path_graph = [](graph::GraphStore& s) { chain(s, kMaxPathRelationships); };
  const auto nothing = [](graph::GraphStore&) {};
  const std::size_t rels = kMaxPathRelationships;
  const std::size_t paths = kMaxPatternPaths;
  const std::size_t clauses = kMaxStatementClauses;
  const std::size_t items = kMaxProjectionItems;
  return {
      {"path at the limit", long_path(rels), path_graph, 1, 1, ""},
      {"path beyond the limit", long_path(rels + 1), path_graph, 0, 0, too_large("a path pattern", rels, "relationships", rels + 1)},
      {"EXPLAIN of a path at the limit", long_path(rels, "EXPLAIN "), path_graph, 1, 1, ""},
      {"EXPLAIN of a path beyond the limit", long_path(rels + 1, "EXPLAIN "), nothing, 0, 0,
       too_large("a path pattern", rels, "relationships", rels + 1)},
      {"paths at the limit", wide_match(paths), one_node, 1, 1, ""},
      {"paths beyond the limit", wide_match(paths + 1), one_node, 0, 0,
       too_large("a MATCH clause", paths, "comma-separated paths", paths + 1)},
      {"MATCH clauses at the limit", many_matches(clauses - 1), one_node, 1, 1, ""},
      {"MATCH clauses beyond the limit", many_matches(clauses), one_node, 0, 0,
       too_large("a statement", clauses, "clauses", clauses + 1)},
      {"UNWIND clauses at the limit", many_unwinds(clauses - 1), nothing, 1, 1, ""},
      {"UNWIND clauses beyond the limit", many_unwinds(clauses), nothing, 0, 0,
       too_large("a statement", clauses, "clauses", clauses + 1)},
      {"UNION parts at the limit", many_union_parts(clauses), nothing, clauses, 1, ""},
      {"UNION parts beyond the limit", many_union_parts(clauses + 1), nothing, 0, 0,
       too_large("a statement", clauses, "clauses", clauses + 1)},
      {"items at the limit", many_items(items), nothing, 1, items, ""},
      {"items beyond the limit", many_items(items + 1), nothing, 0, 0,
       too_large("a RETURN, WITH or ORDER BY", items, "items", items + 1)},
      {"the deepest plan within every limit", deepest_plan(), one_node, 0, 1, ""},
      {"PROFILE of the deepest plan", "PROFILE " + deepest_plan(), one_node, 1, 1, ""},
      // Written patterns are not joined, so a long CREATE list stays flat.
      {"many CREATE patterns", "CREATE " + repeat(15000, [](std::size_t) { return "()"; }, ", "), nothing, 0, 0, ""},
  };
}

// Runs the case and ends the process: 0 when it gave what was expected.
[[noreturn]] void run_in_child(const Shape& shape, bool readonly) {
  EmbeddedClient client;
  shape.setup(client.store()->store);
  auto result = readonly ? client.query_readonly("default", shape.text, nullptr)
                         : client.query("default", shape.text, nullptr);
  if (!shape.error.empty()) {
    if (result) {
      std::fprintf(stderr, "%s: expected an error, got %zu rows\n", shape.name.c_str(), result->records.size());
      std::_Exit(1);
    }
    if (result.error().to_string() != shape.error) {
      std::fprintf(stderr, "%s: error\n  %s\nexpected\n  %s\n", shape.name.c_str(), result.error().to_string().c_str(),
                   shape.error.c_str());
      std::_Exit(1);
    }
    std::_Exit(0);
  }
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", shape.name.c_str(), result.error().to_string().c_str());
    std::_Exit(1);
  }
  if (result->records.size() != shape.rows || result->columns.size() != shape.columns) {
    std::fprintf(stderr, "%s: %zu rows and %zu columns, expected %zu and %zu\n", shape.name.c_str(),
                 result->records.size(), result->columns.size(), shape.rows, shape.columns);
    std::_Exit(1);
  }
  std::_Exit(0);
}

TEST(StatementLimitsTest, LongAndWideShapesRunOrAreRefusedCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Shape& shape : shapes()) {
    EXPECT_EXIT(run_in_child(shape, false), ::testing::ExitedWithCode(0), "") << shape.name;
  }
}

TEST(StatementLimitsTest, TheReadOnlyPathHoldsToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Shape& shape : shapes()) {
    if (shape.text.starts_with("CREATE")) continue;
    EXPECT_EXIT(run_in_child(shape, true), ::testing::ExitedWithCode(0), "") << shape.name;
  }
}

}  // namespace
}  // namespace tavrisk::sdk
