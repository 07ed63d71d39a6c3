#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "random/chacha.h"
#include "random/draws.h"

namespace tavrisk::random {
namespace {

// Hands out scripted 32-bit words (then zeros) and counts them, to pin down
// rejection paths that a real stream almost never takes.
struct ScriptedWords {
  std::vector<std::uint32_t> words;
  std::size_t pos = 0;
  std::uint32_t next_u32() { return pos < words.size() ? words[pos++] : (++pos, 0u); }
  std::uint64_t next_u64() {
    const std::uint64_t low = next_u32();
    return (std::uint64_t{next_u32()} << 32) | low;
  }
};

ScriptedWords scripted_u64(std::initializer_list<std::uint64_t> values) {
  ScriptedWords g;
  for (std::uint64_t v : values) {
    g.words.push_back(static_cast<std::uint32_t>(v));
    g.words.push_back(static_cast<std::uint32_t>(v >> 32));
  }
  return g;
}

TEST(DrawsTest, WordsConsumedPerDraw) {
  ChaCha12 g = ChaCha12::from_seed(5);
  const struct {
    const char* draw;
    std::uint64_t words;
    double (*run)(ChaCha12&);
  } cases[] = {
      {"unit", 2, [](ChaCha12& r) { return unit_draw(r); }},
      {"open unit", 2, [](ChaCha12& r) { return open_unit_draw(r); }},
      {"range [0, 100)", 2, [](ChaCha12& r) { return range_draw(r, 0.0, 100.0); }},
      {"index below 10", 2, [](ChaCha12& r) { return double(index_draw(r, 10)); }},
      {"index below 1", 2, [](ChaCha12& r) { return double(index_draw(r, 1)); }},
      {"word range [1, 2]", 1, [](ChaCha12& r) { return double(word_range_draw(r, 1, 2)); }},
      {"word range, whole 32 bits", 1,
       [](ChaCha12& r) { return double(word_range_draw(r, std::numeric_limits<std::int32_t>::min(),
                                                       std::numeric_limits<std::int32_t>::max())); }},
      // Arguments without a result consume one draw and give the low end.
      {"range [1, 1)", 2, [](ChaCha12& r) { return range_draw(r, 1.0, 1.0); }},
      {"range of infinite width", 2, [](ChaCha12& r) { return range_draw(r, -1e308, 1e308); }},
      {"index below 0", 2, [](ChaCha12& r) { return double(index_draw(r, 0)); }},
      {"word range [2, 1]", 1, [](ChaCha12& r) { return double(word_range_draw(r, 2, 1)); }},
  };
  for (const auto& c : cases) {
    // Real streams practically never reject here, so each draw is one attempt.
    for (int i = 0; i < 1000; ++i) {
      const std::uint64_t before = g.words_consumed();
      c.run(g);
      ASSERT_EQ(g.words_consumed() - before, c.words) << c.draw;
    }
  }
  EXPECT_EQ(range_draw(g, 1.0, 1.0), 1.0);
  EXPECT_EQ(range_draw(g, -1e308, 1e308), -1e308);
  EXPECT_EQ(index_draw(g, 0), 0u);
  EXPECT_EQ(word_range_draw(g, 2, 1), 2);
}

TEST(DrawsTest, RejectedAttemptsDrawAgain) {
  // Range: the largest unit value times a width of one ulp above 1 rounds to hi.
  const double hi = std::nextafter(1.0, 2.0);
  auto range = scripted_u64({~0ULL, 0});
  EXPECT_EQ(range_draw(range, 1.0, hi), 1.0);
  EXPECT_EQ(range.pos, 4u);

  // Index below 3: 2^64 mod 3 = 1, so only the product of 0 is rejected.
  auto index = scripted_u64({0, ~0ULL});
  EXPECT_EQ(index_draw(index, 3), 2u);
  EXPECT_EQ(index.pos, 4u);

  // Word range of three values: 2^32 mod 3 = 1, word 0 is rejected.
  ScriptedWords word{{0, 0xFFFFFFFFu}};
  EXPECT_EQ(word_range_draw(word, 10, 12), 12);
  EXPECT_EQ(word.pos, 2u);
}

TEST(DrawsTest, ResultsStayInTheirRanges) {
  ChaCha12 g = ChaCha12::from_seed(2024);
  std::vector<int> index_hits(7, 0);
  int ones = 0, twos = 0;
  double range_max = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double v = range_draw(g, 0.0, 100.0);
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 100.0);
    range_max = std::max(range_max, v);
    ASSERT_EQ(index_draw(g, 1), 0u);
    const std::uint64_t k = index_draw(g, 7);
    ASSERT_LT(k, 7u);
    ++index_hits[k];
    const std::int32_t w = word_range_draw(g, 1, 2);
    ASSERT_TRUE(w == 1 || w == 2) << w;
    (w == 1 ? ones : twos)++;
    const std::int32_t neg = word_range_draw(g, -3, -1);
    ASSERT_TRUE(neg >= -3 && neg <= -1) << neg;
  }
  EXPECT_GT(range_max, 99.99);
  for (int hits : index_hits) EXPECT_NEAR(hits, 200000 / 7.0, 800);
  EXPECT_NEAR(ones, 100000, 1500);
  EXPECT_NEAR(twos, 100000, 1500);
}

TEST(DrawsTest, StandardNormalHasTheNormalDistribution) {
  ChaCha12 g = ChaCha12::from_seed(11);
  constexpr int kSamples = 400000;
  std::vector<double> z(kSamples);
  for (double& v : z) {
    v = standard_normal(g);
    ASSERT_TRUE(std::isfinite(v));
  }
  double sum = 0, sq = 0;
  int tail = 0;
  for (double v : z) {
    sum += v;
    sq += v * v;
    tail += std::fabs(v) > 3.6541528853610088;
  }
  EXPECT_NEAR(sum / kSamples, 0.0, 0.01);
  EXPECT_NEAR(sq / kSamples, 1.0, 0.01);
  // Beyond the base layer (two-sided mass 2.58e-4): the tail path is exercised.
  EXPECT_GT(tail, 50);
  EXPECT_LT(tail, 170);
  // Kolmogorov-Smirnov distance to the normal distribution function.
  std::sort(z.begin(), z.end());
  double d = 0;
  for (int i = 0; i < kSamples; ++i) {
    const double cdf = 0.5 * std::erfc(-z[i] / std::sqrt(2.0));
    d = std::max({d, std::fabs(cdf - double(i) / kSamples), std::fabs(cdf - double(i + 1) / kSamples)});
  }
  EXPECT_LT(d, 0.004);  // the 1% critical value at this size is 0.0026
}

TEST(DrawsTest, StandardNormalUsesOneDrawPerAcceptedRectangleHit) {
  // Layer 5 and a position near zero: inside the rectangle, one 64-bit draw.
  auto g = scripted_u64({(std::uint64_t{1} << 63) | 5});
  const double z = standard_normal(g);
  EXPECT_EQ(g.pos, 2u);
  EXPECT_NEAR(z, 0.0, 1e-12);
}

}  // namespace
}  // namespace tavrisk::random
