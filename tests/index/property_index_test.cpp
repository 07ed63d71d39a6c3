/*
 * Checks an ordered map from property values to sets of node ids against small tables worked out
 * by hand and against simpler ways of reaching the same state. Ids are added and removed by value,
 * and the tests then read them back through exact lookup, ranges, counts and a walk over the
 * entries. Two tests drive long random sequences from fixed seeds: one compares bulk filling with
 * single inserts, the other compares the integer shortcut with the ordinary lookup after every
 * step. Cases that compare ranges directly rely on one id per key, so that key order alone fixes
 * the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "index/property_index.h"

namespace tavrisk::index {
namespace {

using PV = PropertyValue;

std::vector<NodeId> ids(std::initializer_list<std::uint64_t> xs) {
  std::vector<NodeId> out;
  for (auto x : xs) out.emplace_back(x);
  return out;
}

// Takes its argument by value, so the caller's vector keeps its order. It serves checks where
// several ids share one key and their order within that key is not part of the rule.
std::vector<NodeId> sorted(std::vector<NodeId> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(IdSetTest, GrowsAndShrinksAroundOneInlineId) {
  IdSet set(NodeId(1));
  // Inserting an id already held changes nothing, so the size stays 1 until ids 2 and 3 arrive.
  set.insert(NodeId(1));
  EXPECT_EQ(set.size(), 1u);
  set.insert(NodeId(2));
  set.insert(NodeId(3));
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains(NodeId(2)));
  // The return value is true only when the erase leaves the set empty. Erasing the absent 9 gives
  // false, and so do erasing 2 and then 1, because 3 is still there.
  EXPECT_FALSE(set.erase_is_last(NodeId(9)));
  EXPECT_FALSE(set.erase_is_last(NodeId(2)));
  EXPECT_FALSE(set.erase_is_last(NodeId(1)));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.first(), NodeId(3));
  // Copied while one id is left, so that emptying the original afterwards shows the copy has its
  // own contents.
  IdSet copy = set;
  // A set of one id must still compare the id before it reports itself empty: 1 is absent here,
  // and only 3 empties it.
  EXPECT_FALSE(set.erase_is_last(NodeId(1)));
  EXPECT_TRUE(set.erase_is_last(NodeId(3)));
  EXPECT_TRUE(copy.contains(NodeId(3)));
}

// Integer 5 on node 1, Integer 10 on node 2, Float 10.0 on node 3, Integer 20
// on node 4.
class RangeTest : public ::testing::Test {
 protected:
  // Node numbers rise with key order, Integer 10 coming before Float 10.0, so an expected id list
  // in the tests also shows which keys were visited.
  void SetUp() override {
    index.insert(PV::integer(5), NodeId(1));
    index.insert(PV::integer(10), NodeId(2));
    index.insert(PV::floating(10.0), NodeId(3));
    index.insert(PV::integer(20), NodeId(4));
  }
  PropertyIndex index;
};

TEST_F(RangeTest, BoundsTable) {
  struct Case {
    const char* name;
    Bound start;
    Bound end;
    std::vector<NodeId> expected;  // in key order
  };
  // Integer 10 and Float 10.0 are neighbouring keys, not equal ones. Excluding Integer 10 as a
  // start therefore still yields node 3, and including it as an end stops before node 3. Bounds
  // need not be keys themselves: 6 to 15.5 gives nodes 2 and 3.
  const Case cases[] = {
      {"excluded 10 to unbounded", Bound::excluded(PV::integer(10)), Bound::unbounded(), ids({3, 4})},
      {"unbounded to included 10", Bound::unbounded(), Bound::included(PV::integer(10)), ids({1, 2})},
      {"everything", Bound::unbounded(), Bound::unbounded(), ids({1, 2, 3, 4})},
      {"one key included both ends", Bound::included(PV::integer(10)), Bound::included(PV::integer(10)),
       ids({2})},
      {"float key between", Bound::included(PV::floating(10.0)), Bound::excluded(PV::integer(20)), ids({3})},
      {"below all keys", Bound::unbounded(), Bound::excluded(PV::integer(5)), {}},
      {"above all keys", Bound::excluded(PV::integer(20)), Bound::unbounded(), {}},
      {"absent bounds inside", Bound::included(PV::integer(6)), Bound::included(PV::floating(15.5)), ids({2, 3})},
      // Bounds that admit nothing must give nothing, not walk on to the end.
      {"start after end", Bound::included(PV::integer(20)), Bound::included(PV::integer(5)), {}},
      {"start after end, excluded", Bound::excluded(PV::integer(10)), Bound::excluded(PV::integer(6)), {}},
      {"same value excluded both ends", Bound::excluded(PV::integer(10)), Bound::excluded(PV::integer(10)), {}},
      {"included then excluded same", Bound::included(PV::integer(10)), Bound::excluded(PV::integer(10)), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index.range(c.start, c.end), c.expected) << c.name;
  }
}

TEST_F(RangeTest, IdsOfOneKeyAllComeBack) {
  index.insert(PV::integer(10), NodeId(7));
  index.insert(PV::integer(10), NodeId(8));
  // The fixture already holds node 2 under Integer 10, so one key now carries 2, 7 and 8. Float
  // 10.0 with node 3 must stay out.
  auto got = index.range(Bound::included(PV::integer(10)), Bound::included(PV::integer(10)));
  EXPECT_EQ(sorted(got), ids({2, 7, 8}));
  EXPECT_EQ(index.count(PV::integer(10)), 3u);
}

TEST(PropertyIndexTest, InsertIsIdempotentAndRemoveDropsEmptyKey) {
  PropertyIndex index;
  index.insert(PV::string("x"), NodeId(1));
  index.insert(PV::string("x"), NodeId(1));
  EXPECT_EQ(index.count(PV::string("x")), 1u);
  EXPECT_EQ(index.key_count(), 1u);
  index.remove(PV::string("x"), NodeId(2));  // absent id: no change
  index.remove(PV::string("y"), NodeId(1));  // absent key: no change
  EXPECT_EQ(index.count(PV::string("x")), 1u);
  index.remove(PV::string("x"), NodeId(1));
  // Removing the last id removes the key as well, so the lookup gives null and not an empty set.
  EXPECT_EQ(index.find(PV::string("x")), nullptr);
  EXPECT_TRUE(index.empty());
}

TEST(PropertyIndexTest, IntegerAndFloatAreDistinctKeysIntegerFirst) {
  PropertyIndex index;
  // The float goes in first, so the expected order 1, 2 can only come from the key order and not
  // from the order of insertion.
  index.insert(PV::floating(1.0), NodeId(2));
  index.insert(PV::integer(1), NodeId(1));
  EXPECT_EQ(index.key_count(), 2u);
  EXPECT_EQ(index.count(PV::integer(1)), 1u);
  EXPECT_EQ(index.count(PV::floating(1.0)), 1u);
  EXPECT_EQ(index.range(Bound::unbounded(), Bound::unbounded()), ids({1, 2}));
}

TEST(PropertyIndexTest, KeysOfEveryKindKeepTheKeyOrder) {
  PropertyIndex index;
  std::vector<PV> values = {PV::string("b"), PV::integer(-3), PV::boolean(true), PV::null(),
                            PV::floating(2.5), PV::string("a"), PV::datetime(7), PV::boolean(false)};
  for (std::size_t i = 0; i < values.size(); ++i) index.insert(values[i], NodeId(i + 1));
  std::vector<PV> keys;
  for (const auto& [k, set] : index.entries()) keys.push_back(k);
  // Eight values must give eight keys. Without this check, two values merged into one key would
  // still pass the sortedness test below.
  ASSERT_EQ(keys.size(), values.size());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(),
                             [](const PV& a, const PV& b) { return PV::cmp(a, b) < 0; }));
}

// Filling in one sorted pass ends with what inserting one by one gives, into
// an empty index and into one that already holds keys on both sides.
TEST(PropertyIndexTest, InsertAllMatchesInsertingOneByOne) {
  std::mt19937 rng(9);
  std::vector<std::pair<PV, NodeId>> pairs;
  // Each number is one of 500 values from -250 to 249 and null is a single key, so 3000 pairs fall
  // on at most 1501 keys and many keys receive several ids.
  for (std::uint64_t i = 1; i <= 3000; ++i) {
    const int kind = static_cast<int>(rng() % 4);
    const std::int64_t v = static_cast<std::int64_t>(rng() % 500) - 250;
    PV value = kind == 0   ? PV::integer(v)
               : kind == 1 ? PV::floating(static_cast<double>(v))
               : kind == 2 ? PV::string("s" + std::to_string(v))
                           : PV::null();
    pairs.emplace_back(std::move(value), NodeId(i));
  }
  for (const bool prefilled : {false, true}) {
    PropertyIndex one_by_one;
    PropertyIndex all_at_once;
    if (prefilled) {
      for (PropertyIndex* ix : {&one_by_one, &all_at_once}) {
        // These keys surround the batch: -1000 is below every drawn integer, "zzz" is above every
        // "s" string, and 0 lies inside the drawn range, where it may meet a key of the batch.
        ix->insert(PV::integer(0), NodeId(9000));
        ix->insert(PV::string("zzz"), NodeId(9001));
        ix->insert(PV::integer(-1000), NodeId(9002));
      }
    }
    for (const auto& [value, id] : pairs) one_by_one.insert(value, id);
    all_at_once.insert_all(pairs);
    // This must hold before the walk below, which advances a second iterator in step and would
    // otherwise run past the end.
    ASSERT_EQ(all_at_once.key_count(), one_by_one.key_count()) << prefilled;
    auto a = all_at_once.entries().begin();
    for (const auto& [key, set] : one_by_one.entries()) {
      ASSERT_TRUE(PV::cmp(a->first, key) == 0) << prefilled;
      ASSERT_EQ(a->second.size(), set.size()) << prefilled;
      // With equal sizes already established, finding each id of one set in the other shows that
      // the two sets are equal.
      set.for_each([&](NodeId id) { EXPECT_TRUE(a->second.contains(id)); });
      ++a;
    }
  }
}

// The hashed integer lookup agrees with the ordered keys through random
// inserts (one by one and in bulk) and removals of integers and floats: when
// it answers, the answer is the one node under the integer's key and no float
// key is held; it declines only for a float key or several nodes.
TEST(PropertyIndexTest, HashedIntegerLookupAgreesWithTheKeys) {
  std::mt19937 rng(11);
  PropertyIndex ix;
  // Supplies pairs to remove and is not an exact model of the index: a pair inserted twice is
  // listed twice, so its second removal may find nothing.
  std::vector<std::pair<PV, NodeId>> held;
  auto check = [&](int step) {
    std::size_t floats = 0;
    for (const auto& [key, set] : ix.entries()) floats += key.is(PV::Kind::Float) ? 1 : 0;
    // Covers each integer the steps can draw, including those with no key at the moment. For these
    // the lookup answers with an empty optional, provided no float key is held.
    for (std::int64_t v = -12; v <= 12; ++v) {
      std::optional<NodeId> id;
      const IdSet* set = ix.find(PV::integer(v));
      const bool answered = ix.find_integer(v, id);
      ASSERT_EQ(answered, floats == 0 && (!set || set->size() == 1)) << step << " " << v;
      if (!answered) continue;
      ASSERT_EQ(id.has_value(), set != nullptr) << step << " " << v;
      if (set) {
        ASSERT_EQ(*id, set->first()) << step << " " << v;
      }
    }
  };
  for (int step = 0; step < 3000; ++step) {
    // Values 0 to 4 insert one pair, 5 to 8 remove one and 9 inserts five in bulk. The small
    // ranges of values and ids make shared keys and repeated pairs frequent.
    const std::uint32_t what = rng() % 10;
    const std::int64_t v = static_cast<std::int64_t>(rng() % 25) - 12;
    PV value = rng() % 8 == 0 ? PV::floating(static_cast<double>(v) + 0.5) : PV::integer(v);
    // An empty list forces an insert, since the removal branch takes a remainder by the list's
    // size.
    if (what < 5 || held.empty()) {
      const NodeId id(rng() % 40 + 1);
      ix.insert(value, id);
      held.emplace_back(std::move(value), id);
    } else if (what < 9) {
      const std::size_t at = rng() % held.size();
      ix.remove(held[at].first, held[at].second);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      std::vector<std::pair<PV, NodeId>> batch;
      for (int i = 0; i < 5; ++i) {
        batch.emplace_back(PV::integer(static_cast<std::int64_t>(rng() % 25) - 12), NodeId(rng() % 40 + 1));
      }
      // The batch is copied into the list first, because the next line moves it away.
      held.insert(held.end(), batch.begin(), batch.end());
      ix.insert_all(std::move(batch));
    }
    check(step);
  }
}

}  // namespace
}  // namespace tavrisk::index
