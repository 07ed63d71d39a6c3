// The property map: lookups, insertion order, erasure and equality on both
// sides of the size where lookups stop scanning and use the position table.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "graph/model/entry_map.h"

namespace tavrisk {
namespace {

using Map = EntryMap<int>;

std::string key(int i) {
  // Short keys live inside the string, long ones on the heap; keys of one
  // length differ only in their last bytes, so a scan must compare bytes.
  return i % 3 == 0 ? "k" + std::to_string(i) : std::string(20, 'x') + std::to_string(i);
}

std::vector<std::string> keys_of(const Map& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Every operation checked against std::map, with the order of insertion
// kept alongside, for sizes below and far past the scan limit.
TEST(EntryMap, AgreesWithAnOrderedMapUnderRandomOperations) {
  for (const int universe : {6, 40, 400}) {
    std::mt19937 rng(universe);
    Map m;
    std::map<std::string, int> ref;
    std::vector<std::string> order;
    for (int step = 0; step < 4000; ++step) {
      const std::string k = key(static_cast<int>(rng() % universe));
      switch (rng() % 5) {
        case 0:
        case 1: {
          const auto [it, added] = m.try_emplace(k, step);
          EXPECT_EQ(added, !ref.count(k));
          if (added) {
            ref[k] = step;
            order.push_back(k);
          }
          EXPECT_EQ(it->first, k);
          EXPECT_EQ(it->second, ref[k]);
          break;
        }
        case 2: {
          const bool fresh = !ref.count(k);
          m.insert_or_assign(k, -step);
          ref[k] = -step;
          if (fresh) order.push_back(k);
          break;
        }
        case 3: {
          const std::size_t erased = m.erase(k);
          EXPECT_EQ(erased, ref.erase(k));
          if (erased) std::erase(order, k);
          break;
        }
        default: {
          const auto it = m.find(k);
          ASSERT_EQ(it != m.end(), ref.count(k) == 1);
          if (it != m.end()) EXPECT_EQ(it->second, ref[k]);
          EXPECT_EQ(m.contains(k), ref.count(k) == 1);
        }
      }
      ASSERT_EQ(m.size(), ref.size());
    }
    EXPECT_EQ(keys_of(m), order) << "insertion order, erasures closing the gaps";
    for (const auto& [k, v] : ref) EXPECT_EQ(m.at(k), v);
    EXPECT_FALSE(m.contains("absent"));
    EXPECT_THROW(m.at("absent"), std::out_of_range);
  }
}

TEST(EntryMap, CopiesAreIndependentAndEqualityIgnoresOrder) {
  for (const int n : {3, 16, 17, 100}) {
    Map a;
    for (int i = 0; i < n; ++i) a[key(i)] = i;
    Map b;
    for (int i = n; i-- > 0;) b.emplace(key(i), i);
    EXPECT_EQ(a, b) << n;
    Map copy = a;
    copy[key(0)] = -1;
    EXPECT_NE(copy, a);
    EXPECT_EQ(a.at(key(0)), 0);
    copy.erase(key(0));
    EXPECT_NE(copy, a) << "fewer keys";
    // A copied table finds every key of its own array, not the source's.
    for (int i = 1; i < n; ++i) EXPECT_EQ(copy.find(key(i))->second, i);
    Map moved = std::move(copy);
    for (int i = 1; i < n; ++i) EXPECT_TRUE(moved.contains(key(i)));
    moved.clear();
    EXPECT_TRUE(moved.empty());
    moved["again"] = 1;
    EXPECT_EQ(moved.size(), 1u);
  }
}

TEST(EntryMap, ErasingThroughIteratorsKeepsTheRest) {
  Map m;
  for (int i = 0; i < 30; ++i) m.emplace_new(key(i), i);
  for (auto it = m.begin(); it != m.end();) it = it->second % 2 == 0 ? m.erase(it) : it + 1;
  ASSERT_EQ(m.size(), 15u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(m.contains(key(i)), i % 2 == 1) << i;
  m.erase(m.begin(), m.begin() + 10);
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{key(21), key(23), key(25), key(27), key(29)}));
  for (int i : {21, 23, 25, 27, 29}) EXPECT_EQ(m.at(key(i)), i);
}

}  // namespace
}  // namespace tavrisk
