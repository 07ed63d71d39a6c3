#include "tavrisk-graph-algorithms/src/pca/pca.h"

#include "tavrisk-graph-algorithms/src/pca/pca_math.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "random/chacha.h"
#include "random/draws.h"

namespace tavrisk::algorithms {

namespace {

constexpr double kNullNorm = 1e-15;
constexpr double kNullEigenvalue = 1e-30;
// Fixed for the small eigenproblem of the randomized method: it is l x l and
// cheap, so it runs to a far tighter bound than the caller's.
constexpr std::size_t kSmallProblemIterations = 200;
constexpr double kSmallProblemTolerance = 1e-12;
// Auto considers the randomized method only for more rows than this and a k
// well below the smaller side; small data keeps the exact, reproducible
// covariance method, whatever the estimates say.
constexpr std::size_t kAutoRandomizedRows = 500;
constexpr double kAutoRankShare = 0.8;
// What Auto gives the randomized method.
constexpr std::size_t kAutoOversamples = 10;
constexpr std::size_t kAutoPowerIterations = 4;
// Gram-Schmidt steps (a dot product and an update over one column) cost
// about twice a multiply-add of the blocked matrix products per value: they
// stream the column from memory instead of reusing it from cache.
constexpr double kColumnStepCost = 2.0;

using Vector = Eigen::VectorXd;

// Divisor of the sample (co)variances: n - 1, or 1 for a single row.
double sample_divisor(std::size_t n) { return n > 1 ? static_cast<double>(n - 1) : 1.0; }

void normalize_if_long(Vector& v) {
  const double length = v.norm();
  if (length > kNullNorm) v /= length;
}

// a[i][j] -= (v[i] * lambda) * v[j], in that grouping.
void deflate(PcaMatrix& a, const Vector& v, double lambda) {
  const Eigen::Index r = a.rows();
  for (Eigen::Index i = 0; i < r; ++i) {
    const double left = v[i] * lambda;
    for (Eigen::Index j = 0; j < r; ++j) a(i, j) -= left * v[j];
  }
}

std::vector<double> to_std(const Vector& v) { return std::vector<double>(v.data(), v.data() + v.size()); }

// The calling thread's generator, keyed from the operating system on first use.
std::expected<random::ChaCha12*, PcaError> thread_generator() {
  thread_local std::optional<random::ChaCha12> generator;
  if (!generator) {
    auto fresh = random::ChaCha12::from_entropy();
    if (!fresh) return std::unexpected(PcaError::entropy_unavailable(fresh.error().to_string()));
    generator.emplace(std::move(*fresh));
  }
  return &*generator;
}

struct Components {
  std::vector<std::vector<double>> components;
  std::vector<double> explained_variance;
  std::vector<double> ratio;
  std::size_t n_iterations = 0;
};

// The work of each method in multiply-adds of a blocked matrix product, from
// the shape alone: Auto runs the cheaper one. The covariance method builds the
// symmetric d x d matrix (half of Xt.X) and runs at most `max_iterations`
// products of it with a vector per component; the randomized one multiplies X
// by thin matrices of l columns 2q + 2 times and orthonormalises the n x l
// sketch q + 1 times (two passes each).
double covariance_cost(double n, double d, double k, double max_iterations) {
  return n * d * (d + 1.0) / 2.0 + k * max_iterations * d * d;
}

double randomized_cost(double n, double d, double l, double q) {
  const double products = (2.0 * q + 2.0) * n * d * l + l * l * d;
  const double orthonormalising = (q + 1.0) * 2.0 * l * l * n * kColumnStepCost;
  const double small_problem = l * static_cast<double>(kSmallProblemIterations) * l * l;
  return products + orthonormalising + small_problem;
}

bool randomized_is_cheaper(std::size_t n, std::size_t d, std::size_t k, std::size_t max_iterations) {
  if (k == 0 || n <= kAutoRandomizedRows || !(kAutoRankShare * static_cast<double>(std::min(n, d)) > static_cast<double>(k))) {
    return false;
  }
  const std::size_t l = std::min({k + kAutoOversamples, n, d});
  const auto f = [](std::size_t v) { return static_cast<double>(v); };
  return randomized_cost(f(n), f(d), f(l), f(kAutoPowerIterations)) < covariance_cost(f(n), f(d), f(k), f(max_iterations));
}

Components covariance_method(const PcaMatrix& x, std::size_t k, const PcaConfig& config) {
  const std::size_t n = static_cast<std::size_t>(x.rows());
  // Xt.X is symmetric: one triangle is formed (a rank update), then mirrored.
  PcaMatrix c = PcaMatrix::Zero(x.cols(), x.cols());
  c.selfadjointView<Eigen::Lower>().rankUpdate(x.transpose());
  c.triangularView<Eigen::StrictlyUpper>() = c.transpose();
  c /= sample_divisor(n);
  const double total = c.trace();

  Components out;
  std::vector<Vector> found;
  found.reserve(k);
  for (std::size_t m = 0; m < k; ++m) {
    PowerIterationResult step = power_iteration(c, config.max_iterations, config.tolerance);
    Vector v = std::move(step.vector);
    for (const Vector& u : found) v -= v.dot(u) * u;
    normalize_if_long(v);
    const double lambda = v.dot(c * v);
    deflate(c, v, lambda);
    out.components.push_back(to_std(v));
    out.explained_variance.push_back(lambda);
    out.n_iterations = step.iterations;
    found.push_back(std::move(v));
  }
  out.ratio.reserve(k);
  for (double lambda : out.explained_variance) out.ratio.push_back(total > 0.0 ? lambda / total : 0.0);
  return out;
}

std::expected<Components, PcaError> randomized_method(const PcaMatrix& x, std::size_t k, std::size_t oversamples,
                                                      std::size_t power_iterations) {
  const std::size_t n = static_cast<std::size_t>(x.rows());
  const std::size_t d = static_cast<std::size_t>(x.cols());
  // k + oversamples cannot wrap: k is at most d.
  const std::size_t l = std::min({k + std::min(oversamples, n), n, d});

  auto generator = thread_generator();
  if (!generator) return std::unexpected(generator.error());
  PcaMatrix omega(d, l);
  for (std::size_t i = 0; i < d; ++i) {
    for (std::size_t j = 0; j < l; ++j) omega(i, j) = random::unit_draw(**generator);
  }

  PcaMatrix y(n, l);
  y.noalias() = x * omega;
  PcaMatrix z(d, l);
  for (std::size_t it = 0; it < power_iterations; ++it) {
    qr_modified_gram_schmidt(y);
    z.noalias() = x.transpose() * y;
    y.noalias() = x * z;
  }
  qr_modified_gram_schmidt(y);
  PcaMatrix b(l, d);
  b.noalias() = y.transpose() * x;
  PcaMatrix s(l, l);
  s.noalias() = b * b.transpose();

  // All l eigenpairs of the small matrix, largest first.
  PcaMatrix basis = PcaMatrix::Zero(l, l);
  std::vector<double> lambdas(l, 0.0);
  for (std::size_t m = 0; m < l; ++m) {
    Vector v = power_iteration(s, kSmallProblemIterations, kSmallProblemTolerance).vector;
    for (std::size_t j = 0; j < m; ++j) v -= basis.col(j).dot(v) * basis.col(j);
    normalize_if_long(v);
    lambdas[m] = v.dot(s * v);
    deflate(s, v, lambdas[m]);
    basis.col(m) = v;
  }

  const double divisor = sample_divisor(n);
  double total = 0.0;
  for (std::size_t j = 0; j < d; ++j) total += x.col(j).squaredNorm() / divisor;

  Components out;
  for (std::size_t i = 0; i < k && i < l; ++i) {
    if (lambdas[i] < kNullEigenvalue) break;
    const double sigma = std::sqrt(lambdas[i]);
    Vector component = b.transpose() * basis.col(i);
    component /= sigma;
    out.components.push_back(to_std(component));
    const double variance = sigma * sigma / divisor;
    out.explained_variance.push_back(variance);
    out.ratio.push_back(total > 0.0 ? variance / total : 0.0);
  }
  out.n_iterations = power_iterations;
  return out;
}

std::expected<PcaResult, PcaError> run(PcaMatrix x, const PcaConfig& config) {
  const std::size_t n = static_cast<std::size_t>(x.rows());
  const std::size_t d = static_cast<std::size_t>(x.cols());
  PcaResult result;
  result.n_samples = n;
  result.n_features = d;
  result.mean.assign(d, 0.0);
  result.std_dev.assign(d, 1.0);

  if (config.center) {
    const Vector mean = x.colwise().mean().transpose();
    x.rowwise() -= mean.transpose();
    result.mean = to_std(mean);
  }
  if (config.scale) {
    const double divisor = sample_divisor(n);
    for (std::size_t j = 0; j < d; ++j) {
      const double variance = x.col(j).squaredNorm() / divisor;
      const double sd = std::sqrt(variance);
      result.std_dev[j] = sd;
      if (variance > 0.0) x.col(j) /= sd;
    }
  }

  const std::size_t k = std::min({config.n_components, d, n});
  PcaSolver solver = config.solver;
  if (solver.kind == PcaSolver::Kind::Auto) {
    solver = randomized_is_cheaper(n, d, k, config.max_iterations)
                 ? PcaSolver::randomized(kAutoOversamples, kAutoPowerIterations)
                 : PcaSolver::covariance();
  }
  Components found;
  if (solver.kind == PcaSolver::Kind::Randomized) {
    auto sketched = randomized_method(x, k, solver.n_oversamples, solver.n_power_iterations);
    if (!sketched) return std::unexpected(sketched.error());
    found = std::move(*sketched);
  } else {
    found = covariance_method(x, k, config);
  }
  result.components = std::move(found.components);
  result.explained_variance = std::move(found.explained_variance);
  result.explained_variance_ratio = std::move(found.ratio);
  result.n_iterations = found.n_iterations;
  return result;
}

}  // namespace

std::string PcaError::to_string() const {
  switch (kind_) {
    case Kind::NoDataPoints: return "PCA requires at least one data point";
    case Kind::NoFeatures: return "PCA requires at least one feature";
    case Kind::RaggedRows:
      return "All rows must have the same number of features (expected " + std::to_string(expected_) + ", got " +
             std::to_string(got_) + ")";
    case Kind::EntropyUnavailable: return detail_;
  }
  return {};
}

std::expected<PcaResult, PcaError> pca(std::span<const std::vector<double>> rows, const PcaConfig& config) {
  if (rows.empty()) return std::unexpected(PcaError::no_data_points());
  const std::size_t d = rows.front().size();
  if (d == 0) return std::unexpected(PcaError::no_features());
  PcaMatrix x(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(d));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != d) return std::unexpected(PcaError::ragged_rows(d, rows[i].size()));
    x.row(static_cast<Eigen::Index>(i)) = Eigen::Map<const Eigen::RowVectorXd>(rows[i].data(), rows[i].size());
  }
  return run(std::move(x), config);
}

std::expected<PcaResult, PcaError> pca(std::span<const double> data, std::size_t rows, std::size_t columns,
                                       const PcaConfig& config) {
  if (rows == 0) return std::unexpected(PcaError::no_data_points());
  if (columns == 0) return std::unexpected(PcaError::no_features());
  if (data.size() / columns != rows || data.size() % columns != 0) {
    return std::unexpected(PcaError::ragged_rows(columns, data.size() / rows));
  }
  PcaMatrix x = Eigen::Map<const PcaMatrix>(data.data(), static_cast<Eigen::Index>(rows),
                                            static_cast<Eigen::Index>(columns));
  return run(std::move(x), config);
}

PowerIterationResult power_iteration(const PcaMatrix& a, std::size_t max_iterations, double tolerance) {
  const Eigen::Index r = a.rows();
  PowerIterationResult out;
  Vector v(r);
  for (Eigen::Index i = 0; i < r; ++i) v[i] = std::sqrt(static_cast<double>(i + 1));
  const double length = v.norm();
  if (length > 0.0) v /= length;

  std::size_t run = max_iterations;
  Vector w(r);
  for (std::size_t t = 1; t <= max_iterations; ++t) {
    w.noalias() = a * v;
    const double wn = w.norm();
    if (wn < kNullNorm) {
      run = t;
      break;
    }
    w /= wn;
    const double minus = (w - v).squaredNorm();
    const double plus = (w + v).squaredNorm();
    const double delta = std::sqrt(std::isnan(minus) ? plus : std::min(minus, plus));
    v.swap(w);
    if (delta < tolerance) {
      run = t;
      break;
    }
  }
  out.eigenvalue = v.dot(a * v);
  out.iterations = run;
  out.vector = std::move(v);
  return out;
}

void qr_modified_gram_schmidt(PcaMatrix& m) {
  // Worked on a column-major copy: the sketch is tall and thin (n x l), and
  // a column of the row-major matrix strides through all of it, which made
  // this step three quarters of the randomized method's time.
  Eigen::MatrixXd q = m;
  const Eigen::Index c = q.cols();
  Vector v(q.rows());
  for (Eigen::Index j = 0; j < c; ++j) {
    v = q.col(j);
    // Twice: when a column nearly depends on the earlier ones, what one pass
    // leaves is mostly rounding error, which leans on those columns; a
    // second pass takes that out, so the column normalised from the
    // remainder is orthogonal to them. (With one pass a sketch of
    // rank-deficient data was no basis, and a component "explained" twice
    // the total variance.)
    for (int pass = 0; pass < 2; ++pass) {
      for (Eigen::Index i = 0; i < j; ++i) v -= q.col(i).dot(v) * q.col(i);
    }
    normalize_if_long(v);
    q.col(j) = v;
  }
  m = q;
}

}  // namespace tavrisk::algorithms
