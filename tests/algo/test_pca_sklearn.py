"""Principal component analysis against scikit-learn's PCA (full SVD).

The algo_crosscheck driver runs our pca on a matrix written to a file;
scripts/test.sh passes its path in TAVRISK_ALGO_DRIVER. Components are
compared up to sign (neither side fixes one).
"""

import json
import os
import subprocess

import numpy as np
import pytest
from sklearn.decomposition import PCA

DRIVER = os.environ.get("TAVRISK_ALGO_DRIVER")
pytestmark = pytest.mark.skipif(
    not DRIVER,
    reason="needs the algo_crosscheck driver: run through scripts/test.sh, which builds it and sets TAVRISK_ALGO_DRIVER",
)


def ours(tmp_path, x, method, k, center=True, scale=False, iterations=None):
    lines = ["n 0"] + ["x " + " ".join(repr(float(v)) for v in row) for row in x]
    q = f"q pca {method} {k} {int(center)} {int(scale)}"
    if iterations:
        q += f" {iterations[0]} {iterations[1]!r}"
    path = tmp_path / "matrix.txt"
    path.write_text("\n".join(lines + [q]) + "\n")
    out = subprocess.run([DRIVER, str(path)], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)[0]


def data(seed, n, d, spread=(9.0, 5.0, 3.0, 1.8, 1.0)):
    """Rows with a known, well-separated spectrum along a random rotation,
    shifted off the origin and with columns of different sizes."""
    rng = np.random.RandomState(seed)
    scales = np.array([spread[i] if i < len(spread) else 0.3 * 0.8**i for i in range(d)])
    z = rng.standard_normal((n, d)) * scales
    q, _ = np.linalg.qr(rng.standard_normal((d, d)))
    return z @ q + rng.uniform(-50, 50, d)


def aligned(got, want):
    """Our components flipped to point the way scikit-learn's do."""
    got = np.array(got)
    signs = np.sign(np.sum(got * want, axis=1))
    return got * signs[:, None]


def compare(result, reference, k, tol, rel=None):
    assert len(result["components"]) == k
    np.testing.assert_allclose(aligned(result["components"], reference.components_), reference.components_, atol=tol)
    np.testing.assert_allclose(result["explained_variance"], reference.explained_variance_, rtol=rel or tol, atol=tol)
    np.testing.assert_allclose(result["explained_variance_ratio"], reference.explained_variance_ratio_, atol=tol)


CASES = [(0, 200, 6, 3), (1, 60, 12, 4), (2, 1000, 20, 5), (3, 5, 3, 3), (4, 800, 8, 1)]


@pytest.mark.parametrize("seed,n,d,k", CASES)
def test_covariance_method_matches_full_svd(tmp_path, seed, n, d, k):
    x = data(seed, n, d)
    want = PCA(n_components=k, svd_solver="full").fit(x)
    got = ours(tmp_path, x, "covariance", k, iterations=(10000, 1e-13))
    compare(got, want, k, 1e-6)
    np.testing.assert_allclose(got["mean"], want.mean_, atol=1e-9)
    assert got["std_dev"] == [1.0] * d
    assert (got["n_samples"], got["n_features"]) == (n, d)


@pytest.mark.parametrize("seed,n,d,k", CASES)
def test_scaling_matches_svd_of_standardised_columns(tmp_path, seed, n, d, k):
    x = data(seed, n, d)
    std = x.std(axis=0, ddof=1)
    want = PCA(n_components=k, svd_solver="full").fit(x / std)
    got = ours(tmp_path, x, "covariance", k, scale=True, iterations=(10000, 1e-13))
    compare(got, want, k, 1e-6)
    np.testing.assert_allclose(got["std_dev"], std, rtol=1e-12)
    np.testing.assert_allclose(got["mean"], x.mean(axis=0), atol=1e-9)


@pytest.mark.parametrize("seed,n,d,k", [(5, 2000, 30, 5), (6, 600, 50, 3), (7, 1000, 20, 5)])
def test_randomized_method_on_well_separated_spectra(tmp_path, seed, n, d, k):
    x = data(seed, n, d)
    want = PCA(n_components=k, svd_solver="full").fit(x)
    # Auto takes the randomized method here (more than 500 rows, k well below d).
    for method in ("randomized", "auto"):
        compare(ours(tmp_path, x, method, k), want, k, 1e-3, rel=1e-3)


def test_client_defaults_are_close_to_full_svd(tmp_path):
    # The client's own settings (100 iterations, tolerance 1e-6) on a small matrix.
    x = data(8, 300, 5)
    want = PCA(n_components=2, svd_solver="full").fit(x)
    compare(ours(tmp_path, x, "auto", 2), want, 2, 1e-4)


def test_refusals_come_back_as_error_values(tmp_path):
    assert ours(tmp_path, [], "covariance", 2) == {"error": "PCA requires at least one data point"}
    assert ours(tmp_path, [[]], "covariance", 2) == {"error": "PCA requires at least one feature"}
    got = ours(tmp_path, [[1.0, 2.0], [3.0]], "covariance", 2)
    assert got["error"].startswith("All rows must have the same number of features")
