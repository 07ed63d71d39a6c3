"""Benchmarks of the Python module: a point lookup's round trip, `RETURN 1`,
2.37 M two-column rows of a MATCH returned into Python lists (query and
conversion), the conversion of a large result to Python lists, and the remote
client against a
keep-alive loopback server of the benchmark's own (a `RETURN 1` round trip; a
50 MB answer of 3-column rows decoded and converted).

Run with pytest-benchmark (`python3 -m pytest bench/python_bench.py`) or as a
plain script (`python3 bench/python_bench.py`) for a short report.
"""
import os
import socket
import subprocess
import sys
import threading
import time

import pytest

import tavrisk

GRAPH_NODES = 100_000
BIG_ROWS = 1_000_000
POINT_QUERY = "MATCH (n:P) WHERE n.id = 5 RETURN n.name"
MATCH_ROWS = 2_370_000
MATCH_QUERY = "MATCH (a:P)-[:R]->(b) RETURN a.id, b.id"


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


def match_graph():
    """2.37 M (:P {id})-[:R]->(:Q {id}) pairs: MATCH_QUERY returns one row per pair."""
    client = tavrisk.TavriskClient.embedded()
    for start in range(0, MATCH_ROWS, 200_000):
        client.query("UNWIND $xs AS x CREATE (:P {id: x})-[:R]->(:Q {id: x + 1})",
                     params={"xs": list(range(start, min(MATCH_ROWS, start + 200_000)))})
    return client


def match_rows(client):
    """The whole way into Python: the query, then its rows as lists."""
    return client.query(MATCH_QUERY).records


REMOTE_BIG_BYTES = 50_000_000


def canned_answers():
    small = b'{"nodes":[],"edges":[],"columns":["1"],"records":[[1]]}'
    rows, size, i = [], 0, 0
    while size < REMOTE_BIG_BYTES:
        row = f'[{i},{i}.5,"row {i % 1000}"]'
        rows.append(row)
        size += len(row) + 1
        i += 1
    big = ('{"nodes":[],"edges":[],"columns":["a","b","c"],"records":[' + ",".join(rows) + "]}").encode()
    return {False: small, True: big}


def serve_canned():
    """The loopback server: answers a query holding "BIG" with the big answer, any other with RETURN 1's."""
    answers = {k: b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(v) + v for k, v in canned_answers().items()}
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)

    def connection(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pending = b""
        while True:
            head_end = pending.find(b"\r\n\r\n")
            if head_end >= 0:
                length = 0
                for line in pending[:head_end].split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line[15:])
                if len(pending) >= head_end + 4 + length:
                    body = pending[head_end + 4:head_end + 4 + length]
                    pending = pending[head_end + 4 + length:]
                    conn.sendall(answers[b"BIG" in body])
                    continue
            data = conn.recv(65536)
            if not data:
                conn.close()
                return
            pending += data

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=connection, args=(conn,), daemon=True).start()


def remote_client():
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve"], stdout=subprocess.PIPE, text=True)
    port = int(process.stdout.readline())
    return tavrisk.TavriskClient.connect(f"http://127.0.0.1:{port}"), process


@pytest.fixture(scope="module")
def remote():
    client, process = remote_client()
    yield client
    process.kill()
    process.wait()


def test_remote_round_trip(benchmark, remote):
    result = benchmark(remote.query, "RETURN 1")
    assert result.records == [[1]]


def test_remote_big_answer(benchmark, remote):
    records = benchmark.pedantic(lambda: remote.query("BIG").records, rounds=3, iterations=1)
    assert len(records[0]) == 3


@pytest.fixture(scope="module")
def point_client():
    client, _ = point_graph()
    return client


def test_point_lookup_round_trip(benchmark, point_client):
    result = benchmark(point_client.query, POINT_QUERY)
    assert result.records == [["n5"]]


def test_return_1(benchmark):
    client = tavrisk.TavriskClient.embedded()
    result = benchmark(client.query, "RETURN 1")
    assert result.records == [[1]]


def test_match_rows_into_python(benchmark):
    client = match_graph()
    records = benchmark.pedantic(match_rows, args=(client,), rounds=3, iterations=1)
    assert len(records) == MATCH_ROWS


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

    embedded = tavrisk.TavriskClient.embedded()
    for _ in range(10_000):
        embedded.query("RETURN 1")
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(20_000):
            embedded.query("RETURN 1")
        best = min(best, (time.perf_counter() - start) / 20_000)
    print(f"RETURN 1: {best * 1e6:.2f} us per call (best of 5 x 20,000)")

    client = match_graph()
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        records = match_rows(client)
        best = min(best, time.perf_counter() - start)
        del records
    print(f"{MATCH_QUERY} into lists ({MATCH_ROWS:,} rows): {best:.3f} s, {MATCH_ROWS / best / 1e6:.2f} M rows/s")
    del client

    result = big_result()
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        records = result.records
        best = min(best, time.perf_counter() - start)
        del records
    print(f"conversion of {BIG_ROWS} rows x 3 columns to lists: {best:.3f} s, {BIG_ROWS / best:,.0f} rows/s")
    del result

    remote, process = remote_client()
    try:
        calls = 20_000
        for _ in range(1_000):
            remote.query("RETURN 1")
        start = time.perf_counter()
        for _ in range(calls):
            remote.query("RETURN 1")
        elapsed = time.perf_counter() - start
        print(f"remote RETURN 1 on one keep-alive connection: {calls / elapsed:,.0f} round trips/s")
        best = float("inf")
        for _ in range(3):
            start = time.perf_counter()
            records = remote.query("BIG").records
            best = min(best, time.perf_counter() - start)
            rows = len(records)
            del records
        print(f"remote answer of {REMOTE_BIG_BYTES / 1e6:.0f} MB ({rows:,} rows x 3 columns), received, decoded and "
              f"converted: {best:.3f} s, {REMOTE_BIG_BYTES / 1e6 / best:,.0f} MB/s")
    finally:
        process.kill()
        process.wait()


if __name__ == "__main__":
    if sys.argv[1:] == ["--serve"]:
        serve_canned()
    else:
        main()
