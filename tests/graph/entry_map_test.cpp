// The property map: lookups, insertion order, erasure and equality on both
// sides of the size where lookups stop scanning and use the position table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "graph/model/entry_map.h"

namespace tavrisk {
namespace {

using Map = EntryMap<int>;

// Keys across the length that still sits inside the key, with bytes above
// 0x7f and zero bytes: read back whole, copied and moved, ordered as strings.
TEST(MapKeyTest, KeysOfEveryLengthReadBackAndOrderAsStrings) {
  std::vector<std::string> texts;
  for (const std::size_t n : {0u, 1u, 7u, 14u, 15u, 16u, 17u, 40u}) {
    texts.emplace_back(n, 'a');
    if (n == 0) continue;
    std::string high(n, 'a');
    high.back() = '\xff';
    texts.push_back(high);
    high.front() = '\0';
    texts.push_back(high);
  }
  for (const std::string& a : texts) {
    const MapKey key(a);
    EXPECT_EQ(key.view(), a);
    EXPECT_EQ(key.size(), a.size());
    EXPECT_EQ(key.c_str()[a.size()], '\0') << "terminated";
    MapKey copy(key);
    EXPECT_EQ(copy, key);
    const MapKey moved(std::move(copy));
    EXPECT_EQ(moved.view(), a);
    EXPECT_TRUE(copy.empty()) << "a key moved from is empty";
    MapKey assigned(std::string(30, 'z'));
    assigned = key;
    EXPECT_EQ(assigned, a);
    assigned = MapKey(std::string(20, 'y'));
    EXPECT_EQ(assigned.view(), std::string(20, 'y'));
    MapKey other("b");
    other.swap(assigned);
    EXPECT_EQ(other.view(), std::string(20, 'y'));
    EXPECT_EQ(assigned, "b");
    for (const std::string& b : texts) {
      EXPECT_EQ(key <=> MapKey(b), a <=> b) << a.size() << " / " << b.size();
      EXPECT_EQ(key == b, a == b);
    }
  }
}

std::string key(int i) {
  // Short keys live inside the string, long ones on the heap; keys of one
  // length differ only in their last bytes, so a scan must compare bytes.
  return i % 3 == 0 ? "k" + std::to_string(i) : std::string(20, 'x') + std::to_string(i);
}

std::vector<std::string> keys_of(const Map& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k.str());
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
          const bool indexed = m.size() > Map::kScanLimit;
          const std::size_t erased = m.erase(k);
          EXPECT_EQ(erased, ref.erase(k));
          if (erased) {
            // A small map closes the gap; a large one moves its last entry there.
            auto at = std::find(order.begin(), order.end(), k);
            if (indexed) {
              *at = order.back();
              order.pop_back();
            } else {
              order.erase(at);
            }
          }
          break;
        }
        default: {
          const auto it = m.find(k);
          ASSERT_EQ(it != m.end(), ref.count(k) == 1);
          if (it != m.end()) {
            EXPECT_EQ(it->second, ref[k]);
          }
          EXPECT_EQ(m.contains(k), ref.count(k) == 1);
        }
      }
      ASSERT_EQ(m.size(), ref.size());
    }
    EXPECT_EQ(keys_of(m), order);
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
  for (const int n : {12, 30, 3000}) {
    Map m;
    for (int i = 0; i < n; ++i) m.emplace_new(key(i), i);
    for (auto it = m.begin(); it != m.end();) it = it->second % 2 == 0 ? m.erase(it) : it + 1;
    ASSERT_EQ(m.size(), static_cast<std::size_t>(n / 2));
    for (int i = 0; i < n; ++i) ASSERT_EQ(m.contains(key(i)), i % 2 == 1) << n << " " << i;
    std::vector<std::string> rest = keys_of(m);
    m.erase(m.begin(), m.begin() + 5);
    rest.erase(rest.begin(), rest.begin() + 5);
    EXPECT_EQ(keys_of(m), rest);
    for (const std::string& k : rest) EXPECT_TRUE(m.contains(k));
    // Every key erased one by one, from a map far past the scan limit.
    for (const std::string& k : rest) ASSERT_EQ(m.erase(k), 1u) << k;
    EXPECT_TRUE(m.empty());
  }
}

}  // namespace
}  // namespace tavrisk
