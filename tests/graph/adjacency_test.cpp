/*
 * Pins how an adjacency list's capacity grows, how one entry packs its fields, and where entries
 * stand after inserts, erases and moves. The main test runs a list beside a plain vector that
 * finds each entry's place by simple search, then compares them position by position. Entries are
 * ordered by neighbour, and a new entry for a known neighbour goes just before that neighbour's
 * last one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "graph/adjacency.h"

namespace tavrisk::graph {
namespace {

TEST(AdjacencyListTest, CapacityLadder) {
  // Above 4 the listed sizes round up in steps of a quarter of the power of two below, but at
  // least 2: 17 becomes 16 + 4 = 20, and 1025 becomes 1024 + 256 = 1280.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},         {5, 6},         {6, 6},         {7, 8},
      {8, 8},   {9, 10},  {11, 12}, {13, 14}, {15, 16},       {17, 20},       {1024, 1024},   {1025, 1280},
      {1537, 1792}, {(std::size_t{1} << 40) + 1, (std::size_t{1} << 40) + (std::size_t{1} << 38)},
  };
  std::size_t previous = 0;
  for (std::size_t n = 0; n < 5000; ++n) {
    const std::size_t cap = AdjacencyList::capacity_for(n);
    ASSERT_GE(cap, n);
    ASSERT_GE(cap, previous);
    // Limits the slack to about a quarter: for 1025 the bound is 1025 + 256 + 2 = 1283, just above
    // the 1280 given.
    ASSERT_LE(cap, n + n / 4 + 2) << n;
    previous = cap;
  }
  for (const auto& [n, cap] : cases) EXPECT_EQ(AdjacencyList::capacity_for(n), cap) << n;
}

TEST(AdjEntryTest, PacksEdgeAndTypeCode) {
  // Extreme values in all three fields, so that a field cut short or spilling into another shows.
  const AdjEntry e(NodeId(~std::uint64_t{0}), EdgeId(kMaxEdgeId), 0xFFFE);
  EXPECT_EQ(e.neighbor(), NodeId(~std::uint64_t{0}));
  EXPECT_EQ(e.edge(), EdgeId(kMaxEdgeId));
  EXPECT_EQ(e.type_code(), 0xFFFE);
}

// Inserts and erases against a plain vector model, across many capacity
// steps, down to empty and back.
TEST(AdjacencyListTest, InsertAndEraseMatchAModelAcrossSizeClasses) {
  struct Case {
    std::uint64_t neighbours;  // neighbour ids drawn from 1..neighbours
    std::size_t inserts;
  };
  const Case cases[] = {{3, 40}, {50, 700}, {2000, 3000}};
  std::mt19937_64 rng(5);
  for (const Case& c : cases) {
    AdjacencyList list, other;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> model;  // (neighbour, edge)
    auto insert = [&](std::uint64_t n, std::uint64_t e) {
      list.insert(AdjEntry(NodeId(n), EdgeId(e), static_cast<std::uint16_t>(e % 5)));
      // Before the last entry for n, else before the first larger neighbour.
      auto last = std::find_if(model.rbegin(), model.rend(), [n](const auto& p) { return p.first == n; });
      if (last != model.rend()) {
        // A reverse iterator's base lies one past its element, hence the step back. Edges 1, 2 and
        // 3 inserted for one neighbour end up as 2, 3, 1.
        model.insert(std::prev(last.base()), {n, e});
      } else {
        model.insert(std::upper_bound(model.begin(), model.end(), std::make_pair(n, std::uint64_t{0}),
                                      [](const auto& a, const auto& b) { return a.first < b.first; }),
                     {n, e});
      }
    };
    auto check = [&] {
      ASSERT_EQ(list.size(), model.size());
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(list[i].neighbor().value, model[i].first) << i;
        ASSERT_EQ(list[i].edge().value, model[i].second) << i;
        ASSERT_EQ(list[i].type_code(), model[i].second % 5) << i;
      }
    };
    std::uint64_t next_edge = 1;
    for (std::size_t i = 0; i < c.inserts; ++i) {
      insert(std::uniform_int_distribution<std::uint64_t>(1, c.neighbours)(rng), next_edge++);
      // A second list interleaves its allocations with the first one's.
      other.insert(AdjEntry(NodeId(i), EdgeId(i + 1), 0));
    }
    check();
    // Edge 1 exists, but under another neighbour, so the erase must match both ids.
    EXPECT_FALSE(list.erase(NodeId(c.neighbours + 1), EdgeId(1)));
    while (!model.empty()) {
      const std::size_t i = std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(rng);
      ASSERT_TRUE(list.erase(NodeId(model[i].first), EdgeId(model[i].second)));
      model.erase(model.begin() + static_cast<long>(i));
      // A full comparison is linear, so it runs only at multiples of 97, which include the empty
      // list.
      if (model.size() % 97 == 0) check();
    }
    EXPECT_TRUE(list.empty());
    for (int i = 0; i < 10; ++i) insert(7, next_edge++);
    check();
  }
}

TEST(AdjacencyListTest, MovesLeaveTheSourceEmpty) {
  // Leak checkers see an array that a moved or dropped list failed to free.
  AdjacencyList big;
  for (std::uint64_t i = 0; i < 3000; ++i) big.insert(AdjEntry(NodeId(i), EdgeId(i + 1), 0));
  AdjacencyList moved = std::move(big);
  EXPECT_EQ(moved.size(), 3000u);
  EXPECT_TRUE(big.empty());
  AdjacencyList small;
  small.insert(AdjEntry(NodeId(1), EdgeId(1), 0));
  // The target already owns an entry, so this assignment must also free its old array.
  small = std::move(moved);
  EXPECT_EQ(small.size(), 3000u);
  EXPECT_EQ(small[2999].neighbor(), NodeId(2999));
}

}  // namespace
}  // namespace tavrisk::graph
