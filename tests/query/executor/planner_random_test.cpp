// Generated MATCH/WHERE/RETURN queries over a small random graph, run by the
// engine (chunks between its operators), against rows worked out one binding
// at a time: every node and relationship of the pattern enumerated straight
// from the store and the WHERE evaluated on each binding by the row
// evaluator. Same rows as multisets.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "planner_fixture.h"
#include "query/executor/filter/filter_eval.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor::planner_testing {
namespace {

// A seeded generator fills a store and then writes the queries to run on it. Each query is kept as
// text, which the engine gets, and as separate pattern parts, from which expected_rows picks nodes
// and relationships itself, so the two forms must say the same thing. The WHERE is drawn as text,
// and the test parses it to give the reference the same predicate. Graph and queries share one
// random stream per seed, so adding or reordering a draw changes what follows it.
struct RandomGraph {
  graph::GraphStore store;
  std::size_t nodes = 0;

  // `mixed`: x holds integers, floats and strings; else integers only, so
  // the store reads x as a typed column.
  RandomGraph(std::mt19937_64& rng, bool mixed) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    nodes = 40;
    for (std::size_t i = 0; i < nodes; ++i) {
      std::vector<std::string> labels;
      if (pick(2) == 0) labels.push_back("A");
      if (pick(3) == 0) labels.push_back("B");
      const NodeId id = store.create_node_with_labels(labels);
      // Without `mixed`, 3 * pick(2) is 0 or 3, so a node has no x or an integer one. With it, 3
      // and 4 both reach the default, making integers two cases in five.
      switch (mixed ? pick(5) : 3 * pick(2)) {
        case 0:
          break;  // no x
        case 1:
          (void)store.set_node_property("t", id, "x", PropertyValue::floating(static_cast<double>(pick(7)) - 3.5));
          break;
        case 2:
          (void)store.set_node_property("t", id, "x", PropertyValue::string("2"));
          break;
        default:
          (void)store.set_node_property("t", id, "x", PropertyValue::integer(static_cast<std::int64_t>(pick(7)) - 3));
          break;
      }
      // A quarter of the nodes get no y, and one in four of the rest gets the empty string, so
      // absent and empty values both occur.
      const char* names[] = {"a", "ab", "b", ""};
      if (pick(4) != 0) (void)store.set_node_property("t", id, "y", PropertyValue::string(names[pick(4)]));
    }
    for (int e = 0; e < 120; ++e) {
      // Ids are taken to run from 1 to `nodes` in a fresh store; expected_rows walks the same
      // range.
      const NodeId a(1 + pick(nodes));
      const NodeId b(pick(10) == 0 ? a.value : 1 + pick(nodes));
      auto edge = store.create_edge(a, b, pick(3) == 0 ? "S" : "R");
      // About a third of the relationships stay without w, so `r.w = 1` also meets a missing
      // property.
      if (edge && pick(3) != 0) {
        (void)store.set_edge_property(*edge, "w", PropertyValue::integer(static_cast<std::int64_t>(pick(3))));
      }
    }
  }

  bool has_labels(NodeId id, const std::string& label) const {
    if (label.empty()) return true;
    const graph::Node* node = store.get_node(id);
    return node != nullptr && node->has_label(label);
  }
};

struct Generated {
  std::string text;
  std::string where;  // empty: none
  bool hop = false;
  std::string a_label, b_label, type;
  int direction = 0;  // 0 ->, 1 <-, 2 --
};

std::string atom(std::mt19937_64& rng, bool hop) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
  const std::string var = hop && pick(2) == 0 ? "b" : "a";
  // Cases 5 and 6 name b or r, which a pattern without a hop does not bind, so they are drawn for
  // hops alone.
  switch (pick(hop ? 7 : 5)) {
    case 0:
      return var + ".x " + ops[pick(6)] + " " + std::to_string(pick(5));
    case 1:
      return var + ".y STARTS WITH '" + (pick(2) == 0 ? "a" : "") + "'";
    case 2:
      return var + ".x IS NULL";
    case 3:
      return var + ".y " + ops[pick(6)] + " 'ab'";
    case 4:
      return "1.5 " + std::string(ops[pick(6)]) + " " + var + ".x";
    case 5:
      return "a.x " + std::string(ops[pick(6)]) + " b.x";
    default:
      return "r.w = " + std::to_string(pick(3));
  }
}

Generated generate(std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Generated g;
  g.hop = pick(4) != 0;
  const char* labels[] = {"", "A", "B"};
  g.a_label = labels[pick(3)];
  g.b_label = labels[pick(3)];
  const char* types[] = {"", "R", "S"};
  g.type = types[pick(3)];
  g.direction = static_cast<int>(pick(3));
  std::string pattern = "(a" + (g.a_label.empty() ? "" : ":" + g.a_label) + ")";
  if (g.hop) {
    const std::string rel = "[r" + (g.type.empty() ? "" : ":" + g.type) + "]";
    const std::string b = "(b" + (g.b_label.empty() ? "" : ":" + g.b_label) + ")";
    // With direction 1, type R and b label B, this appends "<-[r:R]-(b:B)" to the node a.
    pattern += g.direction == 1 ? "<-" + rel + "-" + b : g.direction == 0 ? "-" + rel + "->" + b : "-" + rel + "-" + b;
  }
  const std::size_t atoms = pick(4);
  for (std::size_t i = 0; i < atoms; ++i) {
    // The atoms are joined without parentheses, so `p OR q AND r` is left to the parser's
    // precedence. The reference takes its predicate from that parser and needs no grouping rule of
    // its own.
    if (i > 0) g.where += pick(4) == 0 ? " OR " : " AND ";
    g.where += pick(8) == 0 ? "NOT (" + atom(rng, g.hop) + ")" : atom(rng, g.hop);
  }
  g.text = "MATCH " + pattern + (g.where.empty() ? "" : " WHERE " + g.where) + (g.hop ? " RETURN a, r, b" : " RETURN a");
  return g;
}

// The rows the generated query must give, one binding at a time.
std::vector<std::string> expected_rows(const RandomGraph& g, const Generated& q, const query::Expression* where) {
  std::vector<std::string> rows;
  auto keep = [&](const Record& row) {
    if (where == nullptr) return true;
    auto pass = filter_eval::evaluate_predicate(*where, row, g.store);
    // A predicate that fails to evaluate drops the row just as a false one does.
    return pass && *pass;
  };
  for (std::uint64_t i = 1; i <= g.nodes; ++i) {
    const NodeId a(i);
    if (!g.has_labels(a, q.a_label)) continue;
    if (!q.hop) {
      Record row;
      row.bind("a", Value::node_ref(a));
      if (keep(row)) rows.push_back("N" + std::to_string(i));
      continue;
    }
    auto visit = [&](std::span<const graph::AdjEntry> list, bool outgoing, bool skip_self) {
      for (const graph::AdjEntry& entry : list) {
        const NodeId b = entry.neighbor();
        // A self-loop has a at both ends. An undirected hop takes it from the outgoing list and
        // skips it in the incoming one, or its row would be expected twice.
        if (skip_self && b == a) continue;
        if (!g.has_labels(b, q.b_label)) continue;
        const auto type = g.store.get_edge_type(entry.edge());
        if (!q.type.empty() && (!type || *type != q.type)) continue;
        Record row;
        row.bind("a", Value::node_ref(a));
        // The reference takes the source before the target, whichever end a is. For a relationship
        // from 2 to 1 seen from a = 1 in the incoming list, b = 2 is the source.
        row.bind("r", Value::edge_ref(entry.edge(), outgoing ? a : b, outgoing ? b : a, TypeName(type ? *type : "")));
        row.bind("b", Value::node_ref(b));
        if (keep(row)) {
          rows.push_back("N" + std::to_string(i) + "|E" + std::to_string(entry.edge().value) + "|N" +
                         std::to_string(b.value));
        }
      }
    };
    if (q.direction == 0 || q.direction == 2) visit(g.store.outgoing(a), true, false);
    if (q.direction == 1) visit(g.store.incoming(a), false, false);
    if (q.direction == 2) visit(g.store.incoming(a), false, true);
  }
  return sorted(std::move(rows));
}

TEST(RandomQueries, ChunkedRowsMatchBindingByBindingRows) {
  std::size_t filtered_rows = 0;  // rows of queries with a WHERE, so the comparison is not vacuous
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    std::mt19937_64 rng(seed);
    RandomGraph g(rng, seed % 2 == 0);
    query::QueryEngine engine;
    for (int n = 0; n < 150; ++n) {
      const Generated q = generate(rng);
      std::optional<query::Query> parsed;
      const query::Expression* where = nullptr;
      if (!q.where.empty()) {
        auto p = query::parser::parse_query(q.text);
        ASSERT_TRUE(p) << q.text;
        // `where` will point into `parsed`, so the query is moved to its final place before the
        // address is taken, and `parsed` is declared outside this block to outlive the pointer's
        // use.
        parsed = std::move(*p);
        ASSERT_TRUE(parsed->where_clause) << q.text;
        where = &parsed->where_clause->predicate;
      }
      const Outcome out = run(engine, g.store, q.text);
      ASSERT_EQ(out.error, "") << q.text;
      const std::vector<std::string> expected = expected_rows(g, q, where);
      EXPECT_EQ(sorted(out.rows), expected) << "seed " << seed << ": " << q.text;
      if (where != nullptr) filtered_rows += expected.size();
    }
  }
  EXPECT_GT(filtered_rows, 1000u);
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing
