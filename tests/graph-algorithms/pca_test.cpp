/*
 * Drives principal component analysis through its covariance, randomized and automatic solvers on
 * data whose answer is known beforehand, then tests the power iteration and the Gram-Schmidt step
 * directly on small matrices. Failures come back as an error value, so tests assert that a result
 * is present before reading its fields. Covariance results also serve as the yardstick for the
 * automatic choice: equal components and iteration counts show which solver ran. The entropy test
 * swaps a source shared between threads and has to put it back for the tests after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "random/chacha.h"
#include "tavrisk-graph-algorithms/src/pca/pca.h"
#include "tavrisk-graph-algorithms/src/pca/pca_math.h"

namespace tavrisk::algorithms {
namespace {

using Rows = std::vector<std::vector<double>>;

PcaConfig config_of(PcaSolver solver, std::size_t n_components, bool center = true, bool scale = false) {
  PcaConfig c;
  c.solver = solver;
  c.n_components = n_components;
  c.center = center;
  c.scale = scale;
  return c;
}

// The initial 0.0 makes the sum a double; b must be at least as long as a.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

// The normalised start vector of the power iteration over d entries.
std::vector<double> start_vector(std::size_t d) {
  std::vector<double> v(d);
  double sq = 0.0;
  // The squares add up to 1 + 2 + ... + d, so for d = 3 the entries become the roots of 1/6, 2/6
  // and 3/6.
  for (std::size_t i = 0; i < d; ++i) {
    v[i] = std::sqrt(static_cast<double>(i + 1));
    sq += v[i] * v[i];
  }
  for (double& x : v) x /= std::sqrt(sq);
  return v;
}

// Rows along known orthogonal axes with distinct spreads, plus small noise:
// the principal axes are e0 (spread 10), e1 (spread 3), e2 (spread 1).
Rows axis_data(std::size_t n, std::size_t d, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Rows rows(n, std::vector<double>(d, 0.0));
  const double spread[3] = {10.0, 3.0, 1.0};
  for (auto& row : rows) {
    // The shift of 5 makes the result depend on centring; columns past the third get a spread of
    // only 0.01.
    for (std::size_t j = 0; j < d; ++j) row[j] = 5.0 + (j < 3 ? spread[j] : 0.01) * normal(gen);
  }
  return rows;
}

TEST(PcaTest, RefusesBadInputWithItsText) {
  const PcaConfig c = config_of(PcaSolver::covariance(), 2);
  // The first row sets the expected width, so putting the short row first swaps the two numbers in
  // the message.
  struct Case {
    Rows rows;
    std::string text;
  } cases[] = {
      {{}, "PCA requires at least one data point"},
      {{{}}, "PCA requires at least one feature"},
      {{{1.0, 2.0}, {3.0}}, "All rows must have the same number of features (expected 2, got 1)"},
      {{{1.0}, {3.0, 4.0}}, "All rows must have the same number of features (expected 1, got 2)"},
  };
  for (const Case& k : cases) {
    auto r = pca(k.rows, c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), k.text);
  }
  EXPECT_FALSE(pca(std::span<const double>{}, 0, 3, c).has_value());
  EXPECT_FALSE(pca(std::vector<double>{1, 2, 3}, 1, 0, c).has_value());
  // Three values can't fill 2 rows of 2 columns.
  EXPECT_FALSE(pca(std::vector<double>{1, 2, 3}, 2, 2, c).has_value());
}

TEST(PcaTest, RecoversKnownAxesByBothMethods) {
  for (PcaSolver solver : {PcaSolver::covariance(), PcaSolver::randomized(10, 4)}) {
    const Rows rows = axis_data(2000, 8, 7);
    auto r = pca(rows, config_of(solver, 3));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->components.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      std::vector<double> axis(8, 0.0);
      axis[i] = 1.0;
      // An eigenvector is fixed only up to its sign, hence the absolute value.
      EXPECT_NEAR(std::fabs(dot(r->components[i], axis)), 1.0, 1e-3) << i;
      EXPECT_NEAR(dot(r->components[i], r->components[i]), 1.0, 1e-9);
    }
    // Expected variances are the squared spreads. A sample variance over 2000 normal draws strays
    // by about sqrt(2/2000), or 3 percent, so bounds of 8 to 10 percent leave room for it.
    EXPECT_NEAR(r->explained_variance[0], 100.0, 8.0);
    EXPECT_NEAR(r->explained_variance[1], 9.0, 0.8);
    EXPECT_NEAR(r->explained_variance[2], 1.0, 0.1);
    double ratio_sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_GT(r->explained_variance_ratio[i], 0.0);
      ratio_sum += r->explained_variance_ratio[i];
    }
    EXPECT_NEAR(ratio_sum, 1.0, 1e-3);  // the rest is the tiny noise of 5 columns
    for (double m : r->mean) EXPECT_NEAR(m, 5.0, 0.5);
    // Without scaling each column reports a deviation of 1, a divisor that changes nothing.
    EXPECT_EQ(r->std_dev, std::vector<double>(8, 1.0));
    EXPECT_EQ(r->n_samples, 2000u);
    EXPECT_EQ(r->n_features, 8u);
  }
}

TEST(PcaTest, TwoPointsGiveTheLineThroughThem) {
  // Exact numbers: centred rows (-1,-1) and (1,1); covariance [[2,2],[2,2]].
  auto r = pca(Rows{{0.0, 0.0}, {2.0, 2.0}}, config_of(PcaSolver::covariance(), 2));
  ASSERT_TRUE(r.has_value());
  // Centring leaves two rows only one direction, yet two components are kept: the bound is the row
  // count, not one less.
  ASSERT_EQ(r->components.size(), 2u);
  // The start vector and the matrix have only positive entries, so the iteration settles on the
  // positive one of the two unit vectors and the sign can be checked too.
  EXPECT_NEAR(r->components[0][0], std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(r->components[0][1], std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(r->explained_variance[0], 4.0, 1e-9);
  EXPECT_NEAR(r->explained_variance_ratio[0], 1.0, 1e-9);
  EXPECT_NEAR(r->explained_variance[1], 0.0, 1e-9);
  EXPECT_EQ(r->mean, (std::vector<double>{1.0, 1.0}));
}

TEST(PcaTest, ComponentCountIsBoundedByColumnsAndRows) {
  struct Case {
    // The count kept is the smallest of asked, d and n: 5 asked of 3 rows by 1 column leaves 1,
    // and 3 asked of 2 rows by 4 columns leaves 2.
    std::size_t n, d, asked, kept;
  } cases[] = {{3, 1, 5, 1}, {2, 4, 3, 2}, {10, 3, 2, 2}, {10, 3, 0, 0}};
  for (const Case& k : cases) {
    Rows rows(k.n, std::vector<double>(k.d));
    for (std::size_t i = 0; i < k.n; ++i) {
      for (std::size_t j = 0; j < k.d; ++j) rows[i][j] = static_cast<double>((i * 7 + j * 3) % 5) + 0.5 * j;
    }
    // With so few rows the automatic choice is the covariance solver, which gives the full count;
    // the randomized one may stop short where the data has no more directions.
    auto r = pca(rows, config_of(PcaSolver::automatic(), k.asked));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->components.size(), k.kept);
    EXPECT_EQ(r->explained_variance.size(), k.kept);
    EXPECT_EQ(r->explained_variance_ratio.size(), k.kept);
    EXPECT_EQ(r->mean.size(), k.d);
    EXPECT_EQ(r->std_dev.size(), k.d);
    if (k.kept == 0) {
      EXPECT_EQ(r->n_iterations, 0u);
    }
  }
}

TEST(PcaTest, DataWithoutVarianceGivesTheStartVectorAndZeros) {
  // One row, and several equal rows: the covariance matrix is zero.
  for (std::size_t n : {1u, 4u}) {
    Rows rows(n, std::vector<double>{2.0, -1.0, 7.0});
    auto r = pca(rows, config_of(PcaSolver::covariance(), 3));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->components.size(), std::min<std::size_t>(3, n));
    const std::vector<double> start = start_vector(3);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(r->components[0][j], start[j]);
    // Later components are zero vectors here, so code that reads them can't assume unit length.
    for (std::size_t i = 1; i < r->components.size(); ++i) {
      for (double x : r->components[i]) EXPECT_NEAR(x, 0.0, 1e-12);
    }
    for (double v : r->explained_variance) EXPECT_EQ(v, 0.0);
    // The total variance is 0 as well; a plain division would give NaN in place of 0.
    for (double v : r->explained_variance_ratio) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(r->n_iterations, 1u);
  }
}

TEST(PcaTest, ScalingDividesBySampleDeviation) {
  const Rows rows{{1.0, 4.0, 3.0}, {3.0, 4.0, -1.0}, {5.0, 4.0, 1.0}};
  // Centred: column 0 has squares 4+0+4 over 2 = 4 (sd 2); column 1 is constant.
  auto centred = pca(rows, config_of(PcaSolver::covariance(), 1, true, true));
  ASSERT_TRUE(centred.has_value());
  EXPECT_DOUBLE_EQ(centred->std_dev[0], 2.0);
  EXPECT_DOUBLE_EQ(centred->std_dev[1], 0.0);
  EXPECT_DOUBLE_EQ(centred->std_dev[2], 2.0);
  EXPECT_EQ(centred->mean, (std::vector<double>{3.0, 4.0, 1.0}));
  // Around zero: column 0 squares 1+9+25 = 35 over 2.
  auto raw = pca(rows, config_of(PcaSolver::covariance(), 1, false, true));
  ASSERT_TRUE(raw.has_value());
  EXPECT_DOUBLE_EQ(raw->std_dev[0], std::sqrt(17.5));
  // Around zero the constant column has squares 16 + 16 + 16 = 48 over 2.
  EXPECT_DOUBLE_EQ(raw->std_dev[1], std::sqrt(24.0));
  // Without centring the reported mean is zero, so subtracting it from new data stays correct in
  // both modes.
  EXPECT_EQ(raw->mean, (std::vector<double>(3, 0.0)));
}

TEST(PcaTest, AutoChoosesTheCheaperMethod) {
  // The two methods report different iteration counts: the randomized one
  // always reports its 4 sketch iterations. Few columns make the covariance
  // matrix cheap whatever the rows; many columns and few components make the
  // thin sketch cheaper, but only beyond 500 rows.
  struct Case {
    // With 400 columns and k = 2, 1000 rows go to the randomized solver and 500 do not; at 2000
    // rows, k = 200 or k = 0 also keeps the covariance solver.
    std::size_t n, d, k;
    bool randomized;
  } cases[] = {{500, 100, 2, false}, {501, 100, 2, false}, {501, 3, 2, false}, {20000, 16, 2, false},
               {2000, 400, 2, true},  {2000, 400, 0, false}, {2000, 400, 200, false}, {1000, 400, 2, true},
               {500, 400, 2, false}};
  for (const Case& c : cases) {
    Rows rows = axis_data(c.n, c.d, 11);
    auto r = pca(rows, config_of(PcaSolver::automatic(), c.k));
    ASSERT_TRUE(r.has_value());
    auto cov = pca(rows, config_of(PcaSolver::covariance(), c.k));
    ASSERT_TRUE(cov.has_value());
    if (c.randomized) {
      EXPECT_EQ(r->n_iterations, 4u) << c.n << "x" << c.d;
      // The covariance solver could also happen to take 4 iterations, so differing components are
      // needed to tell the two apart.
      EXPECT_NE(r->components, cov->components);
    } else {
      // Exact equality is meant: the same solver on the same rows must repeat every bit.
      EXPECT_EQ(r->components, cov->components) << c.n << "x" << c.d;
      EXPECT_EQ(r->n_iterations, cov->n_iterations);
    }
  }
}

TEST(PcaTest, RandomizedStopsWhereTheSketchedSpectrumEnds) {
  // Constant data: nothing is left after centring, so no component at all.
  const Rows flat(600, std::vector<double>{1.0, 2.0, 3.0, 4.0});
  auto none = pca(flat, config_of(PcaSolver::randomized(3, 2), 2));
  ASSERT_TRUE(none.has_value());
  // The covariance solver answers such data with its start vector and zeros instead, so the number
  // of components depends on the solver.
  EXPECT_TRUE(none->components.empty());
  EXPECT_TRUE(none->explained_variance.empty());
  EXPECT_EQ(none->n_iterations, 2u);
  // Rank one data: the first component explains everything.
  Rows rows(600, std::vector<double>(6));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < 6; ++j) rows[i][j] = static_cast<double>(i % 17) * static_cast<double>(j + 1);
  }
  auto r = pca(rows, config_of(PcaSolver::randomized(3, 2), 4));
  ASSERT_TRUE(r.has_value());
  // Four are asked for; rounding noise may leave more than the one real direction, so only a lower
  // bound is checked.
  ASSERT_GE(r->components.size(), 1u);
  EXPECT_NEAR(r->explained_variance_ratio[0], 1.0, 1e-9);
}

TEST(PcaTest, FlatBufferMatchesRows) {
  const Rows rows = axis_data(40, 4, 3);
  std::vector<double> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  auto a = pca(rows, config_of(PcaSolver::covariance(), 2));
  auto b = pca(flat, 40, 4, config_of(PcaSolver::covariance(), 2));
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Both forms hold the same values in row order, so the results must agree exactly, not just
  // closely.
  EXPECT_EQ(a->components, b->components);
  EXPECT_EQ(a->explained_variance, b->explained_variance);
  EXPECT_EQ(a->mean, b->mean);
}

TEST(PcaTest, NonFiniteInputPropagatesWithoutFailing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One NaN spoils the mean of its column, yet the call succeeds: callers that need finite numbers
  // must check for themselves.
  auto r = pca(Rows{{1.0, nan}, {2.0, 3.0}, {4.0, 1.0}}, config_of(PcaSolver::covariance(), 2, true, true));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(std::isnan(r->mean[1]));
  EXPECT_EQ(r->n_iterations, 100u);  // a NaN change never converges
}

TEST(PcaTest, RandomizedReportsMissingEntropy) {
  // The randomized method keys a generator on the thread's first use; a new
  // thread with no entropy to be had gets an error, not a crash.
  random::EntropySource failing = [](std::span<std::uint8_t>) -> std::expected<void, random::RandomError> {
    return std::unexpected(random::RandomError::entropy_unavailable("no entropy here"));
  };
  const random::EntropySource previous = random::exchange_entropy_source(failing);
  std::expected<PcaResult, PcaError> sketched;
  std::expected<PcaResult, PcaError> covariance;
  // On the test's own thread an earlier test may already have keyed the generator, and the failing
  // source would never be asked. The join also ends all writes to the two results before they are
  // read.
  std::thread([&] {
    const Rows rows = axis_data(50, 4, 1);
    sketched = pca(rows, config_of(PcaSolver::randomized(2, 1), 2));
    covariance = pca(rows, config_of(PcaSolver::covariance(), 2));  // draws nothing
  }).join();
  // Restored before the assertions, because a failing ASSERT leaves the test at once and would
  // keep the failing source in place for later tests.
  random::exchange_entropy_source(previous);
  ASSERT_FALSE(sketched.has_value());
  EXPECT_EQ(sketched.error().to_string(), "Cannot obtain operating-system entropy: no entropy here");
  EXPECT_TRUE(covariance.has_value());
}

TEST(PowerIterationTest, FindsTheDominantEigenvector) {
  PcaMatrix a(2, 2);
  a << 2.0, 0.0, 0.0, 1.0;
  auto r = power_iteration(a, 1000, 1e-12);
  EXPECT_NEAR(std::fabs(r.vector[0]), 1.0, 1e-9);
  EXPECT_NEAR(r.eigenvalue, 2.0, 1e-9);
  EXPECT_GT(r.iterations, 1u);
  // The eigenvalues 2 and 1 halve the error at each step, so a tolerance of 1e-12 takes some 40
  // steps.
  EXPECT_LT(r.iterations, 1000u);

  auto zero_limit = power_iteration(a, 0, 1e-12);
  EXPECT_EQ(zero_limit.iterations, 0u);
  // No step is taken, so the start vector comes back: its squares are 1/3 and 2/3.
  EXPECT_DOUBLE_EQ(zero_limit.vector[1], std::sqrt(2.0 / 3.0));

  // The vector still changes after three steps, so with a tolerance of 0 only the limit ends the
  // loop.
  auto capped = power_iteration(a, 3, 0.0);
  EXPECT_EQ(capped.iterations, 3u);
}

TEST(PowerIterationTest, SignFlipCountsAsConverged) {
  // A negative dominant eigenvalue flips the vector every step.
  PcaMatrix a(2, 2);
  a << -3.0, 0.0, 0.0, 0.5;
  // Comparing successive vectors without regard to sign is what ends this early; their plain
  // difference stays near 2 and would use up all 500 steps.
  auto r = power_iteration(a, 500, 1e-10);
  EXPECT_LT(r.iterations, 500u);
  // The length of the product would give 3, so the eigenvalue has to carry its sign.
  EXPECT_NEAR(r.eigenvalue, -3.0, 1e-9);
}

TEST(GramSchmidtTest, OrthonormalisesAndLeavesNullColumns) {
  PcaMatrix m(3, 3);
  m << 1.0, 2.0, 1.0,  //
      1.0, 2.0, 0.0,   //
      0.0, 0.0, 1.0;
  // Works in place. A column with nothing left must not be divided by its tiny length, which would
  // blow rounding noise up to a unit vector.
  qr_modified_gram_schmidt(m);
  EXPECT_NEAR(m.col(0).norm(), 1.0, 1e-12);
  // Column 1 is a multiple of column 0: nothing is left of it.
  EXPECT_LT(m.col(1).norm(), 1e-12);
  // Taking the part along (1, 1, 0) out of (1, 0, 1) leaves (0.5, -0.5, 1), which is then scaled
  // to length 1.
  EXPECT_NEAR(m.col(2).norm(), 1.0, 1e-12);
  EXPECT_NEAR(m.col(0).dot(m.col(2)), 0.0, 1e-12);
}

TEST(GramSchmidtTest, NearlyDependentColumnsComeOutOrthogonal) {
  // Every column a multiple of one vector up to rounding: what is left of the
  // later columns is noise, which must still end up orthogonal to the first.
  PcaMatrix m(50, 4);
  for (Eigen::Index i = 0; i < 50; ++i) {
    for (Eigen::Index j = 0; j < 4; ++j) m(i, j) = static_cast<double>((i * 13) % 7 + 1) * (0.1 * (j + 1) + 1.0 / 3.0);
  }
  qr_modified_gram_schmidt(m);
  for (Eigen::Index a = 0; a < 4; ++a) {
    for (Eigen::Index b = 0; b < a; ++b) {
      // A column ends up either near zero or at unit length; 0.5 separates the two, and only pairs
      // of unit columns have to be orthogonal.
      if (m.col(a).norm() > 0.5 && m.col(b).norm() > 0.5) {
        EXPECT_NEAR(m.col(a).dot(m.col(b)), 0.0, 1e-9) << a << b;
      }
    }
  }
}

}  // namespace
}  // namespace tavrisk::algorithms
