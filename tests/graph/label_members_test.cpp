// LabelMembers against a std::set model: ascending order, membership, sizes,
// the array/bitmap switch inside a chunk, chunk boundaries, and snapshots
// that keep their members while the set changes.
#include "graph/model/label_members.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace tavrisk::graph {
namespace {

std::vector<std::uint64_t> listed(const LabelMembers& m) {
  std::vector<std::uint64_t> out;
  for (NodeId id : m) out.push_back(id.value);
  return out;
}
std::vector<std::uint64_t> listed(const LabelMembers::Snapshot& s) {
  std::vector<std::uint64_t> out;
  for (NodeId id : s) out.push_back(id.value);
  return out;
}
std::vector<std::uint64_t> listed(const std::set<std::uint64_t>& s) { return {s.begin(), s.end()}; }

// The members read `batch` at a time by fill(), which must stop exactly
// where the iterator ends.
std::vector<std::uint64_t> filled(const LabelMembers& m, std::size_t batch) {
  std::vector<std::uint64_t> out;
  std::vector<NodeId> buffer(batch);
  LabelMembers::iterator it = m.begin();
  for (;;) {
    const std::size_t k = it.fill(buffer.data(), batch);
    for (std::size_t i = 0; i < k; ++i) out.push_back(buffer[i].value);
    if (k < batch) break;
  }
  EXPECT_EQ(it, m.end());
  return out;
}

void expect_same(const LabelMembers& m, const std::set<std::uint64_t>& model, const char* where) {
  ASSERT_EQ(listed(m), listed(model)) << where;
  // Batches of one, odd sizes that end inside a bitmap word or an array,
  // one word and more than a chunk holds.
  for (std::size_t batch : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{1000}, std::size_t{70'000}}) {
    ASSERT_EQ(filled(m, batch), listed(model)) << where << ", read " << batch << " at a time";
  }
  ASSERT_EQ(m.size(), model.size()) << where;
  ASSERT_EQ(m.empty(), model.empty()) << where;
}

TEST(LabelMembersTest, FollowsASetThroughInsertsAndErases) {
  // Ranges chosen to cross the chunk boundary at 65,536 and to push one
  // chunk over and back under the bitmap threshold.
  struct Case {
    const char* name;
    std::uint64_t low;
    std::uint64_t high;
    int operations;
  };
  const std::vector<Case> cases = {
      {"sparse ids over many chunks", 1, 1'000'000, 3'000},
      {"one chunk filled past the bitmap threshold", 1, 9'000, 40'000},
      {"both sides of a chunk boundary", 60'000, 72'000, 60'000},
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::uint64_t> pick(c.low, c.high);
    LabelMembers m;
    std::set<std::uint64_t> model;
    for (int i = 0; i < c.operations; ++i) {
      const NodeId id(pick(rng));
      // Inserts win two to one for the first half, erases after that, so
      // chunks grow into bitmaps and shrink back into arrays.
      const bool add = (i < c.operations / 2) ? (rng() % 3 != 0) : (rng() % 3 == 0);
      if (add) {
        ASSERT_EQ(m.insert(id), model.insert(id.value).second) << c.name;
      } else {
        ASSERT_EQ(m.erase(id), model.erase(id.value) == 1) << c.name;
      }
      ASSERT_EQ(m.contains(id), model.contains(id.value)) << c.name;
      if (!model.empty()) {
        // The bounds may be wider than the members, never narrower.
        ASSERT_LE(m.low().value, *model.begin()) << c.name;
        ASSERT_GE(m.high().value, *model.rbegin()) << c.name;
      }
      if (i % 997 == 0) expect_same(m, model, c.name);
    }
    expect_same(m, model, c.name);
    for (std::uint64_t v : std::vector<std::uint64_t>(model.begin(), model.end())) {
      ASSERT_TRUE(m.erase(NodeId(v))) << c.name;
    }
    EXPECT_TRUE(m.empty()) << c.name;
    EXPECT_EQ(m.begin(), m.end()) << c.name;
  }
}

TEST(LabelMembersTest, DenseChunkHoldsEveryId) {
  LabelMembers m;
  for (std::uint64_t v = 1; v < 70'000; ++v) m.insert(NodeId(v));
  EXPECT_EQ(m.size(), 69'999u);
  std::uint64_t expect = 1;
  for (NodeId id : m) ASSERT_EQ(id.value, expect++);
  EXPECT_EQ(expect, 70'000u);
  EXPECT_TRUE(m.contains(NodeId(65'535)));
  EXPECT_TRUE(m.contains(NodeId(65'536)));
  EXPECT_FALSE(m.contains(NodeId(0)));
  EXPECT_FALSE(m.contains(NodeId(70'000)));
  EXPECT_FALSE(m.insert(NodeId(65'536)));
}

TEST(LabelMembersTest, SnapshotKeepsItsMembersWhileTheSetChanges) {
  LabelMembers m;
  std::set<std::uint64_t> before;
  for (std::uint64_t v = 1; v <= 5'000; v += 1) {  // a bitmap chunk
    m.insert(NodeId(v));
    before.insert(v);
  }
  for (std::uint64_t v = 100'000; v <= 100'010; ++v) {  // an array chunk
    m.insert(NodeId(v));
    before.insert(v);
  }
  const LabelMembers::Snapshot snap = m.snapshot();
  auto cursor = snap.begin();
  ++cursor;  // a scan half way through its first chunk

  for (std::uint64_t v = 2; v <= 4'900; ++v) m.erase(NodeId(v));  // back to an array
  m.insert(NodeId(5'001));
  m.erase(NodeId(100'005));
  for (std::uint64_t v = 200'000; v < 200'003; ++v) m.insert(NodeId(v));

  EXPECT_EQ(listed(snap), listed(before));
  EXPECT_EQ(snap.size(), before.size());
  EXPECT_TRUE(snap.contains(NodeId(3)));
  EXPECT_FALSE(snap.contains(NodeId(5'001)));
  EXPECT_EQ((*cursor).value, 2u);
  std::uint64_t rest = 0;
  for (; cursor != snap.end(); ++cursor) ++rest;
  EXPECT_EQ(rest, before.size() - 1);

  // The live set took every change.
  EXPECT_FALSE(m.contains(NodeId(3)));
  EXPECT_TRUE(m.contains(NodeId(5'001)));
  EXPECT_FALSE(m.contains(NodeId(100'005)));
  EXPECT_EQ(m.size(), before.size() - 4'899 + 1 - 1 + 3);
}

TEST(LabelMembersTest, EmptySetAndEquality) {
  LabelMembers a;
  LabelMembers b;
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.begin(), a.end());
  EXPECT_FALSE(a.erase(NodeId(1)));
  EXPECT_TRUE(a.snapshot().empty());
  a.insert(NodeId(3));
  a.insert(NodeId(70'000));
  b.insert(NodeId(70'000));
  EXPECT_FALSE(a == b);
  b.insert(NodeId(3));
  EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace tavrisk::graph
