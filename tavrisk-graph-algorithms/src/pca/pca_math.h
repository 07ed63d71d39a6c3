// The linear algebra under principal component analysis: the dominant
// eigenvector of a square matrix by power iteration, and Gram-Schmidt
// orthonormalisation of a matrix's columns. Plain functions over Eigen
// matrices; no state, no locks.
#pragma once

#include <cstddef>

#include <Eigen/Dense>

namespace tavrisk::algorithms {

// Row-major, as the data matrix is held.
using PcaMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

struct PowerIterationResult {
  Eigen::VectorXd vector;  // unit length unless the iteration met a null product
  double eigenvalue = 0.0;  // the Rayleigh quotient v.(A v)
  std::size_t iterations = 0;
};

// The dominant eigenvector of a square matrix, from the start vector
// (sqrt(1), sqrt(2), ...) normalised. Stops at `max_iterations`, when A.v
// vanishes (below 1e-15), or once the change between steps (blind to a sign
// flip) is strictly below `tolerance`.
PowerIterationResult power_iteration(const PcaMatrix& a, std::size_t max_iterations, double tolerance);

// Turns the columns of `m` into an orthonormal set in place: modified
// Gram-Schmidt, each column orthogonalised against the earlier ones twice; a
// column with nothing left (norm not above 1e-15) stays as is.
void qr_modified_gram_schmidt(PcaMatrix& m);

}  // namespace tavrisk::algorithms
