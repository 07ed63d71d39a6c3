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
#include <optional>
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
  std::optional<std::int64_t> w;
};

struct Graph {
  graph::GraphStore store;
  std::vector<Rel> rels;
  std::uint64_t nodes = 0;
};

// `edges` relationships between random nodes of `g` (self-loops, parallel
// ones), each with a weight `w` from 0 to 4 (or none) when `weighted`.
void add_relationships(Graph& g, std::mt19937_64& rng, std::size_t edges, bool weighted) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (std::size_t e = 0; e < edges; ++e) {
    const std::uint64_t a = 1 + pick(g.nodes);
    const std::uint64_t b = pick(6) == 0 ? a : 1 + pick(g.nodes);
    const bool r = pick(3) != 0;
    const int copies = pick(5) == 0 ? 2 : 1;  // parallel relationships
    for (int c = 0; c < copies; ++c) {
      auto id = g.store.create_edge(NodeId(a), NodeId(b), r ? "R" : "S");
      if (!id) std::abort();
      std::optional<std::int64_t> w;
      if (weighted && pick(6) != 0) {
        w = static_cast<std::int64_t>(pick(5));
        g.store.set_edge_property(*id, "w", PropertyValue::integer(*w));
      }
      g.rels.push_back(Rel{id->value, a, b, r, w});
    }
  }
}

Graph random_graph(std::mt19937_64& rng) {
  Graph g;
  g.nodes = 3 + rng() % 5;
  for (std::uint64_t i = 0; i < g.nodes; ++i) g.store.create_node_with_labels({"N"});
  add_relationships(g, rng, 2 + rng() % (2 * g.nodes), false);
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

// A row's cells.
std::vector<std::string> split_cells(const std::string& row) {
  std::vector<std::string> cells;
  std::size_t from = 0;
  for (std::size_t at; (at = row.find('|', from)) != std::string::npos; from = at + 1) {
    cells.push_back(row.substr(from, at - from));
  }
  cells.push_back(row.substr(from));
  return cells;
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
        const std::vector<std::string> cells = split_cells(row);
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

// ---- Several hops, in one path or in comma-separated ones, with
// conditions on their lists ----

Graph weighted_graph(std::mt19937_64& rng, std::size_t max_nodes, std::size_t max_rels) {
  Graph g;
  g.nodes = 2 + rng() % (max_nodes - 1);
  for (std::uint64_t i = 0; i < g.nodes; ++i) g.store.create_node_with_labels({"N"});
  add_relationships(g, rng, g.nodes + rng() % (max_rels - g.nodes + 1), true);
  return g;
}

enum class Way { Out, In, Both };

// One relationship pattern of a clause: a single relationship (bound to
// f{index}) or a variable-length hop (its list bound to h{index}), then the
// node it leads to (n{node}).
struct Segment {
  bool hop;
  std::size_t index;
  Way way;
  bool only_r;
  Range range;  // hops only
  std::size_t node;
};

struct PathShape {
  std::size_t start;
  std::vector<Segment> segments;
};

// A condition on the hops' lists: size(h) > k, all / any / none of its
// relationships with w > k, size(h) > size(h2), or length(p) > k of the
// named first path.
struct Condition {
  enum Kind { Size, All, Any, None, Longer, PathLength } kind;
  std::size_t hop;
  std::size_t other;
  std::int64_t k;
  // A size compared with the name k bound before the MATCH, not a literal.
  bool k_named = false;

  std::string text() const {
    const std::string h = "h" + std::to_string(hop);
    const std::string w = " WHERE x.w > " + std::to_string(k) + ")";
    switch (kind) {
      case Size: return "size(" + h + ") > " + (k_named ? "k" : std::to_string(k));
      case All: return "all(x IN " + h + w;
      case Any: return "any(x IN " + h + w;
      case None: return "none(x IN " + h + w;
      case Longer: return "size(" + h + ") > size(h" + std::to_string(other) + ")";
      case PathLength: return "length(p) > " + std::to_string(k);
    }
    return "";
  }

  // Two-valued: a relationship without `w` does not pass `x.w > k`.
  bool holds(const std::vector<std::vector<std::uint64_t>>& lists, std::size_t path_length, const Graph& g) const {
    const std::vector<std::uint64_t>& list = lists[hop];
    auto passes = [&](std::uint64_t id) {
      for (const Rel& r : g.rels) {
        if (r.id == id) return r.w.has_value() && *r.w > k;
      }
      return false;
    };
    switch (kind) {
      case Size: return static_cast<std::int64_t>(list.size()) > k;
      case All: return std::all_of(list.begin(), list.end(), passes);
      case Any: return std::any_of(list.begin(), list.end(), passes);
      case None: return std::none_of(list.begin(), list.end(), passes);
      case Longer: return list.size() > lists[other].size();
      case PathLength: return static_cast<std::int64_t>(path_length) > k;
    }
    return false;
  }
};

struct Clause {
  std::vector<PathShape> paths;
  std::vector<Condition> conditions;
  std::size_t nodes = 0;
  std::size_t hops = 0;
  std::size_t singles = 0;
  // The first path is the named path p, returned as its relationships and
  // nodes.
  bool named = false;
  // Bound before the MATCH, for conditions to read: by a WITH, an UNWIND,
  // or a WITH after another MATCH (`k_wording`).
  std::optional<std::int64_t> k_value;
  int k_wording = 0;

  std::size_t path_length(const std::vector<std::vector<std::uint64_t>>& lists) const {
    std::size_t length = 0;
    for (const Segment& s : paths.front().segments) length += s.hop ? lists[s.index].size() : 1;
    return length;
  }

  std::string query() const {
    auto rel = [](const Segment& s) {
      std::string body = s.hop ? "h" + std::to_string(s.index) : "f" + std::to_string(s.index);
      if (s.only_r) body += ":R";
      if (s.hop) body += "*" + s.range.text;
      return std::string(s.way == Way::In ? "<-[" : "-[") + body + (s.way == Way::Out ? "]->" : "]-");
    };
    std::string q;
    if (k_value) {
      const std::string v = std::to_string(*k_value);
      static const char* const kBefore[] = {"WITH ", "UNWIND [", "MATCH (z) WITH DISTINCT "};
      static const char* const kAfter[] = {" AS k ", "] AS k ", " AS k "};
      q = kBefore[k_wording] + v + kAfter[k_wording];
    }
    q += named ? "MATCH p = " : "MATCH ";
    for (std::size_t p = 0; p < paths.size(); ++p) {
      if (p > 0) q += ", ";
      q += "(n" + std::to_string(paths[p].start) + ")";
      for (const Segment& s : paths[p].segments) q += rel(s) + "(n" + std::to_string(s.node) + ")";
    }
    for (std::size_t c = 0; c < conditions.size(); ++c) q += (c == 0 ? " WHERE " : " AND ") + conditions[c].text();
    q += " RETURN ";
    std::vector<std::string> items;
    for (std::size_t n = 0; n < nodes; ++n) items.push_back("n" + std::to_string(n));
    for (std::size_t f = 0; f < singles; ++f) items.push_back("f" + std::to_string(f));
    for (std::size_t h = 0; h < hops; ++h) items.push_back("h" + std::to_string(h));
    if (named) {
      items.push_back("[x IN relationships(p) | id(x)]");
      items.push_back("[x IN nodes(p) | id(x)]");
    }
    for (std::size_t i = 0; i < items.size(); ++i) q += (i > 0 ? ", " : "") + items[i];
    return q;
  }
};

// Up to `max_paths` paths and `max_segments` relationship patterns, at
// least two hops or one hop and a condition; nodes now and then named again
// (a cycle, or a join between paths).
Clause random_clause(std::mt19937_64& rng, const Graph& g, std::size_t max_paths, std::size_t max_segments) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  static const Range kShort[] = {{1, 1, "1..1"}, {1, 2, "1..2"}, {2, 2, "2..2"}, {0, 1, "0..1"},
                                 {0, 2, "0..2"}, {2, 3, "2..3"}, {1, 3, "1..3"}, {1, 0, ""}};
  Clause c;
  const std::size_t paths = 1 + pick(max_paths);
  const std::size_t segments = std::max<std::size_t>(2, 1 + pick(max_segments));
  std::vector<std::size_t> per_path(paths, 0);
  for (std::size_t s = 0; s < segments; ++s) ++per_path[s < paths ? s : pick(paths)];
  auto node = [&](bool fresh_only) {
    if (!fresh_only && c.nodes > 0 && pick(4) == 0) return pick(c.nodes);
    return c.nodes++;
  };
  for (std::size_t p = 0; p < paths; ++p) {
    PathShape path;
    path.start = node(p == 0);
    for (std::size_t s = 0; s < per_path[p]; ++s) {
      Segment seg;
      seg.hop = c.hops == 0 || pick(3) != 0;
      seg.index = seg.hop ? c.hops++ : c.singles++;
      seg.way = static_cast<Way>(pick(3));
      seg.only_r = pick(4) == 0;
      do {
        seg.range = kShort[pick(std::size(kShort))];
      } while (seg.range.max == 0 && g.rels.size() > 6);
      seg.node = node(false);
      path.segments.push_back(seg);
    }
    c.paths.push_back(std::move(path));
  }
  c.named = pick(3) == 0;
  c.k_wording = static_cast<int>(pick(3));
  const std::size_t conditions = pick(3);
  for (std::size_t k = 0; k < conditions || (c.hops == 1 && k == 0); ++k) {
    Condition cond{static_cast<Condition::Kind>(pick(5)), pick(c.hops), 0, static_cast<std::int64_t>(pick(3))};
    if (cond.kind == Condition::Longer && c.hops == 1) cond.kind = c.named ? Condition::PathLength : Condition::Size;
    if (cond.kind == Condition::Size && pick(2) == 0) {
      // Past the hop's minimum: a longer trail than the shortest must do.
      if (!c.k_value) {
        for (const PathShape& path : c.paths) {
          for (const Segment& seg : path.segments) {
            if (seg.hop && seg.index == cond.hop) c.k_value = static_cast<std::int64_t>(seg.range.min);
          }
        }
      }
      cond.k = *c.k_value;
      cond.k_named = true;
    }
    if (cond.kind == Condition::Longer) cond.other = (cond.hop + 1 + pick(c.hops - 1)) % c.hops;
    c.conditions.push_back(cond);
  }
  return c;
}

// The clause's rows by brute force: every assignment of nodes, single
// relationships and trails with all relationships distinct and the
// conditions true, as the node and single-relationship cells (the hops'
// lists projected away), distinct.
std::set<std::string> reference_rows(const Graph& g, const Clause& c) {
  std::set<std::string> out;
  std::vector<std::optional<std::uint64_t>> at_node(c.nodes);
  std::vector<std::uint64_t> single(c.singles);
  std::vector<std::vector<std::uint64_t>> lists(c.hops);
  std::vector<std::uint64_t> used;
  auto is_used = [&](std::uint64_t id) { return std::find(used.begin(), used.end(), id) != used.end(); };
  // Calls next(far end) for each way `rel` may be walked from `at`.
  auto steps = [](const Rel& rel, std::uint64_t at, Way way, auto&& next) {
    if (way != Way::In && rel.source == at) next(rel.target);
    if (way != Way::Out && rel.target == at && !(way == Way::Both && rel.source == at)) next(rel.source);
  };
  std::function<void(std::size_t, std::size_t)> segment;
  std::function<void(std::size_t)> path;
  // Binds node n to `id` (or checks the binding) and goes on.
  auto arrive = [&](std::size_t n, std::uint64_t id, auto&& go_on) {
    if (at_node[n]) {
      if (*at_node[n] == id) go_on();
      return;
    }
    at_node[n] = id;
    go_on();
    at_node[n].reset();
  };
  path = [&](std::size_t p) {
    if (p == c.paths.size()) {
      for (const Condition& cond : c.conditions) {
        if (!cond.holds(lists, c.path_length(lists), g)) return;
      }
      std::string key;
      for (const auto& n : at_node) key += node(*n) + "|";
      for (std::uint64_t f : single) key += edge(f) + "|";
      out.insert(key);
      return;
    }
    const std::size_t start = c.paths[p].start;
    for (std::uint64_t id = 1; id <= g.nodes; ++id) {
      arrive(start, id, [&] { segment(p, 0); });
    }
  };
  segment = [&](std::size_t p, std::size_t s) {
    const PathShape& shape = c.paths[p];
    if (s == shape.segments.size()) return path(p + 1);
    const Segment& seg = shape.segments[s];
    const std::uint64_t at = *at_node[s == 0 ? shape.start : shape.segments[s - 1].node];
    if (!seg.hop) {
      for (const Rel& rel : g.rels) {
        if ((seg.only_r && !rel.r_type) || is_used(rel.id)) continue;
        steps(rel, at, seg.way, [&](std::uint64_t next) {
          used.push_back(rel.id);
          single[seg.index] = rel.id;
          arrive(seg.node, next, [&] { segment(p, s + 1); });
          used.pop_back();
        });
      }
      return;
    }
    const std::uint64_t cap = seg.range.max == 0 ? g.rels.size() : seg.range.max;
    std::vector<std::uint64_t>& list = lists[seg.index];
    std::function<void(std::uint64_t)> walk = [&](std::uint64_t here) {
      if (list.size() >= seg.range.min) arrive(seg.node, here, [&] { segment(p, s + 1); });
      if (list.size() >= cap) return;
      for (const Rel& rel : g.rels) {
        if ((seg.only_r && !rel.r_type) || is_used(rel.id)) continue;
        steps(rel, here, seg.way, [&](std::uint64_t next) {
          used.push_back(rel.id);
          list.push_back(rel.id);
          walk(next);
          list.pop_back();
          used.pop_back();
        });
      }
    };
    walk(at);
  };
  path(0);
  return out;
}

// Each engine row against the clause: its hops' lists are trails between
// the row's nodes within their ranges, types and directions, no
// relationship of the row is taken twice, the conditions hold, and the
// named path is the first path's nodes and relationships in order.
std::string bad_row(const Graph& g, const Clause& c, const std::vector<std::string>& cells) {
  if (cells.size() != c.nodes + c.singles + c.hops + (c.named ? 2 : 0)) return "cells";
  std::vector<std::uint64_t> node(c.nodes);
  for (std::size_t n = 0; n < c.nodes; ++n) node[n] = numbers(cells[n]).at(0);
  std::vector<std::uint64_t> single(c.singles);
  for (std::size_t f = 0; f < c.singles; ++f) single[f] = numbers(cells[c.nodes + f]).at(0);
  std::vector<std::vector<std::uint64_t>> lists(c.hops);
  for (std::size_t h = 0; h < c.hops; ++h) lists[h] = numbers(cells[c.nodes + c.singles + h]);
  std::vector<std::uint64_t> all = single;
  for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  if (std::adjacent_find(all.begin(), all.end()) != all.end()) return "a relationship taken twice";
  // The first path's relationships and nodes as walked.
  std::vector<std::uint64_t> path_rels;
  std::vector<std::uint64_t> path_nodes;
  for (const PathShape& shape : c.paths) {
    const bool first = &shape == &c.paths.front();
    std::uint64_t at = node[shape.start];
    if (first) path_nodes.push_back(at);
    for (const Segment& seg : shape.segments) {
      if (seg.hop) {
        const std::vector<std::uint64_t>& list = lists[seg.index];
        if (list.size() < seg.range.min || (seg.range.max != 0 && list.size() > seg.range.max)) return "length";
        for (std::uint64_t id : list) {
          auto rel = std::find_if(g.rels.begin(), g.rels.end(), [&](const Rel& r) { return r.id == id; });
          if (rel == g.rels.end() || (seg.only_r && !rel->r_type)) return "type";
          if (seg.way != Way::In && rel->source == at) {
            at = rel->target;
          } else if (seg.way != Way::Out && rel->target == at) {
            at = rel->source;
          } else {
            return "not a walk";
          }
          if (first) {
            path_rels.push_back(id);
            path_nodes.push_back(at);
          }
        }
      } else {
        at = node[seg.node];  // the reference checks single relationships
        if (first) {
          path_rels.push_back(single[seg.index]);
          path_nodes.push_back(at);
        }
      }
      if (at != node[seg.node]) return "ends";
    }
  }
  if (c.named) {
    const std::size_t at = c.nodes + c.singles + c.hops;
    if (numbers(cells[at]) != path_rels || numbers(cells[at + 1]) != path_nodes) return "the named path";
  }
  for (const Condition& cond : c.conditions) {
    if (!cond.holds(lists, c.path_length(lists), g)) return "condition " + cond.text();
  }
  return "";
}

// One row per assignment of nodes and single relationships for which some
// trails serve, each row's lists being such trails.
void compare_with_reference(std::uint64_t seed, int rounds, std::size_t max_nodes, std::size_t max_rels,
                            std::size_t max_paths, std::size_t max_segments) {
  query::QueryEngine engine;
  std::mt19937_64 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    const Graph g = weighted_graph(rng, max_nodes, max_rels);
    const Clause c = random_clause(rng, g, max_paths, max_segments);
    const std::string q = c.query();
    const std::set<std::string> expected = reference_rows(g, c);
    for (bool native : {false, true}) {
      NativeSwitch as(native);
      const Outcome got = run(engine, g.store, q);
      ASSERT_EQ(got.error, "") << q;
      std::set<std::string> keys;
      for (const std::string& row : got.rows) {
        const std::vector<std::string> cells = split_cells(row);
        const std::string bad = bad_row(g, c, cells);
        EXPECT_EQ(bad, "") << q << ": " << row << " round " << round;
        std::string key;
        for (std::size_t i = 0; i < c.nodes + c.singles && i < cells.size(); ++i) key += cells[i] + "|";
        EXPECT_TRUE(keys.insert(key).second) << q << ": twice " << key;
      }
      EXPECT_EQ(keys, expected) << q << (native ? " (graph-native)" : "") << " round " << round;
    }
  }
}

TEST(VarLengthHops, TwoHopsInOnePathOrTwo) { compare_with_reference(640001, 150, 6, 10, 2, 3); }

TEST(VarLengthHops, ThreeHopsAndSingleRelationships) { compare_with_reference(640002, 80, 5, 8, 3, 4); }

}  // namespace
}  // namespace tavrisk::executor::planner_testing
