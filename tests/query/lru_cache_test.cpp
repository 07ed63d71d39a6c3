#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "query/lru_cache.h"

namespace tavrisk::query {
namespace {

TEST(LruCacheTest, EvictsTheLeastRecentlyUsed) {
  StringLruCache<int> cache(3);
  cache.put("a", 1);
  cache.put("b", 2);
  cache.put("c", 3);
  ASSERT_NE(cache.get(std::string_view("a")), nullptr);  // a becomes most recent
  cache.put("d", 4);                                     // evicts b
  EXPECT_TRUE(cache.contains(std::string_view("a")));
  EXPECT_FALSE(cache.contains(std::string_view("b")));
  EXPECT_TRUE(cache.contains(std::string_view("c")));
  EXPECT_TRUE(cache.contains(std::string_view("d")));
  EXPECT_EQ(cache.size(), 3u);
}

TEST(LruCacheTest, ReplacingAKeyRefreshesItAndEvictsNothing) {
  StringLruCache<int> cache(2);
  cache.put("a", 1);
  cache.put("b", 2);
  cache.put("a", 10);  // replaced, most recent
  EXPECT_EQ(cache.size(), 2u);
  cache.put("c", 3);   // evicts b
  ASSERT_NE(cache.get(std::string_view("a")), nullptr);
  EXPECT_EQ(*cache.get(std::string_view("a")), 10);
  EXPECT_EQ(cache.get(std::string_view("b")), nullptr);
}

TEST(LruCacheTest, ContainsDoesNotRefresh) {
  StringLruCache<int> cache(2);
  cache.put("a", 1);
  cache.put("b", 2);
  EXPECT_TRUE(cache.contains(std::string_view("a")));
  cache.put("c", 3);  // a is still the least recent
  EXPECT_FALSE(cache.contains(std::string_view("a")));
}

TEST(LruCacheTest, CapacityZeroBehavesAsOne) {
  StringLruCache<int> cache(0);
  EXPECT_EQ(cache.capacity(), 1u);
  cache.put("a", 1);
  cache.put("b", 2);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get(std::string_view("a")), nullptr);
  ASSERT_NE(cache.get(std::string_view("b")), nullptr);
}

TEST(LruCacheTest, KeysAreExactTexts) {
  StringLruCache<int> cache(4);
  cache.put("RETURN 'a  b'", 1);
  EXPECT_EQ(cache.get(std::string_view("RETURN 'a b'")), nullptr);
  EXPECT_EQ(cache.get(std::string_view(" RETURN 'a  b'")), nullptr);
}

TEST(LruCacheTest, FullCacheOfManyEntries) {
  StringLruCache<int> cache(1024);
  for (int i = 0; i < 1024; ++i) cache.put(std::to_string(i), i);
  cache.get(std::string_view("0"));
  cache.put("new", -1);  // evicts "1", the least recently used
  EXPECT_TRUE(cache.contains(std::string_view("0")));
  EXPECT_FALSE(cache.contains(std::string_view("1")));
  EXPECT_EQ(cache.size(), 1024u);
}

TEST(LruCacheTest, ByteBudget) {
  StringLruCache<int> cache(100, 100);
  cache.put("a", 1, 30);  // charged 31 with its key
  cache.put("b", 2, 30);
  cache.put("c", 3, 30);
  EXPECT_EQ(cache.bytes(), 93u);
  // 31 more would pass the budget: the least recently used leaves.
  auto dropped = cache.put("d", 4, 30);
  EXPECT_EQ(dropped, std::vector<int>{1});
  EXPECT_FALSE(cache.contains("a"));
  EXPECT_EQ(cache.bytes(), 93u);
  // Replacing an entry recharges it; the old value is handed back.
  dropped = cache.put("d", 40, 5);
  EXPECT_EQ(dropped, std::vector<int>{4});
  EXPECT_EQ(cache.bytes(), 68u);
  // An entry beyond the whole budget is not taken, and evicts nothing.
  dropped = cache.put("huge", 5, 100);
  EXPECT_TRUE(dropped.empty());
  EXPECT_FALSE(cache.contains("huge"));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.bytes(), 68u);

  // Emptied all at once, the values are handed back to be freed elsewhere.
  std::vector<int> all = cache.take_all();
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<int>{2, 3, 40}));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_FALSE(cache.contains("b"));
  cache.put("b", 6, 30);
  EXPECT_EQ(cache.bytes(), 31u);
}

}  // namespace
}  // namespace tavrisk::query
