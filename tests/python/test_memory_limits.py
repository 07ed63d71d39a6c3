"""A statement that runs out of memory ends with MemoryError; the process
lives on and the store keeps what it held.

Each query runs in a child process whose address space is capped, so the
allocation that fails is a real one, wherever it happens (a string, a hash
table's growth, the store's columns on a write).
"""
import os
import subprocess
import sys
import textwrap

import pytest

CAP_BYTES = 2_000_000_000

CHILD = textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, ({cap}, {cap}))
    import tavrisk
    client = tavrisk.TavriskClient.embedded()
    client.query("CREATE (:Keep {{v: 1}})-[:T]->(:Keep {{v: 2}})")
    statement = sys.argv[1]
    if statement == "many_labels":
        # a node of more labels than the memory holds (too long a text for argv)
        statement = "CREATE (:" + ":".join("L%d" % i for i in range(3000000)) + ")"
    try:
        client.query(statement)
        print("no error")
    except MemoryError:
        print("MemoryError")
    except RuntimeError as e:
        print("RuntimeError", e)
    rows = client.query("MATCH (n) RETURN count(*) AS n, sum(n.v) AS s").records
    print(rows[0][0], rows[0][1])
    # the store's tables of names take new ones afterwards
    client.query("CREATE (:L5:Fresh {{fresh: 1}})-[:FRESH]->(:Keep)")
    rows = client.query("MATCH (a:Fresh)-[:FRESH]->(b) RETURN count(*), sum(a.fresh), size(labels(a))").records
    print(rows[0][0], rows[0][1], rows[0][2])
""").format(cap=CAP_BYTES)

QUERIES = [
    # the store's columns and label lists on a write, then its rollback
    "UNWIND range(1, 50005000) AS i CREATE (:N {i: i})",
    # a hash table growing past what is left
    "UNWIND range(1, 100000000) AS x RETURN count(DISTINCT toString(x))",
    "UNWIND range(1, 30000000) AS x WITH DISTINCT x RETURN count(*)",
    # strings of 2^31 bytes and more
    "RETURN size(reduce(s = 'x', i IN range(1, 31) | s + s))",
    "RETURN size(toUpper(reduce(s = 'x', i IN range(1, 30) | s + s)))",
    # buffers that grow with the rows: a sort, a barrier, a collected list
    "UNWIND range(1, 60000000) AS x WITH x ORDER BY x DESC RETURN count(*)",
    "UNWIND range(1, 60000000) AS x RETURN size(collect(x))",
    "UNWIND range(1, 20000) AS x UNWIND range(1, 20000) AS y RETURN x, y",
    # a node's labels running out of memory while the store takes them in
    "many_labels",
]


@pytest.mark.skipif(sys.platform != "linux", reason="address-space caps are set with setrlimit")
def test_out_of_memory_is_an_error_and_the_store_is_kept():
    env = dict(os.environ)
    children = [subprocess.Popen([sys.executable, "-c", CHILD, q], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env=env) for q in QUERIES]
    for query, child in zip(QUERIES, children):
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, f"{query}: exit {child.returncode}\n{err[-2000:]}"
        lines = out.splitlines()
        assert lines[0] == "MemoryError" or "out of memory" in lines[0], f"{query}: {out}"
        assert lines[1] == "2 3", f"{query}: the store changed: {out}"
        assert lines[2] == "1 1 2", f"{query}: the store takes no new names: {out}"
