"""igraph's times on the graphs of algorithms_bench (same files, which that
benchmark writes on its first run): run it after algorithms_bench and compare
with its figures. igraph runs as it does by default (its own threading; the
triangle functions run on one thread). `python3 algorithms_igraph.py powerlaw`
times only the power-law graph: PageRank, weak and strong components, label
propagation (on the graph with directions dropped, as ours counts neighbours
both ways), triangles and the clustering coefficient."""

import os
import statistics
import sys
import time

import igraph

PATH = os.environ.get("TAVRISK_ALGO_BENCH_GRAPH", "/tmp/tavrisk_algo_bench_1m.txt")
NODES = 1_000_000
POWERLAW_PATH = os.environ.get("TAVRISK_POWERLAW_GRAPH", "/tmp/tavrisk_powerlaw_100k_1m.txt")
POWERLAW_NODES = 100_000
RUNS = 3


def timed(name, fn):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    print(f"{name:28s} {statistics.median(times) * 1000:10.1f} ms (median of {RUNS})")


def powerlaw():
    if not os.path.exists(POWERLAW_PATH):
        sys.exit(f"{POWERLAW_PATH} is missing: run algorithms_bench first, it writes the graph")
    g = igraph.Graph.Read_Edgelist(POWERLAW_PATH, directed=True)
    if g.vcount() < POWERLAW_NODES:
        g.add_vertices(POWERLAW_NODES - g.vcount())
    print(f"power-law: {g.vcount()} nodes, {g.ecount()} edges, {len(g.list_triangles())} triangles")
    timed("power-law pagerank (prpack)", lambda: g.pagerank(directed=True, damping=0.85, implementation="prpack"))
    timed("power-law weak components", lambda: g.connected_components(mode="weak"))
    timed("power-law strong components", lambda: g.connected_components(mode="strong"))
    undirected = g.as_undirected(mode="each")
    timed("power-law label propagation", lambda: undirected.community_label_propagation())
    timed("power-law list_triangles", lambda: len(g.list_triangles()))
    timed("power-law transitivity_local", lambda: g.transitivity_local_undirected(mode="zero"))


def main():
    if sys.argv[1:] == ["powerlaw"]:
        powerlaw()
        return
    if not os.path.exists(PATH):
        sys.exit(f"{PATH} is missing: run algorithms_bench first, it writes the graph")
    g = igraph.Graph.Read_Edgelist(PATH, directed=True)
    if g.vcount() < NODES:
        g.add_vertices(NODES - g.vcount())
    print(f"{g.vcount()} nodes, {g.ecount()} edges")
    timed("pagerank (prpack)", lambda: g.pagerank(directed=True, damping=0.85, implementation="prpack"))
    timed("weak components", lambda: g.connected_components(mode="weak"))
    timed("strong components", lambda: g.connected_components(mode="strong"))
    timed("list_triangles", lambda: len(g.list_triangles()))
    timed("transitivity_local (zero)", lambda: g.transitivity_local_undirected(mode="zero"))
    powerlaw()


if __name__ == "__main__":
    main()
