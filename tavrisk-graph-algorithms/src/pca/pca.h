// Principal component analysis of a dense numeric matrix: the directions of
// largest variance among the rows, with the variance each one explains.
//
// Two methods: the covariance method (the d x d covariance matrix, then one
// eigenvector after another by power iteration with deflation) and the
// randomized method (a random sketch of the data's range, then a small
// eigenproblem in that basis; never forms the d x d matrix). `Auto` runs the
// one whose work, estimated from the rows, the columns and the components
// asked for, is smaller: the covariance method unless there are many columns
// and few components.
//
// Unlike the rest of the library this works on a plain matrix, not a view.
// Stateless: a call owns its matrices. The randomized method draws from the
// calling thread's own generator (keyed from operating-system entropy on the
// thread's first use), so two runs on the same data may differ slightly. No
// locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavrisk::algorithms {

struct PcaSolver {
  enum class Kind : std::uint8_t { Auto, Randomized, Covariance };
  Kind kind = Kind::Auto;
  // Used by Randomized only: extra sketch columns, and sketch power iterations.
  std::size_t n_oversamples = 0;
  std::size_t n_power_iterations = 0;

  static constexpr PcaSolver automatic() { return {Kind::Auto, 0, 0}; }
  static constexpr PcaSolver randomized(std::size_t oversamples, std::size_t power_iterations) {
    return {Kind::Randomized, oversamples, power_iterations};
  }
  static constexpr PcaSolver covariance() { return {Kind::Covariance, 0, 0}; }
};

struct PcaConfig {
  PcaSolver solver = PcaSolver::automatic();
  std::size_t n_components = 2;     // at most min(this, columns, rows) are computed
  std::size_t max_iterations = 100;  // per power iteration of the covariance method
  double tolerance = 1e-6;           // its convergence bound (strict)
  bool center = true;                // subtract each column's mean first
  bool scale = false;                // then divide each column by its sample standard deviation
};

struct PcaResult {
  // The principal axes in the order found, one entry per column; unit vectors
  // except where the data gives none (no variance left to explain).
  std::vector<std::vector<double>> components;
  std::vector<double> explained_variance;
  // Each explained variance over the total variance; 0.0 when that total is not positive.
  std::vector<double> explained_variance_ratio;
  std::vector<double> mean;     // the subtracted column means; zeros without centring
  std::vector<double> std_dev;  // the column divisors; ones without scaling (0.0 for a constant column)
  std::size_t n_samples = 0;
  std::size_t n_features = 0;
  // Covariance method: iterations of the last component's power iteration
  // (0 without components). Randomized method: the sketch power iterations.
  std::size_t n_iterations = 0;
};

class PcaError {
 public:
  enum class Kind : std::uint8_t { NoDataPoints, NoFeatures, RaggedRows, EntropyUnavailable };

  static PcaError no_data_points() { return {Kind::NoDataPoints, 0, 0, {}}; }
  static PcaError no_features() { return {Kind::NoFeatures, 0, 0, {}}; }
  static PcaError ragged_rows(std::size_t expected, std::size_t got) { return {Kind::RaggedRows, expected, got, {}}; }
  static PcaError entropy_unavailable(std::string detail) { return {Kind::EntropyUnavailable, 0, 0, std::move(detail)}; }

  Kind kind() const { return kind_; }
  std::size_t expected() const { return expected_; }
  std::size_t got() const { return got_; }

  // "PCA requires at least one data point", "PCA requires at least one
  // feature", "All rows must have the same number of features (expected e,
  // got g)", or the entropy failure's text.
  std::string to_string() const;

  friend bool operator==(const PcaError&, const PcaError&) = default;

 private:
  PcaError(Kind kind, std::size_t expected, std::size_t got, std::string detail)
      : kind_(kind), expected_(expected), got_(got), detail_(std::move(detail)) {}
  Kind kind_;
  std::size_t expected_;
  std::size_t got_;
  std::string detail_;
};

// Rows of equal length, at least one row of at least one value. The input is
// copied; it is never changed.
std::expected<PcaResult, PcaError> pca(std::span<const std::vector<double>> rows, const PcaConfig& config);
// The same over one row-major buffer of rows x columns values.
std::expected<PcaResult, PcaError> pca(std::span<const double> data, std::size_t rows, std::size_t columns,
                                       const PcaConfig& config);

}  // namespace tavrisk::algorithms
