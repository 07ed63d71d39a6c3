// The algorithm procedure operator, built as the planner builds it: from the
// procedure name and argument expressions of a parsed CALL clause.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "query/executor/algorithm/algorithm_operator.h"
#include "query/executor/algorithm/node_rows.h"
#include "query/executor/algorithm/procedure_names.h"
#include "query/executor/operator/deadline.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor {
namespace {

using graph::PropertyValue;
using testing_ops::run_rows;
using Rows = std::vector<std::string>;

// The operator for `call`, e.g. "CALL algo.wcc('P')".
AlgorithmOperator op_for(const std::string& call) {
  auto q = query::parser::parse_query(call);
  if (!q || !q->call_clause) {
    ADD_FAILURE() << "does not parse as a CALL: " << call;
    // ADD_FAILURE records the failure but does not return, and a fatal ASSERT cannot be used in a
    // function that returns a value, so a placeholder operator with an empty name goes back to the
    // caller.
    return AlgorithmOperator("", {});
  }
  // The arguments are handed over as parsed expressions, unevaluated; that is why the cases below
  // can pass things like 1 + 1, n.id or x and see how the operator itself treats them.
  return AlgorithmOperator(q->call_clause->procedure, q->call_clause->arguments);
}

// Runs the call to its end on a fresh operator. A failure does not stop the test: it comes back as
// a row starting with "error: ", so results and errors are compared in the same way.
Rows run(const std::string& call, const graph::GraphStore& store) {
  AlgorithmOperator op = op_for(call);
  return run_rows(op, store);
}

// Nodes 1..n without labels, then the edges given as (from, to).
graph::GraphStore graph_of(int n, std::vector<std::pair<int, int>> edges, const char* type = "E") {
  graph::GraphStore store;
  // The tests count on ids being handed out from 1 in creation order, so node i of the edge list
  // is the i-th node created here.
  for (int i = 0; i < n; ++i) store.create_node_with_labels({});
  for (auto [a, b] : edges) {
    // Aborts because a value-returning helper cannot use ASSERT, and a graph lacking an edge would
    // make the expected numbers below meaningless. Edges also get their ids from 1 in list order,
    // which the weighted tests rely on when they set properties by EdgeId.
    if (!store.create_edge(NodeId(a), NodeId(b), type)) std::abort();
  }
  return store;
}

// Nothing is checked on the way: the column must exist and hold a float property.
double float_at(const Record& row, std::string_view name) { return row.get(name)->as_property()->as_float(); }

TEST(AlgorithmNamesTest, OnePrefixStrippedThenAsciiLowered) {
  // The prefix match is case-sensitive and happens before lowering, so "ALGO.pageRank" keeps its
  // prefix and becomes "algo.pagerank". Only one prefix goes: "algo.gds.pageRank" becomes
  // "gds.pagerank". Bytes outside ASCII, as in "Ä", pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"algo.pageRank", "pagerank"},   {"gds.WCC", "wcc"},           {"PageRank", "pagerank"},
      {"tavrisk.TriangleCount", "trianglecount"}, {"ALGO.pageRank", "algo.pagerank"},
      {"algo.gds.pageRank", "gds.pagerank"},      {"algo.OR.Solve", "or.solve"}, {"algo.Ä", "Ä"},
  };
  for (const auto& [name, canonical] : cases) EXPECT_EQ(AlgorithmOperator::canonical_name(name), canonical) << name;

  for (const char* yes : {"algo.pageRank", "gds.pageRank", "tavrisk.pagerank", "pagerank", "PAGERANK", "maxFlow",
                          "algo.shortestPath", "weightedPath", "tavrisk.or.solve", "or.solve"}) {
    EXPECT_TRUE(AlgorithmOperator::is_algorithm(yes)) << yes;
  }
  // These follow from the canonical form: "algo.gds.wcc" turns into "gds.wcc", which is no
  // procedure, although both "algo." and "gds." are accepted prefixes on their own.
  for (const char* no : {"ALGO.pageRank", "algo.gds.wcc", "foo", "algo.foo", "db.labels", "page_rank", ""}) {
    EXPECT_FALSE(AlgorithmOperator::is_algorithm(no)) << no;
  }
  // Takes the name as written and matches the whole canonical form, so a trailing character is
  // enough to miss.
  EXPECT_TRUE(is_optimization_procedure("algo.OR.SOLVE"));
  EXPECT_FALSE(is_optimization_procedure("algo.or.solve2"));
}

TEST(AlgorithmNamesTest, ColumnsOfEachProcedure) {
  auto cols = [](std::string_view canonical) {
    // The lookup expects a canonical name and returns a span, copied into a vector here so that
    // EXPECT_EQ can compare and print it.
    auto span = algorithm_procedure_columns(canonical);
    return std::vector<std::string>(span.begin(), span.end());
  };
  using S = std::vector<std::string>;
  EXPECT_EQ(cols("pagerank"), (S{"node", "score"}));
  EXPECT_EQ(cols("scc"), (S{"node", "componentId"}));
  EXPECT_EQ(cols("cdlp"), (S{"node", "communityId"}));
  EXPECT_EQ(cols("lcc"), (S{"node", "coefficient"}));
  // One column set serves two kinds of mst row: the summary fills total_weight, the edge rows fill
  // the other three.
  EXPECT_EQ(cols("mst"), (S{"total_weight", "source", "target", "weight"}));
  EXPECT_EQ(cols("maxflow"), (S{"max_flow"}));
  EXPECT_EQ(cols("weightedpath"), (S{"cost", "path"}));
  EXPECT_EQ(cols("trianglecount"), (S{"triangles"}));
  // A name without a procedure yields an empty span rather than an error.
  EXPECT_EQ(cols("foo"), S{});
}

TEST(AlgorithmOperatorTest, UnknownAlgorithmTextWithHints) {
  const std::string list =
      ". Available: pageRank({config}), shortestPath(source, target), weightedPath(source, target, weightProperty), "
      "maxFlow(source, sink [, capacityProperty]), mst([weightProperty]), cdlp([label, edgeType, config]), "
      "lcc([label, edgeType]), wcc(), scc(), triangleCount(), or.solve({config})";
  // Pairs of the name as written and the hint expected after it. "algo.algo.bfs" still gets its
  // hint although canonical_name would strip just one prefix, and a name close to nothing, such as
  // "algo.foo", gets none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"algo.foo", ""},
      {"algo.bfs", " -- for an unweighted path, use algo.shortestPath"},
      {"algo.algo.bfs", " -- for an unweighted path, use algo.shortestPath"},
      {"algo.BreadthFirstSearch", " -- for an unweighted path, use algo.shortestPath"},
      {"algo.Dijkstra", " -- for a weighted path, use algo.weightedPath"},
      {"algo.shortestPathWeighted", " -- for a weighted path, use algo.weightedPath"},
      {"algo.prank", " -- did you mean algo.pageRank?"},
      {"algo.pageRank2", " -- did you mean algo.pageRank?"},
      {"algo.louvain", " -- for community detection, use algo.cdlp"},
      {"algo.labelPropagation", " -- for community detection, use algo.cdlp"},
      {"algo.components", " -- use algo.wcc or algo.scc"},
      {"algo.connectedComponents", " -- use algo.wcc or algo.scc"},
  };
  graph::GraphStore store;
  for (const auto& [name, hint] : cases) {
    // The message quotes the name exactly as the caller wrote it, not its canonical form, then the
    // hint, then the list of procedures.
    const std::string want = "Runtime error: Unknown algorithm: " + name + hint + list;
    EXPECT_EQ(AlgorithmOperator::unknown_algorithm(name).to_string(), want);
    // The name plans; it fails on the first pull.
    EXPECT_EQ(run("CALL " + name + "()", store), Rows{"error: " + want}) << name;
  }
}

TEST(AlgorithmOperatorTest, PageRankOfTheThreeNodeGraph) {
  // a->b, a->c, b->c: c ranks first, a last.
  graph::GraphStore store = graph_of(3, {{1, 2}, {1, 3}, {2, 3}});
  // Five spellings with one canonical form, so each has to give the same ranking.
  for (const char* name : {"algo.pageRank", "gds.pageRank", "tavrisk.pagerank", "pagerank", "PAGERANK"}) {
    AlgorithmOperator op = op_for(std::string("CALL ") + name + "()");
    std::vector<Record> rows;
    testing_ops::RowPuller puller(op, store);
    // A pull has three outcomes: an error, an empty optional at the end of the rows, or a record.
    // The error check must come first, since dereferencing a failed result is not allowed.
    for (;;) {
      auto r = puller.next();
      ASSERT_TRUE(r) << r.error().to_string();
      if (!*r) break;
      // The first dereference opens the result, the second the optional inside it; the record is
      // moved out because r is dropped at the end of this pass.
      rows.push_back(std::move(**r));
    }
    ASSERT_EQ(rows.size(), 3u) << name;
    // With damping 0.85 the scores sum to 1, and c, which has no outgoing edge, spreads its rank
    // over all three nodes. For a that gives 0.15/3 + 0.85 * 0.5209/3 = 0.1976; b adds half of a's
    // damped rank, 0.85 * 0.1976/2 = 0.0840, and reaches 0.2816.
    const std::vector<std::pair<std::uint64_t, double>> want = {{3, 0.52086935}, {2, 0.28155100}, {1, 0.19757965}};
    for (std::size_t i = 0; i < 3; ++i) {
      // Seven characters cover "node=N" and a single digit, so this comparison works for ids up to
      // 9 only.
      EXPECT_EQ(testing_ops::show(rows[i]).substr(0, 7), "node=N" + std::to_string(want[i].first));
      EXPECT_NEAR(float_at(rows[i], "score"), want[i].second, 1e-4);
    }
  }
}

// The scores in row order.
std::vector<double> scores(const std::string& call, const graph::GraphStore& store) {
  AlgorithmOperator op = op_for(call);
  // Reads a single batch of at most 1024 rows, so a larger store would have its scores cut short;
  // the stores used with this helper have three or five nodes.
  auto batch = testing_ops::RowPuller(op, store).next_batch(1024);
  EXPECT_TRUE(batch) << batch.error().to_string();
  std::vector<double> out;
  // An error and an empty result both leave the vector empty. The EXPECT above has already failed
  // the test in the error case, so two failed calls cannot pass as equal scores.
  if (batch && *batch) {
    for (const Record& r : (*batch)->records) out.push_back(float_at(r, "score"));
  }
  return out;
}

TEST(AlgorithmOperatorTest, ConfigurationNumbersCountWhateverTheirKind) {
  // Each node has an outgoing edge and node 1 receives two, so the ranks are uneven and a changed
  // damping or iteration count shows up in the scores.
  graph::GraphStore store = graph_of(5, {{1, 2}, {2, 3}, {3, 1}, {4, 1}, {5, 4}, {2, 5}}, "LINKS");
  const auto plain = scores("CALL algo.pageRank()", store);
  // Rules out an empty baseline, against which the equality checks below would prove little.
  ASSERT_EQ(plain.size(), 5u);
  // An Integer damping and a whole Float iteration count are read as the
  // numbers they are; an empty map changes nothing.
  EXPECT_EQ(scores("CALL algo.pageRank({damping: 0.85, iterations: 20.0})", store), plain);
  // The two calls agreeing is not enough, as both could have ignored the setting; the next check
  // shows that damping 1 really moves the scores away from the default.
  EXPECT_EQ(scores("CALL algo.pageRank({damping: 1, iterations: 3})", store),
            scores("CALL algo.pageRank({damping: 1.0, iterations: 3.0})", store));
  EXPECT_NE(scores("CALL algo.pageRank({damping: 1})", store), plain);
  // A null label means no label filter, and 'LINKS' is the type of all the edges here, so neither
  // argument narrows the graph.
  EXPECT_EQ(scores("CALL algo.pageRank(null, 'LINKS', {})", store), plain);
  EXPECT_NE(scores("CALL algo.pageRank({damping: 0.5})", store), plain);
  EXPECT_NE(scores("CALL algo.pageRank({iterations: 1})", store), plain);
  // A map may stand in the label's place; then the second argument is still
  // the edge type ('x' selects no edge: every node ranks alike).
  EXPECT_EQ(scores("CALL algo.pageRank({iterations: 1}, 'x')", store), std::vector<double>(5, 0.2));
  // A later map wins.
  EXPECT_EQ(scores("CALL algo.pageRank(null, null, {iterations: 1}, {iterations: 20})", store), plain);
  // The edge type filters edges, not nodes: with no matching edge, all five nodes are still
  // ranked.
  EXPECT_EQ(scores("CALL algo.pageRank(null, 'OTHER')", store).size(), 5u);
}

TEST(AlgorithmOperatorTest, SettingsThatCannotBeReadAreRefused) {
  graph::GraphStore store = graph_of(3, {{1, 2}, {1, 3}, {2, 3}});
  // Unknown names and non-literal values are runtime errors, values of the wrong kind are type
  // errors. Each map is checked, not only the last one. 1.0e19 is a whole number but lies beyond
  // the 64-bit maximum of about 9.22e18, so it is refused like 2.5.
  const std::pair<const char*, const char*> cases[] = {
      {"CALL algo.pageRank({iteration: 5})",
       "error: Runtime error: pageRank: unknown setting 'iteration'; the settings are iterations, damping"},
      {"CALL algo.pageRank({iterations: 5}, {seed: 1})",
       "error: Runtime error: pageRank: unknown setting 'seed'; the settings are iterations, damping"},
      {"CALL algo.pageRank({iterations: 2.5})", "error: Type error: pageRank: iterations must be a whole number, got 2.5"},
      {"CALL algo.pageRank({iterations: 1.0e19})",
       "error: Type error: pageRank: iterations must be a whole number, got 1e+19"},
      {"CALL algo.pageRank({damping: '0.5'})", "error: Type error: pageRank: damping must be a number, got a string"},
      {"CALL algo.pageRank({iterations: true})",
       "error: Type error: pageRank: iterations must be a whole number, got a boolean"},
      {"CALL algo.pageRank({iterations: 1 + 1})",
       "error: Runtime error: pageRank: a settings map may hold only literal values"},
      {"CALL algo.cdlp({max_iterations: 1})",
       "error: Runtime error: cdlp: unknown setting 'max_iterations'; the settings are maxIterations"},
      {"CALL algo.shortestPath(1, 2, {weight_property: 7})",
       "error: Type error: shortestPath: weight_property must be a string, got an integer"},
      {"CALL algo.shortestPath(1, 2, {weight: 'w'})",
       "error: Runtime error: shortestPath: unknown setting 'weight'; the settings are weight_property"},
  };
  // The refusal is the only row: no scores come out before it.
  for (const auto& [call, text] : cases) EXPECT_EQ(run(call, store), Rows{text}) << call;
  // A null setting keeps its default.
  EXPECT_EQ(scores("CALL algo.pageRank({iterations: null})", store), scores("CALL algo.pageRank()", store));
}

TEST(AlgorithmOperatorTest, NegativeIterationCountsAreRefused) {
  graph::GraphStore store = graph_of(3, {{1, 2}, {1, 3}, {2, 3}});
  EXPECT_EQ(run("CALL algo.pageRank({iterations: -1})", store),
            Rows{"error: Runtime error: pageRank: iterations must not be negative, got -1"});
  // The smallest 64-bit integer. Its magnitude without the sign does not fit in a signed 64-bit
  // integer, so this also shows that the literal gets through parsing and printing intact.
  EXPECT_EQ(run("CALL algo.cdlp({maxIterations: -9223372036854775808})", store),
            Rows{"error: Runtime error: cdlp: maxIterations must not be negative, got -9223372036854775808"});
  // A later map that mends the count is what counts.
  EXPECT_EQ(run("CALL algo.pageRank({iterations: -1}, {iterations: 0})", store).size(), 3u);
}

TEST(AlgorithmOperatorTest, IterativeProceduresStopAtTheDeadline) {
  graph::GraphStore store = graph_of(3, {{1, 2}, {1, 3}, {2, 3}});
  // The deadline is already past when the calls start, and the scope has to stay alive while they
  // run. With the largest possible iteration count, an operator that looked at the clock only
  // after iterating would never finish this test.
  QueryDeadlineScope scope(Clock::now() - std::chrono::seconds(1));
  for (const char* call : {"CALL algo.pageRank({iterations: 9223372036854775807})",
                           "CALL algo.cdlp({maxIterations: 9223372036854775807})", "CALL algo.wcc()",
                           "CALL algo.triangleCount()"}) {
    EXPECT_EQ(run(call, store), Rows{"error: Runtime error: Query timed out"}) << call;
  }
}

TEST(AlgorithmOperatorTest, NodeRowsTheirFiltersAndOrder) {
  graph::GraphStore store;
  // 1..3 Person (1-2 KNOWS, 3 alone), 4 Robot; 3 -> 4 and 4 -> 1 LIKES.
  for (const char* l : {"Person", "Person", "Person", "Robot"}) store.create_node_with_labels({l});
  for (auto [a, b, t] : std::vector<std::tuple<int, int, const char*>>{
           {1, 2, "KNOWS"}, {2, 1, "KNOWS"}, {3, 4, "LIKES"}, {4, 1, "LIKES"}}) {
    ASSERT_TRUE(store.create_edge(NodeId(a), NodeId(b), t));
  }
  // Components ascending: the smallest id first; within Person, 3 is alone.
  const Rows wcc = run("CALL algo.wcc('Person')", store);
  // Guards the indexing below.
  ASSERT_EQ(wcc.size(), 3u);
  // Compares the rows from "componentId" onwards, so the check does not depend on which id names
  // the component. Nodes 1 and 2 share one; node 3 stands alone because its only edge leads to the
  // Robot, which the label filter leaves out.
  EXPECT_EQ(wcc[0].substr(wcc[0].find("componentId")), wcc[1].substr(wcc[1].find("componentId")));
  // Both LIKES edges touch the Robot, so none lies between two Person nodes, yet the three nodes
  // still get a row each.
  EXPECT_EQ(run("CALL algo.wcc('Person', 'LIKES')", store).size(), 3u);
  EXPECT_EQ(run("CALL algo.wcc()", store).size(), 4u);
  // scc ignores its label: every node of the store.
  EXPECT_EQ(run("CALL algo.scc('Person')", store).size(), 4u);
  // Without iterations every node keeps its own id as its community.
  Rows own = run("CALL algo.cdlp({maxIterations: 0})", store);
  // With nothing propagated, the community ids are the node ids, so this also fixes the row order
  // as ascending by community.
  EXPECT_EQ(own, (Rows{"node=N1 communityId=Integer(1)", "node=N2 communityId=Integer(2)",
                       "node=N3 communityId=Integer(3)", "node=N4 communityId=Integer(4)"}));
  EXPECT_EQ(run("CALL algo.cdlp('Person', 'KNOWS')", store).size(), 3u);
  // A node label and an edge type that nothing carries give nothing.
  EXPECT_EQ(run("CALL algo.lcc('Nobody')", store), Rows{});
}

TEST(AlgorithmOperatorTest, ClusteringDescending) {
  // A triangle 1-2-3 with a tail 3-4: 1 and 2 have coefficient 1, 3 has 1/3, 4 has 0.
  graph::GraphStore store = graph_of(4, {{1, 2}, {2, 3}, {3, 1}, {3, 4}});
  AlgorithmOperator op = op_for("CALL algo.lcc()");
  // Ten is more than the four rows expected, so one batch holds the whole result.
  auto batch = testing_ops::RowPuller(op, store).next_batch(10);
  ASSERT_TRUE(batch && *batch);
  std::vector<double> got;
  for (const Record& r : (*batch)->records) got.push_back(float_at(r, "coefficient"));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], 1.0);
  EXPECT_EQ(got[1], 1.0);
  // Node 3 has neighbours 1, 2 and 4, which form three pairs, and only 1-2 is joined: 1/3. Edge
  // direction plays no part. Node 4 has one neighbour and so no pair at all; its coefficient is 0,
  // not a division by zero.
  EXPECT_NEAR(got[2], 1.0 / 3.0, 1e-12);
  EXPECT_EQ(got[3], 0.0);
}

// The node rows' order against a stable comparison sort of the same map
// walk: ties in the map's order, the two zeros equal, NaNs after every
// number (descending), integers over their whole range (ascending); nodes
// the store no longer has are left out, and each value keeps its bits.
TEST(AlgorithmOperatorTest, NodeRowOrderIsTheStableSortOfTheMapWalk) {
  graph::GraphStore store = graph_of(600, {});
  for (std::uint64_t id : {7, 300, 599}) ASSERT_TRUE(store.delete_node("default", NodeId(id)));
  // A fixed seed keeps the data the same from run to run.
  std::mt19937_64 rng(11);
  const double inf = std::numeric_limits<double>::infinity();
  // The special values come in pairs that rank as equal but may differ in their bits, such as 0.0
  // and -0.0, so a sort that normalises a value on the way is caught.
  const double floats[] = {0.0, -0.0, 1.5, -1.5, 1e-300, -1e300, inf, -inf, std::nan(""), -std::nan(""), 0.25};
  // The two extremes catch an ordering by subtraction, which would overflow between them.
  const std::int64_t ints[] = {0, 1, -1, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max(), 1 << 20, -(1 << 20)};
  absl::flat_hash_map<std::uint64_t, double> scores;
  absl::flat_hash_map<std::uint64_t, std::int64_t> components;
  for (std::uint64_t id = 1; id <= 620; ++id) {  // ids beyond the store's too
    // The other scores are k/128 for k from 0 to 49, exact in a double and few enough to tie
    // often; k = 32 even ties with the 0.25 in the list above.
    scores[id] = rng() % 3 == 0 ? floats[rng() % std::size(floats)] : std::ldexp(static_cast<double>(rng() % 50), -7);
    // The remaining components lie between -20 and 19, again to force ties and to mix signs.
    components[id] = rng() % 2 == 0 ? ints[rng() % std::size(ints)] : static_cast<std::int64_t>(rng() % 40) - 20;
  }
  // "id bits" per row.
  auto text = [](std::uint64_t id, const PropertyValue& v) {
    std::uint64_t bits;
    if (v.kind() == PropertyValue::Kind::Float) {
      const double f = v.as_float();
      // Compares bits because == cannot: it calls 0.0 and -0.0 equal and a NaN unequal to itself.
      std::memcpy(&bits, &f, sizeof bits);
    } else {
      // The cast wraps modulo 2^64 and loses nothing: -1 becomes 18446744073709551615.
      bits = static_cast<std::uint64_t>(v.as_integer());
    }
    return std::to_string(id) + " " + std::to_string(bits);
  };
  // The reference order. The walk order of a flat_hash_map is unspecified but stays put while the
  // map is unchanged, so the map must not be modified between this walk and the one inside
  // append_node_rows.
  auto expected = [&](const auto& map, auto before) {
    std::vector<std::pair<std::uint64_t, typename std::decay_t<decltype(map)>::mapped_type>> walk;
    for (const auto& entry : map) {
      if (store.node_exists(NodeId(entry.first))) walk.push_back(entry);
    }
    // Stability is what leaves tied entries in walk order; std::sort could reorder them and the
    // comparison would fail at random.
    std::stable_sort(walk.begin(), walk.end(), [&](const auto& a, const auto& b) { return before(a.second, b.second); });
    std::vector<std::string> out;
    for (const auto& [id, v] : walk) {
      // For a structured binding decltype gives the element type itself, here const double or
      // const std::int64_t. Both arms of the conditional are compiled for either type, hence the
      // casts.
      out.push_back(text(id, std::is_same_v<decltype(v), const double> ? PropertyValue::floating(static_cast<double>(v))
                                                                       : PropertyValue::integer(static_cast<std::int64_t>(v))));
    }
    return out;
  };
  auto got = [&](const RowList& rows) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(text(rows.node_id(i).value, *rows.number(i).as_property()));
    return out;
  };
  // Two columns per row: the node and its number.
  RowList descending(2);
  append_node_rows(store, scores, RowOrder::Descending, descending, [](double s) { return s; });
  // With a NaN on either side a > b is false, so the second clause decides: 1.5 goes before NaN,
  // NaN never before 1.5, and two NaNs tie. Without it a NaN would tie with each number, which is
  // not a valid ordering for stable_sort.
  EXPECT_EQ(got(descending),
            expected(scores, [](double a, double b) { return a > b || (!std::isnan(a) && std::isnan(b)); }));
  RowList ascending(2);
  append_node_rows(store, components, RowOrder::Ascending, ascending, [](std::int64_t c) { return c; });
  EXPECT_EQ(got(ascending), expected(components, [](std::int64_t a, std::int64_t b) { return a < b; }));
  // 620 map entries less the 20 ids above 600 and the 3 deleted nodes leave 597.
  EXPECT_EQ(ascending.size(), 597u);

  // Enough rows that the sort runs in blocks on the pool: few distinct
  // values, so most rows tie across blocks.
  graph::GraphStore large = graph_of(70000, {});
  absl::flat_hash_map<std::uint64_t, double> many;
  // Eleven listed values over 70000 rows make roughly 6400 rows per value.
  for (std::uint64_t id = 1; id <= 70000; ++id) many[id] = floats[rng() % std::size(floats)];
  RowList sorted(2);
  append_node_rows(large, many, RowOrder::Descending, sorted, [](double s) { return s; });
  // No existence filter is needed here, as ids 1 to 70000 are all in the store.
  std::vector<std::pair<std::uint64_t, double>> walk(many.begin(), many.end());
  std::stable_sort(walk.begin(), walk.end(), [](const auto& a, const auto& b) {
    return a.second > b.second || (!std::isnan(a.second) && std::isnan(b.second));
  });
  ASSERT_EQ(sorted.size(), walk.size());
  // Comparing ids is enough: tied rows must keep the walk order, so any unstable merge shows as a
  // different id. ASSERT stops at the first mismatch instead of reporting thousands.
  for (std::size_t i = 0; i < walk.size(); ++i) ASSERT_EQ(sorted.node_id(i).value, walk[i].first) << i;
}

TEST(AlgorithmOperatorTest, SpanningTreeFlowAndTriangles) {
  graph::GraphStore store = graph_of(4, {{1, 2}, {2, 3}, {1, 3}, {3, 4}});
  auto set_w = [&](int edge, double w) {
    (void)store.set_edge_property(graph::EdgeId(edge), "w", PropertyValue::floating(w));
  };
  // The tree takes the weights 0.5, 1.0 and 2.0, 3.5 in total; edge 3 with 5.0 would close the
  // cycle 1-2-3 and is left out.
  set_w(1, 1.0);
  set_w(2, 2.0);
  set_w(3, 5.0);
  set_w(4, 0.5);
  // The summary first; the columns a row does not fill are null.
  EXPECT_EQ(run("CALL algo.mst('w')", store),
            (Rows{"total_weight=Float(3.5) source=Null target=Null weight=Null",
                  "total_weight=Null source=N1 target=N2 weight=Float(1.0)",
                  "total_weight=Null source=N2 target=N3 weight=Float(2.0)",
                  "total_weight=Null source=N3 target=N4 weight=Float(0.5)"}));
  // The direct edge carries 5.0 and the way through node 2 carries min(1.0, 2.0) = 1.0, together
  // 6.0.
  EXPECT_EQ(run("CALL algo.maxFlow(1, 3, 'w')", store), Rows{"max_flow=Float(6.0)"});
  // A sink that is not in the store gives a flow of zero, not an error.
  EXPECT_EQ(run("CALL algo.maxFlow(1, 99)", store), Rows{"max_flow=Float(0.0)"});
  // The arguments have no effect: the whole graph is counted, and 1-2-3 is its one triangle.
  EXPECT_EQ(run("CALL algo.triangleCount(1, 2)", store), Rows{"triangles=Integer(1)"});
}

TEST(AlgorithmOperatorTest, PathsWithAndWithoutWeights) {
  // 1 -> 2 -> 3 (weights 2 and 3) and 1 -> 3 directly (weight 10).
  graph::GraphStore store = graph_of(4, {{1, 2}, {2, 3}, {1, 3}});
  (void)store.set_edge_property(graph::EdgeId(1), "w", PropertyValue::floating(2.0));
  (void)store.set_edge_property(graph::EdgeId(2), "w", PropertyValue::integer(3));
  (void)store.set_edge_property(graph::EdgeId(3), "w", PropertyValue::floating(10.0));
  // A bare 'w' as third argument does not switch shortestPath to weights, so it counts one hop;
  // only the weight_property setting does, and then 2.0 + 3 = 5.0 beats the direct 10.0. Edges are
  // followed in their direction, so 3 to 1 has no path. An unreachable target and a negative id
  // both give no rows rather than an error.
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"CALL algo.shortestPath(1, 3)", {"cost=Float(1.0) path=Array([Integer(1), Integer(3)])"}},
      {"CALL algo.shortestPath(1, 3, 'w')", {"cost=Float(1.0) path=Array([Integer(1), Integer(3)])"}},
      {"CALL algo.shortestPath(1, 3, {weight_property: 'w'})",
       {"cost=Float(5.0) path=Array([Integer(1), Integer(2), Integer(3)])"}},
      {"CALL algo.weightedPath(1, 3, 'w')", {"cost=Float(5.0) path=Array([Integer(1), Integer(2), Integer(3)])"}},
      {"CALL algo.shortestPath(1, 1)", {"cost=Float(0.0) path=Array([Integer(1)])"}},
      {"CALL algo.shortestPath(3, 1)", {}},
      {"CALL algo.shortestPath(1, 4)", {}},
      {"CALL algo.shortestPath(-1, 3)", {}},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(run(call, store), want) << call;
}

TEST(AlgorithmOperatorTest, ArgumentErrorsInTheirCheckOrder) {
  graph::GraphStore store = graph_of(2, {{1, 2}});
  // The argument count is checked before any type, then the types from left to right: maxFlow('a')
  // complains about the count, maxFlow('a', 'b') about the source. Ids must be Integer literals,
  // so 2.0 is refused here although pageRank accepts 20.0 as an iteration count.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CALL algo.maxFlow(1)", "Runtime error: maxFlow requires source and sink"},
      {"CALL algo.maxFlow('a')", "Runtime error: maxFlow requires source and sink"},
      {"CALL algo.maxFlow('a', 'b')", "Type error: Source must be integer ID"},
      {"CALL algo.maxFlow(1, 2.0)", "Type error: Sink must be integer ID"},
      {"CALL algo.shortestPath(1)", "Runtime error: shortestPath requires source and target"},
      {"CALL algo.shortestPath('a', 2)", "Type error: Source must be integer ID"},
      {"CALL algo.shortestPath(n.id, 2)", "Type error: Source must be integer ID"},
      {"CALL algo.shortestPath(1, x)", "Type error: Target must be integer ID"},
      {"CALL algo.weightedPath(1, 2)", "Runtime error: weightedPath requires source, target, and weight property"},
      {"CALL algo.weightedPath('a', 'b')",
       "Runtime error: weightedPath requires source, target, and weight property"},
      {"CALL algo.weightedPath(1, 'b', 'w')", "Type error: Target must be integer ID"},
      {"CALL algo.weightedPath(1, 2, 3)", "Type error: Weight property must be a string"},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(run(call, store), Rows{"error: " + want}) << call;
}

TEST(AlgorithmOperatorTest, EmptyStore) {
  graph::GraphStore store;
  for (const char* call : {"CALL algo.pageRank()", "CALL algo.wcc()", "CALL algo.scc()", "CALL algo.cdlp()",
                           "CALL algo.lcc()", "CALL algo.shortestPath(1, 2)"}) {
    EXPECT_EQ(run(call, store), Rows{}) << call;
  }
  // The procedures that summarise the graph still give their one row on an empty store, with zero
  // as the value, while those above give none.
  EXPECT_EQ(run("CALL algo.mst()", store), Rows{"total_weight=Float(0.0) source=Null target=Null weight=Null"});
  EXPECT_EQ(run("CALL algo.triangleCount()", store), Rows{"triangles=Integer(0)"});
  EXPECT_EQ(run("CALL algo.maxFlow(1, 2)", store), Rows{"max_flow=Float(0.0)"});
}

TEST(AlgorithmOperatorTest, RunsOncePerRunAndAgainAfterAFailure) {
  graph::GraphStore store = graph_of(2, {{1, 2}});
  AlgorithmOperator op = op_for("CALL algo.wcc()");
  // The puller stands for one run: pulling from it again continues that run, whereas run_rows(op,
  // store) starts a new one on the same operator.
  testing_ops::RowPuller rows(op, store);
  EXPECT_EQ(run_rows(rows).size(), 2u);
  EXPECT_EQ(run_rows(rows), Rows{});  // exhausted; not run again
  // The store grows after the run has finished, to show that an exhausted run does not pick up the
  // change.
  store.create_node_with_labels({});
  EXPECT_EQ(run_rows(rows), Rows{});
  EXPECT_EQ(run_rows(op, store).size(), 3u);  // a new run: the store as it is now

  // A run that failed runs again on the next pull.
  AlgorithmOperator slow = op_for("CALL algo.triangleCount()");
  testing_ops::RowPuller slow_rows(slow, store);
  {
    // The inner block ends the expired deadline before the second pull, which would otherwise time
    // out as well.
    QueryDeadlineScope scope(Clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(run_rows(slow_rows), Rows{"error: Runtime error: Query timed out"});
  }
  // The same puller now succeeds, so the failed attempt did not mark the run as done. Three nodes
  // with one edge hold no triangle.
  EXPECT_EQ(run_rows(slow_rows), Rows{"triangles=Integer(0)"});
}

TEST(AlgorithmOperatorTest, DescribeWritesAndTheOptimizationProcedure) {
  graph::GraphStore store;
  AlgorithmOperator wcc = op_for("CALL algo.wcc()");
  EXPECT_EQ(wcc.describe().format(), "Unknown\n");
  EXPECT_FALSE(wcc.is_mutating());
  // The answer goes by the spelling: of the three names checked here, only the exact
  // "algo.or.solve" reports that it writes.
  EXPECT_TRUE(op_for("CALL algo.or.solve({})").is_mutating());
  EXPECT_FALSE(op_for("CALL algo.OR.solve({})").is_mutating());
  EXPECT_FALSE(op_for("CALL or.solve({})").is_mutating());
  // The refusal at run time covers all three spellings, and its text names algo.or.solve whichever
  // one was used.
  for (const char* name : {"algo.or.solve", "tavrisk.OR.SOLVE", "or.solve"}) {
    EXPECT_EQ(run(std::string("CALL ") + name + "({})", store),
              Rows{"error: Runtime error: algo.or.solve writes and cannot run in a read-only statement"});
  }
  EXPECT_FALSE(wcc.try_push_limit(1));
}

}  // namespace
}  // namespace tavrisk::executor
