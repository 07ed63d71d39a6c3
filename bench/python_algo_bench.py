"""Algorithm and vector methods timed from Python.

- page_rank(): the Python call on 1,000,000 nodes. The store work (view and
  iterations) of the 1M-node / 10M-edge graph is timed in C++ by
  client_bench (BM_ClientPageRank*); the graph here has no edges, so the call
  is almost all the conversion of the 1,000,000-entry result into a dict.
- vector_search(): 100,000 vectors of 128 dimensions (a 16-dimensional
  subspace plus noise, as client_bench builds them), k = 10, per metric:
  queries per second from Python, and the Python layer's cost per call (the
  same call against a pair without an index: argument conversion, the lock
  and an empty result; plus the ten result tuples, timed apart).

- pca(): 100,000 nodes with 16 Float properties (four strong directions
  plus noise), n_components=2, against scikit-learn's PCA with
  svd_solver='full' on the same numbers (results compared up to sign).

Run as a plain script: `python3 bench/python_algo_bench.py` (needs numpy to
make the vectors, scikit-learn for the PCA reference);
`python3 bench/python_algo_bench.py pca` runs only the PCA part.
"""
import sys
import time

import numpy as np

import tavrisk

NODES = 1_000_000
VECTORS = 100_000
DIM = 128
SUBSPACE = 16
QUERIES = 200


def best_of(runs, f):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - start)
    return best


def page_rank_report():
    client = tavrisk.TavriskClient.embedded()
    for start in range(0, NODES, 100_000):
        client.query("UNWIND $xs AS i CREATE (:N)", params={"xs": list(range(start, start + 100_000))})
    scores = client.page_rank()
    assert len(scores) == NODES
    whole = best_of(3, client.page_rank)
    print(f"page_rank() over {NODES:,} nodes without edges from Python: {whole:.3f} s "
          "(projection, iterations and the 1M-entry dict)")


def embeddings(n, seed):
    basis = np.random.default_rng(5).standard_normal((DIM, SUBSPACE)).astype(np.float32)
    rng = np.random.default_rng(seed)
    z = rng.standard_normal((n, SUBSPACE)).astype(np.float32)
    return (z @ basis.T + 0.05 * rng.standard_normal((n, DIM)).astype(np.float32)).tolist()


def vector_report():
    vectors = embeddings(VECTORS, 1)
    queries = embeddings(QUERIES, 2)
    for metric in ("cosine", "l2", "dot"):
        client = tavrisk.TavriskClient.embedded()
        client.create_vector_index("Doc", "emb", DIM, metric)
        start = time.perf_counter()
        for node, vector in enumerate(vectors, start=1):
            client.add_vector("Doc", "emb", node, vector)
        load = time.perf_counter() - start

        def search_all():
            for q in queries:
                client.vector_search("Doc", "emb", q, 10)

        def empty_all():
            for q in queries:
                client.vector_search("Doc", "none", q, 10)

        search = best_of(3, search_all) / QUERIES
        empty = best_of(5, empty_all) / QUERIES
        print(f"vector_search {metric:6}: {1 / search:,.0f} queries/s ({search * 1e6:.0f} us per call); "
              f"Python layer with an empty answer {empty * 1e6:.2f} us per call; "
              f"add_vector {VECTORS / load:,.0f} vectors/s")

    # The ten result tuples alone: a one-vector-per-node index of ten
    # one-dimensional vectors answers exactly and at once.
    client = tavrisk.TavriskClient.embedded()
    client.create_vector_index("T", "e", 1)
    for node in range(1, 11):
        client.add_vector("T", "e", node, [float(node)])
    ten = best_of(5, lambda: [client.vector_search("T", "e", [1.0], 10) for _ in range(10_000)]) / 10_000
    one = best_of(5, lambda: [client.vector_search("T", "none", [1.0], 10) for _ in range(10_000)]) / 10_000
    print(f"vector_search with a 1-element query: {ten * 1e6:.2f} us per call with ten results, "
          f"{one * 1e6:.2f} us with none")


def pca_report():
    from sklearn.decomposition import PCA

    rows, columns = 100_000, 16
    rng = np.random.default_rng(11)
    mixing = rng.standard_normal((4, columns))
    x = (rng.standard_normal((rows, 4)) * [9.0, 5.0, 3.0, 1.8]) @ mixing
    x += 0.3 * rng.standard_normal((rows, columns)) + np.arange(columns)
    names = [f"f{j}" for j in range(columns)]
    client = tavrisk.TavriskClient.embedded()
    body = ", ".join(f"{name}: r[{j}]" for j, name in enumerate(names))
    for start in range(0, rows, 10_000):
        client.query(f"UNWIND $rows AS r CREATE (:P {{{body}}})", params={"rows": x[start:start + 10_000].tolist()})
    ours = client.pca(names, label="P", n_components=2)
    reference = PCA(n_components=2, svd_solver="full").fit(x)
    got = np.array(ours["components"])
    got *= np.sign(np.sum(got * reference.components_, axis=1))[:, None]
    assert np.allclose(got, reference.components_, atol=1e-5), (got, reference.components_)
    assert np.allclose(ours["explained_variance"], reference.explained_variance_, rtol=1e-6)
    whole = best_of(5, lambda: client.pca(names, label="P", n_components=2))
    full = best_of(5, lambda: PCA(n_components=2, svd_solver="full").fit(x))
    print(f"pca() over {rows:,} nodes x {columns} properties, k = 2: {whole * 1000:.1f} ms from Python "
          f"(properties read into the matrix, PCA, dict); scikit-learn svd_solver='full' {full * 1000:.1f} ms")


if __name__ == "__main__":
    if sys.argv[1:] == ["pca"]:
        pca_report()
    else:
        page_rank_report()
        vector_report()
        pca_report()
