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
- paths and views beside igraph: a directed power-law graph of 100,000
  nodes and 1,000,000 relationships with a Float weight `w` (igraph's
  Static_Power_Law, exponents 2.2, seed 1), loaded into both; bfs(s, t) and
  dijkstra(s, t, 'w') on the kept view against igraph's get_shortest_path
  (one thread each, the same pairs, every cost checked equal), the first
  call after a write (the view built, unweighted and weighted), and
  `CALL algo.pageRank()` (bare, and with YIELD ... RETURN node, score)
  against page_rank() on the kept view, then the other node-row procedures
  and plain reads returning the nodes.

Run as a plain script: `python3 bench/python_algo_bench.py [pca|paths]`
(needs numpy to make the vectors, scikit-learn for the PCA reference,
igraph for the paths); `pca` or `paths` runs only that part.
"""
import random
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


PATH_NODES = 100_000
PATH_EDGES = 1_000_000
PAIRS = 30


def power_law_graph():
    import igraph
    random.seed(1)
    g = igraph.Graph.Static_Power_Law(PATH_NODES, PATH_EDGES, exponent_out=2.2, exponent_in=2.2)
    rng = random.Random(2)
    g.es["w"] = [rng.uniform(1.0, 10.0) for _ in range(g.ecount())]
    return g


def paths_report():
    g = power_law_graph()
    client = tavrisk.TavriskClient.embedded()
    client.query("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i})", params={"n": PATH_NODES})
    client.query("CREATE INDEX ON :N(i)")
    first = client.query("MATCH (n:N) WHERE n.i = 0 RETURN id(n) AS id").records[0][0]
    last = client.query("MATCH (n:N) WHERE n.i = $i RETURN id(n) AS id", params={"i": PATH_NODES - 1}).records[0][0]
    assert int(last) == int(first) + PATH_NODES - 1
    first = int(first)
    rows = [[a, b, w] for (a, b), w in zip(g.get_edgelist(), g.es["w"])]
    start = time.perf_counter()
    for at in range(0, len(rows), 100_000):
        client.query("UNWIND $rows AS r MATCH (a:N) WHERE a.i = r[0] MATCH (b:N) WHERE b.i = r[1] "
                     "CREATE (a)-[:R {w: r[2]}]->(b)", params={"rows": rows[at:at + 100_000]})
    print(f"{PATH_NODES:,} nodes / {g.ecount():,} relationships loaded in {time.perf_counter() - start:.1f} s")

    rng = random.Random(3)
    pairs = []
    while len(pairs) < PAIRS:
        s, t = rng.randrange(PATH_NODES), rng.randrange(PATH_NODES)
        if g.distances(s, t, mode="out")[0][0] != float("inf"):
            pairs.append((s, t))

    def ours_bfs():
        return [client.bfs(s + first, t + first) for s, t in pairs]

    def ours_dijkstra():
        return [client.dijkstra(s + first, t + first, weight_property="w") for s, t in pairs]

    def igraph_bfs():
        return [g.get_shortest_path(s, t, mode="out") for s, t in pairs]

    def igraph_dijkstra():
        return [g.get_shortest_path(s, t, weights="w", mode="out") for s, t in pairs]

    ours_bfs(), ours_dijkstra()  # the views are kept from here on
    for ours, theirs in zip(ours_bfs(), igraph_bfs()):
        assert ours["cost"] == len(theirs) - 1
    for ours, (s, t) in zip(ours_dijkstra(), pairs):
        assert abs(ours["cost"] - g.distances(s, t, weights="w", mode="out")[0][0]) <= 1e-9 * ours["cost"]
    for name, mine, other in (("bfs(s, t)", ours_bfs, igraph_bfs), ("dijkstra(s, t, 'w')", ours_dijkstra,
                                                                       igraph_dijkstra)):
        a, b = best_of(5, mine) / PAIRS, best_of(5, other) / PAIRS
        print(f"{name:20} kept view {a * 1e3:.3f} ms per call, igraph {b * 1e3:.3f} ms ({a / b:.2f}x)")

    # The first call after a write builds the view; source = target keeps the search out of it.
    def after_write(call):
        def run():
            client.query("MATCH (n:N) WHERE n.i = 0 SET n.touched = 1")
            start = time.perf_counter()
            call()
            return time.perf_counter() - start
        return min(run() for _ in range(5))

    plain = after_write(lambda: client.bfs(first, first))
    weighted = after_write(lambda: client.dijkstra(first, first, weight_property="w"))
    print(f"view built after a write: unweighted {plain * 1e3:.1f} ms, weighted {weighted * 1e3:.1f} ms "
          f"({weighted / plain:.2f}x)")

    client.page_rank()
    method = best_of(5, client.page_rank)
    call = best_of(5, lambda: client.query("CALL algo.pageRank()"))
    returned = best_of(5, lambda: client.query("CALL algo.pageRank() YIELD node, score RETURN node, score"))
    print(f"page_rank() {method * 1e3:.1f} ms, CALL algo.pageRank() {call * 1e3:.1f} ms ({call / method:.2f}x), "
          f"... YIELD node, score RETURN node, score {returned * 1e3:.1f} ms ({returned / method:.2f}x), "
          f"igraph prpack {best_of(3, lambda: g.pagerank(directed=True, damping=0.85)) * 1e3:.1f} ms")
    # Nodes handed up through projections: the other node-row procedures,
    # DISTINCT, a renamed YIELD and plain reads.
    for text in ("CALL algo.pageRank() YIELD node, score RETURN DISTINCT node, score",
                 "CALL algo.pageRank() YIELD node AS n, score RETURN n, score",
                 "CALL algo.wcc() YIELD node, componentId RETURN node, componentId",
                 "CALL algo.scc() YIELD node, componentId RETURN node, componentId",
                 "CALL algo.lcc() YIELD node, coefficient RETURN node, coefficient",
                 "CALL algo.cdlp() YIELD node, communityId RETURN node, communityId",
                 "MATCH (n:N) RETURN n",
                 "MATCH (n:N) WITH n RETURN n"):
        client.query(text)
        print(f"{best_of(5, lambda: client.query(text)) * 1e3:8.1f} ms  {text}")


if __name__ == "__main__":
    if sys.argv[1:] == ["pca"]:
        pca_report()
    elif sys.argv[1:] == ["paths"]:
        paths_report()
    else:
        page_rank_report()
        vector_report()
        pca_report()
