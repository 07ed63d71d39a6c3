// A variable-length hop beside other relationships of its MATCH, against a
// reference that enumerates every trail: small random multigraphs with
// self-loops and parallel relationships, several ranges, both directions,
// the other relationship after the hop, before it, closing back on the
// hop's start, or in another path. The distinct rows are the trail
// enumeration's, each reached node comes once per start and binding of the
// rest, and a named path or relationship list is a trail that leaves the
// other relationships free. With and without TAVRISK_GRAPH_NATIVE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "planner_fixture.h"

namespace tavrisk::executor::planner_testing {
namespace {

// Sets TAVRISK_GRAPH_NATIVE for a scope (or clears it) and removes it after.
class NativeSwitch {
 public:
  explicit NativeSwitch(bool on) {
    if (on) {
      ::setenv("TAVRISK_GRAPH_NATIVE", "true", 1);
    } else {
      ::unsetenv("TAVRISK_GRAPH_NATIVE");
    }
  }
  ~NativeSwitch() { ::unsetenv("TAVRISK_GRAPH_NATIVE"); }
  NativeSwitch(const NativeSwitch&) = delete;
  NativeSwitch& operator=(const NativeSwitch&) = delete;
};

struct Rel {
  std::uint64_t id;
  std::uint64_t source;
  std::uint64_t target;
  bool r_type;  // R, else S
};

struct Graph {
  graph::GraphStore store;
  std::vector<Rel> rels;
  std::uint64_t nodes = 0;
};

Graph random_graph(std::mt19937_64& rng) {
  Graph g;
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  g.nodes = 3 + pick(5);
  for (std::uint64_t i = 0; i < g.nodes; ++i) g.store.create_node_with_labels({"N"});
  const std::size_t edges = 2 + pick(2 * g.nodes);
  for (std::size_t e = 0; e < edges; ++e) {
    const std::uint64_t a = 1 + pick(g.nodes);
    const std::uint64_t b = pick(6) == 0 ? a : 1 + pick(g.nodes);
    const bool r = pick(3) != 0;
    const int copies = pick(5) == 0 ? 2 : 1;  // parallel relationships
    for (int c = 0; c < copies; ++c) {
      auto id = g.store.create_edge(NodeId(a), NodeId(b), r ? "R" : "S");
      if (!id) std::abort();
      g.rels.push_back(Rel{id->value, a, b, r});
    }
  }
  return g;
}

enum class Dir { Out, Both };

// A length range and its text in the pattern.
struct Range {
  std::uint64_t min;
  std::uint64_t max;  // 0: no maximum written
  std::string text;
};

// Every trail from every node within the range: (start, end, relationships).
struct Trail {
  std::uint64_t start;
  std::uint64_t end;
  std::vector<std::uint64_t> rels;
};

std::vector<Trail> all_trails(const Graph& g, const Range& range, Dir dir, bool only_r) {
  std::vector<Trail> out;
  const std::uint64_t cap = range.max == 0 ? g.rels.size() : range.max;
  std::vector<std::uint64_t> on;
  std::function<void(std::uint64_t, std::uint64_t)> walk = [&](std::uint64_t start, std::uint64_t at) {
    if (on.size() >= range.min) out.push_back(Trail{start, at, on});
    if (on.size() >= cap) return;
    for (const Rel& rel : g.rels) {
      if (only_r && !rel.r_type) continue;
      if (std::find(on.begin(), on.end(), rel.id) != on.end()) continue;
      std::uint64_t next = 0;
      if (rel.source == at) {
        next = rel.target;
      } else if (dir == Dir::Both && rel.target == at) {
        next = rel.source;
      } else {
        continue;
      }
      on.push_back(rel.id);
      walk(start, next);
      on.pop_back();
    }
  };
  for (std::uint64_t s = 1; s <= g.nodes; ++s) walk(s, s);
  return out;
}

std::string node(std::uint64_t id) { return "N" + std::to_string(id); }
std::string edge(std::uint64_t id) { return "E" + std::to_string(id); }

// The shapes: each query returns a, b, r, c (c absent where it is a); the
// reference gives the rows from a trail (a, b) and a relationship r.
struct Shape {
  // {hop} stands for the relationship pattern of the hop, {r} for r's.
  std::string match;
  // r's ends as written (from its first node to its second): its first
  // node is b ('b'), a ('a'); its second is c ('c') or a ('a').
  char near;
  char far;
  bool r_directed;
};

const Shape kShapes[] = {
    {"MATCH (a){hop}(b)-[r{r}]-(c)", 'b', 'c', false},
    {"MATCH (a){hop}(b)-[r{r}]->(c)", 'b', 'c', true},
    {"MATCH (a){hop}(b)<-[r{r}]-(c)", 'c', 'b', true},
    {"MATCH (a){hop}(b), (b)-[r{r}]-(c)", 'b', 'c', false},
    {"MATCH (c)-[r{r}]->(b), (a){hop}(b)", 'c', 'b', true},
    {"MATCH (a){hop}(b), (c)-[r{r}]->(d) WHERE d = b", 'c', 'b', true},
    {"MATCH (c)-[r{r}]->(a){hop}(b)", 'c', 'a', true},
    {"MATCH (a){hop}(b)-[r{r}]-(a)", 'b', 'a', false},
    {"MATCH (a){hop}(a)-[r{r}]->(c)", 'a', 'c', true},
};

struct Case {
  std::string query;
  std::set<std::string> expected;
};

Case make_case(const Graph& g, const Shape& shape, const Range& range, Dir dir, bool hop_r, bool r_s,
               bool named_path) {
  std::string hop = "-[";
  hop += hop_r ? ":R*" : "*";
  hop += range.text;
  hop += dir == Dir::Out ? "]->" : "]-";
  std::string q = shape.match;
  q.replace(q.find("{hop}"), 5, hop);
  q.replace(q.find("{r}"), 3, r_s ? ":S" : "");
  if (named_path) q.insert(6, "p = ");
  const bool closes = shape.match.find("(b)-[r{r}]-(a)") != std::string::npos;
  const bool loop = shape.match.find("{hop}(a)") != std::string::npos;
  const bool before = shape.match.find("(c)-[r{r}]->(a)") != std::string::npos;

  Case c;
  c.query = q + " RETURN DISTINCT a, b, r, c";
  if (closes || loop) c.query = q + " RETURN DISTINCT a, " + (loop ? "r, c" : "b, r");
  for (const Trail& t : all_trails(g, range, dir, hop_r)) {
    if (loop && t.end != t.start) continue;
    for (const Rel& rel : g.rels) {
      if (r_s && rel.r_type) continue;
      if (std::find(t.rels.begin(), t.rels.end(), rel.id) != t.rels.end()) continue;
      const std::uint64_t near_node = shape.near == 'b' ? t.end : (shape.near == 'a' ? t.start : 0);
      // Each way r can lie: (its written first node, its written second node).
      std::vector<std::pair<std::uint64_t, std::uint64_t>> ways{{rel.source, rel.target}};
      if (!shape.r_directed && rel.source != rel.target) ways.emplace_back(rel.target, rel.source);
      for (const auto& [first, second] : ways) {
        if (closes) {
          if (first == t.end && second == t.start) c.expected.insert(node(t.start) + "|" + node(t.end) + "|" + edge(rel.id));
          continue;
        }
        if (loop) {
          if (first == t.start) c.expected.insert(node(t.start) + "|" + edge(rel.id) + "|" + node(second));
          continue;
        }
        if (before) {
          if (second == t.start) {
            c.expected.insert(node(t.start) + "|" + node(t.end) + "|" + edge(rel.id) + "|" + node(first));
          }
          continue;
        }
        if (shape.near == 'b' && first == near_node) {
          c.expected.insert(node(t.start) + "|" + node(t.end) + "|" + edge(rel.id) + "|" + node(second));
        } else if (shape.near == 'c' && second == t.end) {
          c.expected.insert(node(t.start) + "|" + node(t.end) + "|" + edge(rel.id) + "|" + node(first));
        }
      }
    }
  }
  return c;
}

// "[1,2,3]" as numbers.
std::vector<std::uint64_t> numbers(const std::string& text) {
  std::vector<std::uint64_t> out;
  std::uint64_t v = 0;
  bool digits = false;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(ch - '0');
      digits = true;
    } else if (digits) {
      out.push_back(v);
      v = 0;
      digits = false;
    }
  }
  if (digits) out.push_back(v);
  return out;
}

const Range kRanges[] = {
    {1, 1, "1..1"}, {1, 2, "1..2"}, {2, 2, "2..2"}, {2, 3, "2..3"}, {0, 2, "0..2"},
    {1, 3, "1..3"}, {3, 3, "3"},    {1, 0, ""},     {2, 0, "2.."},
};

// A range drawn for `g`: one without a maximum only where every trail can
// be listed quickly.
const Range& pick_range(std::mt19937_64& rng, const Graph& g) {
  while (true) {
    const Range& range = kRanges[rng() % std::size(kRanges)];
    if (range.max != 0 || g.rels.size() <= 8) return range;
  }
}

TEST(VarLengthBesideOthers, DistinctRowsAreTheTrailEnumeration) {
  query::QueryEngine engine;
  std::mt19937_64 rng(20261215);
  for (int round = 0; round < 60; ++round) {
    const Graph g = random_graph(rng);
    for (const Shape& shape : kShapes) {
      const Range& range = pick_range(rng, g);
      const Dir dir = rng() % 2 == 0 ? Dir::Out : Dir::Both;
      const bool hop_r = rng() % 3 == 0;
      const bool r_s = rng() % 4 == 0;
      const Case c = make_case(g, shape, range, dir, hop_r, r_s, false);
      for (bool native : {false, true}) {
        NativeSwitch as(native);
        const Outcome got = run(engine, g.store, c.query);
        ASSERT_EQ(got.error, "") << c.query;
        const std::set<std::string> rows(got.rows.begin(), got.rows.end());
        EXPECT_EQ(rows, c.expected) << c.query << (native ? " (graph-native)" : "") << " round " << round;
      }
    }
  }
}

// Without DISTINCT every row is distinct: a reached node comes once per
// start and binding of the rest, with one trail. That trail (read back
// through the named path) leaves the other relationship free, lies within
// the range and joins the row's nodes.
TEST(VarLengthBesideOthers, EachRowOnceWithAFreeTrail) {
  query::QueryEngine engine;
  std::mt19937_64 rng(7151226);
  for (int round = 0; round < 60; ++round) {
    const Graph g = random_graph(rng);
    const Range& range = pick_range(rng, g);
    const Dir dir = rng() % 2 == 0 ? Dir::Out : Dir::Both;
    const Shape& shape = kShapes[rng() % 4];  // the hop first, from a to b
    const Case c = make_case(g, shape, range, dir, false, false, true);
    std::string q = c.query.substr(0, c.query.find(" RETURN"));
    const bool same_path = q.find("(b), (b)") == std::string::npos;
    q += " RETURN a, b, r, c, [x IN nodes(p) | id(x)] AS ns, [x IN relationships(p) | id(x)] AS rs";
    for (bool native : {false, true}) {
      NativeSwitch as(native);
      const Outcome got = run(engine, g.store, q);
      ASSERT_EQ(got.error, "") << q;
      std::set<std::string> rows;
      for (const std::string& row : got.rows) {
        std::vector<std::string> cells;
        std::size_t from = 0;
        for (std::size_t at; (at = row.find('|', from)) != std::string::npos; from = at + 1) {
          cells.push_back(row.substr(from, at - from));
        }
        cells.push_back(row.substr(from));
        ASSERT_EQ(cells.size(), 6u) << row;
        const std::string key = cells[0] + "|" + cells[1] + "|" + cells[2] + "|" + cells[3];
        EXPECT_TRUE(rows.insert(key).second) << q << ": twice " << key;
        const std::vector<std::uint64_t> ns = numbers(cells[4]);
        std::vector<std::uint64_t> rs = numbers(cells[5]);
        ASSERT_EQ(numbers(cells[2]).size(), 1u) << row;
        const std::uint64_t r = numbers(cells[2]).front();
        // The hop's part of the path: all of it, or all but r at its end.
        if (same_path) {
          ASSERT_FALSE(rs.empty()) << row;
          EXPECT_EQ(rs.back(), r) << q << ": " << row;
          rs.pop_back();
        }
        ASSERT_EQ(ns.size(), rs.size() + 1 + (same_path ? 1 : 0)) << row;
        EXPECT_EQ(node(ns.front()), cells[0]) << row;
        EXPECT_EQ(node(ns[rs.size()]), cells[1]) << row;
        EXPECT_GE(rs.size(), range.min) << q << ": " << row;
        if (range.max != 0) EXPECT_LE(rs.size(), range.max) << q << ": " << row;
        std::vector<std::uint64_t> apart = rs;
        apart.push_back(r);
        std::sort(apart.begin(), apart.end());
        EXPECT_EQ(std::adjacent_find(apart.begin(), apart.end()), apart.end()) << q << ": " << row;
        for (std::size_t i = 0; i < rs.size(); ++i) {
          auto found = std::find_if(g.rels.begin(), g.rels.end(), [&](const Rel& x) { return x.id == rs[i]; });
          ASSERT_NE(found, g.rels.end()) << row;
          const Rel& rel = *found;
          const bool forward = rel.source == ns[i] && rel.target == ns[i + 1];
          const bool backward = rel.target == ns[i] && rel.source == ns[i + 1];
          EXPECT_TRUE(forward || (dir == Dir::Both && backward)) << q << ": " << row;
        }
      }
      EXPECT_EQ(rows, c.expected) << q << (native ? " (graph-native)" : "");
    }
  }
}

// A hop that is its pattern's only relationship: each reached node once per
// start, the nodes some trail within the range reaches.
TEST(VarLengthBesideOthers, ALoneHopReachesEachNodeOnce) {
  query::QueryEngine engine;
  std::mt19937_64 rng(3003);
  for (int round = 0; round < 30; ++round) {
    const Graph g = random_graph(rng);
    const Range& range = pick_range(rng, g);
    const Dir dir = rng() % 2 == 0 ? Dir::Out : Dir::Both;
    const std::string q =
        std::string("MATCH (a)-[*") + range.text + (dir == Dir::Out ? "]->" : "]-") + "(b) RETURN a, b";
    std::set<std::string> expected;
    for (const Trail& t : all_trails(g, range, dir, false)) expected.insert(node(t.start) + "|" + node(t.end));
    for (bool native : {false, true}) {
      NativeSwitch as(native);
      const Outcome got = run(engine, g.store, q);
      ASSERT_EQ(got.error, "") << q;
      EXPECT_EQ(got.rows.size(), expected.size()) << q;
      EXPECT_EQ(std::set<std::string>(got.rows.begin(), got.rows.end()), expected) << q;
    }
  }
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing
