#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ops_fixture.h"
#include "query/executor/expand/expand.h"
#include "query/executor/expand/expand_into.h"
#include "query/executor/leapfrog/leapfrog_join.h"
#include "query/executor/leapfrog/trie_join.h"

namespace tavrisk::executor {
namespace {

using graph::AdjEntry;
using query::Direction;
using testing_ops::run_rows;
using testing_ops::run_batches;
using testing_ops::node_rows;
using testing_ops::OpsGraph;
using Rows = std::vector<std::string>;

// Sorted entries for the neighbour ids given; type code 0 unless in `typed` (code 1).
std::vector<AdjEntry> entries(std::vector<std::uint64_t> ids, std::vector<std::uint64_t> typed = {}) {
  std::sort(ids.begin(), ids.end());
  std::vector<AdjEntry> out;
  std::uint64_t edge = 1;
  for (std::uint64_t id : ids) {
    const bool t = std::find(typed.begin(), typed.end(), id) != typed.end();
    out.emplace_back(NodeId(id), EdgeId(edge++), static_cast<std::uint16_t>(t ? 1 : 0));
  }
  return out;
}

std::vector<std::uint64_t> all_matches(LeapFrogJoin& join) {
  std::vector<std::uint64_t> out;
  while (auto m = join.next_match()) out.push_back(m->value);
  EXPECT_FALSE(join.next_match());  // and none after the end
  return out;
}

TEST(LeapFrogJoinTest, IntersectsSortedListsWithTypeFilters) {
  LeapFrogJoin join;
  const auto a = entries({1, 3, 3, 5, 7, 9});
  const auto b = entries({3, 4, 5, 9, 11});
  const auto c = entries({0, 3, 5, 9}, {5, 9});
  const std::uint16_t code_one[] = {1};
  struct Case {
    std::vector<LeapFrogJoin::List> lists;
    std::vector<std::uint64_t> matches;
  };
  const std::vector<Case> cases = {
      {{{a, {}}}, {1, 3, 5, 7, 9}},  // one list: each neighbour once
      {{{a, {}}, {b, {}}}, {3, 5, 9}},
      {{{a, {}}, {b, {}}, {c, {}}}, {3, 5, 9}},
      {{{a, {}}, {b, {}}, {c, std::span<const std::uint16_t>(code_one)}}, {5, 9}},
      {{{a, {}}, {{}, {}}}, {}},
      {{}, {}},
  };
  for (const Case& t : cases) {
    join.reset(t.lists);
    EXPECT_EQ(all_matches(join), t.matches);
  }
  // The run of a match: every entry of the neighbour, first one qualifying.
  const LeapFrogJoin::List pair[] = {{a, {}}, {b, {}}};
  join.reset(pair);
  ASSERT_EQ(join.next_match(), NodeId(3));
  EXPECT_EQ(join.run(0), (std::pair<std::size_t, std::size_t>{1, 3}));
  EXPECT_EQ(join.run(1), (std::pair<std::size_t, std::size_t>{0, 1}));
}

TEST(LeapFrogJoinTest, AgreesWithASetIntersectionOnRandomLists) {
  std::mt19937_64 rng(7);
  LeapFrogJoin join;
  for (int round = 0; round < 300; ++round) {
    const std::size_t k = 1 + rng() % 4;
    std::vector<std::vector<AdjEntry>> lists;
    std::vector<std::vector<std::uint64_t>> ids(k);
    for (std::size_t i = 0; i < k; ++i) {
      // Lists of very different lengths, so the gallop takes long strides.
      const std::size_t n = rng() % (i == 0 ? 20 : 2000);
      for (std::size_t j = 0; j < n; ++j) ids[i].push_back(rng() % 3000);
      lists.push_back(entries(ids[i]));
      std::sort(ids[i].begin(), ids[i].end());
      ids[i].erase(std::unique(ids[i].begin(), ids[i].end()), ids[i].end());
    }
    std::vector<std::uint64_t> expected = ids[0];
    for (std::size_t i = 1; i < k; ++i) {
      std::vector<std::uint64_t> both;
      std::set_intersection(expected.begin(), expected.end(), ids[i].begin(), ids[i].end(), std::back_inserter(both));
      expected = std::move(both);
    }
    std::vector<LeapFrogJoin::List> spans;
    for (const auto& l : lists) spans.push_back({l, {}});
    join.reset(spans);
    EXPECT_EQ(all_matches(join), expected) << "round " << round;
  }
}

OperatorPtr trie(OperatorPtr input, std::vector<PhysicalTrieConstraint> constraints) {
  return std::make_unique<TrieJoinOperator>(std::move(input), "c", std::move(constraints));
}

// OpsGraph: e1, e2: 1-KNOWS->2; e3: 1-LIKES->3; e4: 2-KNOWS->3; e5: 3-KNOWS->4;
// e6: 4-LIKES->1; e7: 5-KNOWS->5; e8: 6-KNOWS->1.
TEST(TrieJoinTest, CandidatesAndTheirRelationships) {
  OpsGraph g;
  struct Case {
    std::vector<std::vector<std::pair<std::string, std::optional<int>>>> rows;
    std::vector<PhysicalTrieConstraint> constraints;
    Rows out;
  };
  const std::vector<Case> cases = {
      // A triangle closed from a and b.
      {{{{"a", 1}, {"b", 2}}},
       {{"a", {}, "r", Direction::Outgoing}, {"b", {}, "s", Direction::Outgoing}},
       {"a=N1 b=N2 c=N3 r=E3 s=E4"}},
      // One row per relationship: parallel ones each give one, in adjacency order.
      {{{{"a", 1}}}, {{"a", {}, "r", Direction::Outgoing}}, {"a=N1 c=N2 r=E2", "a=N1 c=N2 r=E1", "a=N1 c=N3 r=E3"}},
      // Only relationships of the constraint's types connect.
      {{{{"a", 1}}}, {{"a", {"LIKES"}, "r", Direction::Outgoing}}, {"a=N1 c=N3 r=E3"}},
      {{{{"a", 1}}}, {{"a", {"NOPE"}, "r", Direction::Outgoing}}, {}},
      // Incoming: the relationship runs from the candidate to the bound node.
      {{{{"a", 1}}}, {{"a", {}, "r", Direction::Incoming}}, {"a=N1 c=N4 r=E6", "a=N1 c=N6 r=E8"}},
      // Both directions: a self-loop counts once.
      {{{{"a", 3}}}, {{"a", {"KNOWS"}, "r", Direction::Both}}, {"a=N3 c=N2 r=E4", "a=N3 c=N4 r=E5"}},
      {{{{"a", 5}}}, {{"a", {}, "r", Direction::Both}}, {"a=N5 c=N5 r=E7"}},
      // A bound variable holding null, or missing, joins nothing; the next
      // row is pulled within the same call.
      {{{{"a", std::nullopt}}, {{"b", 1}}, {{"a", 1}}},
       {{"a", {"LIKES"}, std::nullopt, Direction::Outgoing}},
       {"a=N1 b=Null c=N3"}},
      // No common neighbour.
      {{{{"a", 1}, {"b", 4}}}, {{"a", {}, std::nullopt, Direction::Outgoing}, {"b", {}, std::nullopt, Direction::Outgoing}},
       {}},
      // No constraint: nothing.
      {{{{"a", 1}}}, {}, {}},
  };
  for (const Case& t : cases) {
    auto op = trie(node_rows(t.rows), t.constraints);
    EXPECT_EQ(run_rows(*op, g.store), t.out);
  }
  auto two = trie(node_rows({{{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}}),
                  {{"a", {}, "r", Direction::Outgoing}, {"b", {}, "s", Direction::Outgoing}});
  EXPECT_EQ(run_batches(*two, g.store, 1), (Rows{"a=N1 b=N2 c=N3 r=E3 s=E4", "a=N1 b=N2 c=N3 r=E3 s=E4"}));
}

TEST(TrieJoinTest, RelationshipsStayDistinctAndLabelsHold) {
  OpsGraph g;
  // Two constraints over the same parallel pair: each combination of two
  // different relationships, never one relationship twice.
  auto pair = std::make_unique<TrieJoinOperator>(
      node_rows({{{"a", 1}}}), "c",
      std::vector<PhysicalTrieConstraint>{{"a", {"KNOWS"}, "r", Direction::Outgoing},
                                          {"a", {"KNOWS"}, "s", Direction::Outgoing}});
  pair->set_track_edges(true, true);
  EXPECT_EQ(run_rows(*pair, g.store), (Rows{"a=N1 c=N2 r=E2 s=E1", "a=N1 c=N2 r=E1 s=E2"}));
  // Untracked (the operator alone), every combination.
  auto untracked = trie(node_rows({{{"a", 1}}}), {{"a", {"KNOWS"}, "r", Direction::Outgoing},
                                                  {"a", {"KNOWS"}, "s", Direction::Outgoing}});
  EXPECT_EQ(run_rows(*untracked, g.store).size(), 4u);

  // A relationship the row's path used below is not used again.
  auto below = std::make_unique<ExpandOperator>(node_rows({{{"a", 1}}}), "a", "b", "r",
                                                std::vector<std::string>{"KNOWS"}, Direction::Outgoing);
  below->set_track_edges(true, true);
  auto over = std::make_unique<TrieJoinOperator>(
      std::move(below), "c", std::vector<PhysicalTrieConstraint>{{"a", {"KNOWS"}, "s", Direction::Outgoing}});
  over->set_track_edges(true, false);
  EXPECT_EQ(run_rows(*over, g.store), (Rows{"a=N1 b=N2 r=E2 c=N2 s=E1", "a=N1 b=N2 r=E1 c=N2 s=E2"}));

  // The target carries one of the labels.
  auto labelled = std::make_unique<TrieJoinOperator>(
      node_rows({{{"a", 1}}}), "c", std::vector<PhysicalTrieConstraint>{{"a", {}, std::nullopt, Direction::Outgoing}});
  labelled->set_target_labels({"B", "NOPE"});
  EXPECT_EQ(run_rows(*labelled, g.store), (Rows{"a=N1 c=N3"}));
  labelled->set_target_labels({"A", "B"});
  EXPECT_EQ(run_rows(*labelled, g.store), (Rows{"a=N1 c=N2", "a=N1 c=N2", "a=N1 c=N3"}));
  labelled->set_target_labels({"NOPE"});
  EXPECT_EQ(run_rows(*labelled, g.store), Rows{});
}

TEST(TrieJoinTest, RowsOfOneInputRowSpanChunks) {
  graph::GraphStore store;
  const NodeId hub = store.create_node_with_labels({});
  const NodeId other = store.create_node_with_labels({});
  for (int i = 0; i < 1500; ++i) {
    const NodeId n = store.create_node_with_labels({});
    (void)store.create_edge(hub, n, "R");
    (void)store.create_edge(other, n, "R");
  }
  auto op = trie(node_rows({{{"a", 1}, {"b", 2}}, {{"a", 2}, {"b", 1}}}),
                 {{"a", {"R"}, std::nullopt, Direction::Outgoing}, {"b", {"R"}, std::nullopt, Direction::Outgoing}});
  EXPECT_EQ(run_rows(*op, store).size(), 3000u);
  EXPECT_EQ(run_batches(*op, store, 700).size(), 3000u);
}

TEST(TrieJoinTest, Description) {
  TrieJoinOperator op(node_rows({}), "c",
                      {{"b", {"KNOWS"}, std::nullopt, Direction::Outgoing},
                       {"a", {"KNOWS", "LIKES"}, "r", Direction::Incoming},
                       {"d", {}, std::nullopt, Direction::Both}});
  EXPECT_EQ(op.describe().name, "TrieJoin");
  EXPECT_EQ(op.describe().details,
            "c \u2208 N_out(b)[:KNOWS] \u2229 N_in(a)[:KNOWS|LIKES] \u2229 N_both(d)");
  EXPECT_EQ(op.describe().children.size(), 1u);
}

TEST(ExpandIntoTest, EveryRelationshipOfTheTypes) {
  OpsGraph g;
  // Every connecting relationship of the listed types gives a row.
  auto every = std::make_unique<ExpandIntoOperator>(node_rows({{{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 3}}}), "a",
                                                    "b", std::vector<std::string>{"KNOWS", "LIKES"}, "r");
  every->set_every_relationship(false, false);
  EXPECT_EQ(run_rows(*every, g.store), (Rows{"a=N1 b=N2 r=E2", "a=N1 b=N2 r=E1", "a=N1 b=N3 r=E3"}));
  // Without the mode, the first one only; the type list still narrows.
  ExpandIntoOperator first(node_rows({{{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 3}}}), "a", "b",
                           std::vector<std::string>{"LIKES", "NOPE"}, std::nullopt);
  EXPECT_EQ(run_rows(first, g.store), (Rows{"a=N1 b=N3"}));
  EXPECT_EQ(first.describe().details, "(a)--[:LIKES|NOPE]-->(b)");
  // A relationship the path used below is skipped.
  auto below = std::make_unique<ExpandOperator>(node_rows({{{"a", 1}}}), "a", "b", "r",
                                                std::vector<std::string>{"KNOWS"}, Direction::Outgoing);
  below->set_track_edges(true, true);
  auto closing = std::make_unique<ExpandIntoOperator>(std::move(below), "a", "b", std::vector<std::string>{}, "s");
  closing->set_every_relationship(true, false);
  EXPECT_EQ(run_rows(*closing, g.store), (Rows{"a=N1 b=N2 r=E2 s=E1", "a=N1 b=N2 r=E1 s=E2"}));
}

}  // namespace
}  // namespace tavrisk::executor
