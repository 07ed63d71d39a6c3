"""scikit-learn's PCA on the matrix that procedures_bench times our pca on.

Run procedures_bench first (it writes the matrix: 100,000 x 50 float64,
row-major, at TAVRISK_PCA_BENCH_MATRIX or /tmp/tavrisk_pca_bench_100k_50.f64),
then `python3 bench/pca_sklearn.py`. Prints the best of five wall times for
n_components=5 with the full SVD, the covariance eigensolver (what 'auto'
picks for this shape) and the randomized solver; then the full SVD on the
shapes of procedures_bench's BM_PcaAuto: the first 16 columns with
n_components=2, and all 50 with n_components=5. OMP_NUM_THREADS=1 (or
OPENBLAS_NUM_THREADS=1) in the environment gives scikit-learn one thread.
"""
import os
import time

import numpy as np
from sklearn.decomposition import PCA

ROWS, COLUMNS = 100_000, 50


def main():
    path = os.environ.get("TAVRISK_PCA_BENCH_MATRIX", "/tmp/tavrisk_pca_bench_100k_50.f64")
    x = np.fromfile(path, dtype=np.float64).reshape(ROWS, COLUMNS)
    for solver in ("full", "covariance_eigh", "randomized"):
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            PCA(n_components=5, svd_solver=solver).fit(x)
            best = min(best, time.perf_counter() - start)
        print(f"{solver:16s} {best * 1000:8.1f} ms")
    for columns, k in ((16, 2), (50, 5)):
        part = np.ascontiguousarray(x[:, :columns])
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            PCA(n_components=k, svd_solver="full").fit(part)
            best = min(best, time.perf_counter() - start)
        print(f"full {columns} columns, k = {k}: {best * 1000:8.1f} ms")


if __name__ == "__main__":
    main()
