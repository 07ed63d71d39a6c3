// The per-node tables' array: elements that own memory survive growth by
// realloc, shrinking and clearing free exactly what they own (the sanitizer
// build reports a leak or a double free).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrisk
