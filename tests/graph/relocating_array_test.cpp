// The per-node tables' array: elements that own memory survive growth by
// realloc, shrinking and clearing free exactly what they own (the sanitizer
// build reports a leak or a double free).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/relocating_array.h"

namespace tavrisk {
namespace {

TEST(RelocatingArray, OwningElementsSurviveGrowthAndShrinking) {
  RelocatingArray<std::unique_ptr<int>> a;
  std::vector<int> expected;
  // Sizes that cross many reallocations, then shrink and grow again.
  for (const std::size_t n : {1u, 3u, 17u, 1000u, 70000u, 12u, 0u, 5000u}) {
    const std::size_t before = a.size();
    a.resize(n);
    for (std::size_t i = before; i < n; ++i) {
      EXPECT_EQ(a[i], nullptr) << "new elements start empty";
      a[i] = std::make_unique<int>(static_cast<int>(i * 7 + n));
    }
    expected.resize(n);
    for (std::size_t i = before; i < n; ++i) expected[i] = static_cast<int>(i * 7 + n);
    ASSERT_EQ(a.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(*a[i], expected[i]) << "n " << n << " i " << i;
  }
  RelocatingArray<std::unique_ptr<int>> moved = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(*moved[4999], expected[4999]);
  moved.clear();
  EXPECT_TRUE(moved.empty());
  RelocatingArray<std::uint8_t> flags;
  flags.resize(10, 3);
  flags.resize(20);
  EXPECT_EQ(flags[9], 3);
  EXPECT_EQ(flags[19], 0);
}

// Arrays large enough to have their pages asked for ahead of their end, grown
// one element at a time, by batches, after shrinking and after a move: every
// element keeps its value and new ones start empty.
TEST(RelocatingArray, LargeArraysGrownEveryWayKeepTheirElements) {
  RelocatingArray<std::uint64_t> one;
  for (std::uint64_t i = 0; i < 300'000; ++i) one.push_back(i * 7);
  RelocatingArray<std::uint64_t> batches;
  for (std::size_t n = 10'000; n <= 300'000; n += 10'000) {
    const std::size_t from = batches.size();
    batches.resize(n);
    for (std::size_t i = from; i < n; ++i) {
      ASSERT_EQ(batches[i], 0u);
      batches[i] = i * 7;
    }
  }
  batches.resize(1'000);
  batches.resize(400'000);
  RelocatingArray<std::uint64_t> moved = std::move(batches);
  moved.resize(500'000, 3);
  for (std::size_t i = 0; i < 300'000; ++i) ASSERT_EQ(one[i], i * 7);
  for (std::size_t i = 0; i < 1'000; ++i) ASSERT_EQ(moved[i], i * 7);
  for (std::size_t i = 1'000; i < 400'000; ++i) ASSERT_EQ(moved[i], 0u);
  for (std::size_t i = 400'000; i < 500'000; ++i) ASSERT_EQ(moved[i], 3u);
}

}  // namespace
}  // namespace tavrisk
