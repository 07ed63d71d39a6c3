"""Cross-checks of the graph-algorithm library against networkx and igraph.

The algo_crosscheck driver (built by the C++ build) loads each generated graph
into a store, projects it with build_view and prints the library's results;
scripts/test.sh passes its path in TAVRISK_ALGO_DRIVER.
"""

import json
import math
import os
import random
import subprocess

import igraph
import networkx as nx
import pytest

DRIVER = os.environ.get("TAVRISK_ALGO_DRIVER")
pytestmark = pytest.mark.skipif(
    not DRIVER,
    reason="needs the algo_crosscheck driver: run through scripts/test.sh, which builds it and sets TAVRISK_ALGO_DRIVER",
)

SEEDS = range(8)


class Graph:
    """A seeded random multigraph: parallel edges, self-loops, isolated nodes,
    zero and negative weights, and (when asked) NaN and infinite ones."""

    def __init__(self, seed, n, m, odd_weights=False):
        rng = random.Random(seed)
        self.n = n
        self.edges = []  # (u, v, w, cap)
        live = max(1, n - n // 8)  # the last nodes stay isolated
        pool = [0.0, -0.0, -1.0, -2.5, 1.0, 2.0, 3.5, 7.0]
        if odd_weights:
            pool += [math.nan, math.inf]
        for _ in range(m):
            u = rng.randrange(live)
            v = u if rng.random() < 0.06 else rng.randrange(live)
            w = rng.choice(pool) if rng.random() < 0.5 else round(rng.uniform(-1, 9), 3)
            cap = rng.choice([0.0, 1.0, 2.0, round(rng.uniform(0, 5), 3)])
            self.edges.append((u, v, w, cap))
            if rng.random() < 0.15:  # a parallel edge with its own values
                self.edges.append((u, v, round(rng.uniform(0, 9), 3), rng.choice([1.0, 0.5])))

    def run(self, tmp_path, *queries):
        path = tmp_path / "graph.txt"
        lines = [f"n {self.n}"]
        lines += [f"e {u} {v} {w!r} {cap!r}" for u, v, w, cap in self.edges]
        lines += ["q " + q for q in queries]
        path.write_text("\n".join(lines) + "\n")
        out = subprocess.run([DRIVER, str(path)], capture_output=True, text=True, check=True)
        return json.loads(out.stdout)

    def multidigraph(self):
        g = nx.MultiDiGraph()
        g.add_nodes_from(range(self.n))
        for u, v, w, cap in self.edges:
            g.add_edge(u, v, w=w, cap=cap)
        return g

    def undirected_simple(self):
        u = nx.Graph(self.multidigraph().to_undirected())
        u.remove_edges_from(list(nx.selfloop_edges(u)))
        return u


def sizes(seed):
    n = 20 + seed * 25
    return n, n * (1 + seed % 4)


@pytest.mark.parametrize("seed", SEEDS)
def test_pagerank_matches_networkx(tmp_path, seed):
    g = Graph(seed, *sizes(seed))
    d, tol = 0.85 if seed % 2 else 0.6, 1e-12
    (ours,) = g.run(tmp_path, f"pagerank {d} 1000 {tol}")
    want = nx.pagerank(g.multidigraph(), alpha=d, personalization=None, nstart=None, dangling=None,
                       weight=None, max_iter=1000, tol=tol / g.n)
    for i in range(g.n):
        assert ours[i] == pytest.approx(want[i], abs=1e-9)


@pytest.mark.parametrize("seed", SEEDS)
def test_pagerank_matches_igraph_on_simple_graphs(tmp_path, seed):
    g = Graph(seed, *sizes(seed))
    simple = sorted({(u, v) for u, v, _, _ in g.edges if u != v})
    g.edges = [(u, v, 1.0, 1.0) for u, v in simple]
    (ours,) = g.run(tmp_path, "pagerank 0.85 1000 1e-12")
    ig = igraph.Graph(n=g.n, edges=simple, directed=True)
    want = ig.pagerank(directed=True, damping=0.85, weights=None, implementation="prpack")
    for i in range(g.n):
        assert ours[i] == pytest.approx(want[i], abs=1e-9)


def partition(ids):
    groups = {}
    for node, c in enumerate(ids):
        groups.setdefault(c, set()).add(node)
    return sorted(sorted(s) for s in groups.values())


@pytest.mark.parametrize("seed", SEEDS)
def test_components_match_networkx(tmp_path, seed):
    g = Graph(seed, *sizes(seed))
    wcc, scc = g.run(tmp_path, "wcc", "scc")
    G = g.multidigraph()
    for result in (wcc, scc):
        members = {int(c): m for c, m in result["members"].items()}
        assert sorted(x for m in members.values() for x in m) == list(range(g.n))
        for c, m in members.items():
            assert all(result["ids"][x] == c for x in m)
    assert partition(wcc["ids"]) == sorted(sorted(c) for c in nx.weakly_connected_components(G))
    # A weak component is named after a member: its union-find root.
    assert all(wcc["ids"][c] == c for c in wcc["ids"])
    assert partition(scc["ids"]) == sorted(sorted(c) for c in nx.strongly_connected_components(G))
    # Sinks first: every component is numbered before the components that reach it.
    cond = nx.condensation(G)
    of = {c: scc["ids"][next(iter(cond.nodes[c]["members"]))] for c in cond.nodes}
    assert sorted(of.values()) == list(range(len(of)))
    for a, b in cond.edges:
        assert of[a] > of[b]


def check_path(g, result, s, t, usable):
    """The path runs from s to t over stored edges; returns its length in edges."""
    assert result["path"][0] == s and result["path"][-1] == t
    pairs = {(u, v) for u, v, w, _ in g.edges if usable(w)}
    for a, b in zip(result["path"], result["path"][1:]):
        assert (a, b) in pairs
    return len(result["path"]) - 1


@pytest.mark.parametrize("seed", SEEDS)
def test_shortest_paths_match_networkx(tmp_path, seed):
    g = Graph(seed, *sizes(seed), odd_weights=True)
    rng = random.Random(seed)
    pairs = [(rng.randrange(g.n), rng.randrange(g.n)) for _ in range(30)] + [(0, 0), (g.n - 1, 0)]
    results = g.run(tmp_path, *[f"{kind} {s} {t}" for s, t in pairs for kind in ("bfs", "dijkstra")])
    G = g.multidigraph()

    def usable(w):
        return w >= 0 and math.isfinite(w)

    def weight(u, v, data):
        ws = [e["w"] for e in data.values() if usable(e["w"])]
        return min(ws) if ws else None

    for k, (s, t) in enumerate(pairs):
        bfs, dij = results[2 * k], results[2 * k + 1]
        try:
            want = nx.shortest_path_length(G, s, t)
        except nx.NetworkXNoPath:
            want = None
        if want is None:
            assert bfs is None
        else:
            assert bfs is not None
            assert bfs["cost"] == want == check_path(g, bfs, s, t, lambda w: True)
        try:
            want_w = nx.dijkstra_path_length(G, s, t, weight=weight)
        except nx.NetworkXNoPath:
            want_w = None
        if want_w is None:
            assert dij is None
        else:
            assert dij["cost"] == pytest.approx(want_w, rel=1e-12, abs=1e-12)
            check_path(g, dij, s, t, usable)


@pytest.mark.parametrize("seed", list(SEEDS) + [99])
def test_triangles_and_clustering_match(tmp_path, seed):
    # Seed 99 is large enough for the parallel paths.
    g = Graph(seed, 1500, 9000) if seed == 99 else Graph(seed, *sizes(seed))
    tri, lcc, lcc_dir = g.run(tmp_path, "triangles", "lcc", "lcc_directed")
    U = g.undirected_simple()
    assert tri == sum(nx.triangles(U).values()) // 3
    assert tri == len(igraph.Graph(n=g.n, edges=list(U.edges)).list_triangles())
    want = nx.clustering(U)
    assert lcc["coefficients"] == pytest.approx([want[i] for i in range(g.n)], abs=1e-12)
    assert lcc["average"] == pytest.approx(nx.average_clustering(U, count_zeros=True), abs=1e-12)
    D = nx.DiGraph(g.multidigraph())
    D.remove_edges_from(list(nx.selfloop_edges(D)))
    want_dir = nx.clustering(D)
    assert lcc_dir["coefficients"] == pytest.approx([want_dir[i] for i in range(g.n)], abs=1e-12)


def cdlp_reference(g, max_iterations):
    """Synchronous label propagation: out and in entries with multiplicity,
    the smallest label among the most frequent."""
    out = [[] for _ in range(g.n)]
    inc = [[] for _ in range(g.n)]
    for u, v, _, _ in g.edges:
        out[u].append(v)
        inc[v].append(u)
    labels = list(range(g.n))
    iterations = 0
    while iterations < max_iterations:
        iterations += 1
        new = []
        for u in range(g.n):
            counts = {}
            for w in out[u] + inc[u]:
                counts[labels[w]] = counts.get(labels[w], 0) + 1
            if not counts:
                new.append(labels[u])
                continue
            top = max(counts.values())
            new.append(min(label for label, c in counts.items() if c == top))
        changed = new != labels
        labels = new
        if not changed:
            break
    return labels, iterations


@pytest.mark.parametrize("seed", list(SEEDS) + [99])
def test_label_propagation_matches_reference(tmp_path, seed):
    g = Graph(seed, 1200, 4000) if seed == 99 else Graph(seed, *sizes(seed))
    (ours,) = g.run(tmp_path, "cdlp 30")
    labels, iterations = cdlp_reference(g, 30)
    assert ours["labels"] == labels
    assert ours["iterations"] == iterations


@pytest.mark.parametrize("seed", SEEDS)
def test_spanning_tree_weight_matches_networkx(tmp_path, seed):
    g = Graph(seed, *sizes(seed))  # finite weights, negative and zero included
    (ours,) = g.run(tmp_path, "mst")
    M = nx.MultiGraph()
    M.add_nodes_from(range(g.n))
    for u, v, w, _ in g.edges:
        M.add_edge(u, v, w=w)
    C = M.subgraph(nx.node_connected_component(M, 0))
    tree = nx.minimum_spanning_tree(C, weight="w", algorithm="prim")
    assert len(ours["edges"]) == C.number_of_nodes() - 1
    assert ours["total"] == pytest.approx(tree.size(weight="w"), abs=1e-9)
    reached = {0}
    for s, t, _ in ours["edges"]:
        assert s in reached and t not in reached
        reached.add(t)


@pytest.mark.parametrize("seed", SEEDS)
def test_max_flow_matches_networkx(tmp_path, seed):
    g = Graph(seed, *sizes(seed))
    rng = random.Random(seed)
    pairs = [(rng.randrange(g.n), rng.randrange(g.n)) for _ in range(6)] + [(0, 0)]
    results = g.run(tmp_path, *[f"maxflow {s} {t}" for s, t in pairs])
    D = nx.DiGraph()
    D.add_nodes_from(range(g.n))
    for u, v, _, cap in g.edges:
        if u == v:
            continue
        if D.has_edge(u, v):
            D[u][v]["cap"] += cap
        else:
            D.add_edge(u, v, cap=cap)
    for (s, t), ours in zip(pairs, results):
        if s == t:
            assert ours == 0.0
            continue
        assert ours == pytest.approx(nx.maximum_flow_value(D, s, t, capacity="cap"), abs=1e-9)
