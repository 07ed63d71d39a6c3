"""igraph's times on the graph of algorithms_bench (same file, which that
benchmark writes on its first run): run it after algorithms_bench and compare
with its figures. igraph runs as it does by default (its own threading)."""

import os
import statistics
import sys
import time

import igraph

PATH = os.environ.get("TAVRISK_ALGO_BENCH_GRAPH", "/tmp/tavrisk_algo_bench_1m.txt")
NODES = 1_000_000
RUNS = 3


def timed(name, fn):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    print(f"{name:28s} {statistics.median(times) * 1000:10.1f} ms (median of {RUNS})")


def main():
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


if __name__ == "__main__":
    main()
