"""Benchmarks of the Python module: a point lookup's round trip and the
conversion of a large result to Python lists.

Run with pytest-benchmark (`python3 -m pytest bench/python_bench.py`) or as a
plain script (`python3 bench/python_bench.py`) for a short report.
"""
import time

import pytest

import tavrisk

GRAPH_NODES = 100_000
BIG_ROWS = 1_000_000
POINT_QUERY = "MATCH (n:P) WHERE n.id = 5 RETURN n.name"


def point_graph():
    """100,000 :P nodes with id and name, and an index on P(id) when the build can define one."""
    client = tavrisk.TavriskClient.embedded()
    rows = [{"id": i, "name": f"n{i}"} for i in range(GRAPH_NODES)]
    for start in range(0, GRAPH_NODES, 10_000):
        client.query("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name})",
                     params={"rows": rows[start:start + 10_000]})
    try:
        client.query("CREATE INDEX ON :P(id)")
        indexed = True
    except RuntimeError:
        indexed = False
    return client, indexed


def big_result():
    client = tavrisk.TavriskClient.embedded()
    result = client.query("UNWIND $xs AS x RETURN x AS a, x + 0.5 AS b, 'row' AS c",
                          params={"xs": list(range(BIG_ROWS))})
    assert len(result) == BIG_ROWS
    return result


@pytest.fixture(scope="module")
def point_client():
    client, _ = point_graph()
    return client


def test_point_lookup_round_trip(benchmark, point_client):
    result = benchmark(point_client.query, POINT_QUERY)
    assert result.records == [["n5"]]


def test_big_result_to_lists(benchmark):
    result = big_result()
    records = benchmark.pedantic(lambda: result.records, rounds=3, iterations=1)
    assert len(records) == BIG_ROWS


def main():
    client, indexed = point_graph()
    calls = 20_000
    for _ in range(1_000):
        client.query(POINT_QUERY)
    start = time.perf_counter()
    for _ in range(calls):
        client.query(POINT_QUERY)
    per_call = (time.perf_counter() - start) / calls
    print(f"point lookup on {GRAPH_NODES} nodes ({'with' if indexed else 'without'} index on P(id)): "
          f"{per_call * 1e6:.1f} us per call")

    result = big_result()
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        records = result.records
        best = min(best, time.perf_counter() - start)
        del records
    print(f"conversion of {BIG_ROWS} rows x 3 columns to lists: {best:.3f} s, {BIG_ROWS / best:,.0f} rows/s")


if __name__ == "__main__":
    main()
