"""Nodes of many labels and many properties: labels set and removed by the
thousand on a node that exists, keys() of a node of thousands of keys beside
a node of thousands of labels. The answers are checked against lists made
here; the limits (time-out, memory budget, an address-space cap) in child
processes, each of which must end its statement with the limit's error,
keep its store as it was and serve the next statements.
"""
import os
import subprocess
import sys
import textwrap

import pytest

N = 3000


def names(prefix, n, step=1):
    return ["%s%d" % (prefix, i) for i in range(0, n, step)]


def test_thousands_of_labels_set_and_removed_on_a_node(client):
    client.query("CREATE (:X {k: 1})-[:R]->(:Y {k: 2}), (:X {k: 3})")
    labels = names("L", N)
    # One SET item of every label, a label written twice and one carried.
    rows = client.query("MATCH (n:X) WHERE n.k = $k SET n:" + ":".join(labels + ["L7", "X"]) +
                        " RETURN labels(n) AS l", params={"k": 1}).records
    assert rows == [[sorted(labels + ["X"])]]
    # The same labels as items of two SET clauses on the other node.
    half = len(labels) // 2
    client.query("MATCH (n:X {k: 3}) SET " + ", ".join("n:" + l for l in labels[:half]) +
                 " SET n:" + ":".join(labels[half:]))
    assert client.query("MATCH (n:L2999) RETURN count(*)").records == [[2]]
    assert client.query("MATCH (n) WHERE n:L0:L1500:L2999 RETURN n.k AS k ORDER BY k").records == [[1], [3]]
    assert client.query("MATCH (a:L1234)-[:R]->(b) RETURN b.k").records == [[2]]
    # Every other label removed from the first node, labels it lacks among them.
    gone = names("L", N + 500, 2)
    rows = client.query("MATCH (n:X {k: 1}) REMOVE n:" + ":".join(gone) + " RETURN labels(n) AS l").records
    assert rows == [[sorted(set(labels) - set(gone) | {"X"})]]
    counts = client.query("MATCH (n) UNWIND labels(n) AS l RETURN l, count(*) AS c").records
    expected = {l: 1 if l in gone else 2 for l in labels}
    expected.update({"X": 2, "Y": 1})
    assert dict(counts) == expected
    assert client.query("MATCH (a:L1235)-[:R]->(b) RETURN b.k").records == [[2]]
    assert client.query("MATCH (a:L1234)-[:R]->(b) RETURN b.k").records == []


def test_keys_of_a_node_of_thousands_of_keys_beside_one_of_thousands_of_labels(client):
    keys = names("p", N)
    client.query("CREATE (:Z:" + ":".join(names("L", N)) + ")")
    client.query("CREATE (:X {" + ", ".join("%s: %d" % (k, i) for i, k in enumerate(keys)) + "})")
    assert client.query("MATCH (n:X) RETURN keys(n) AS k").records == [[sorted(keys)]]
    assert client.query("MATCH (n:X) RETURN properties(n) AS p").records == [[{k: i for i, k in enumerate(keys)}]]
    rows = client.query("MATCH (n) RETURN size(keys(n)) AS k, size(labels(n)) AS l ORDER BY k").records
    assert rows == [[0, N + 1], [N, 1]]
    assert client.query("MATCH (n:Z) SET n.p17 = 1 RETURN keys(n) AS k").records == [[["p17"]]]


CHILD = textwrap.dedent("""
    import resource, sys
    cap = int(sys.argv[2])
    if cap:
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    import tavrisk
    c = tavrisk.TavriskClient.embedded()
    c.query("UNWIND range(1, 40) AS i CREATE (:X {k: i})-[:R]->(:Y {k: i})")
    before = c.query("MATCH (n) RETURN labels(n) AS l, count(*) AS c ORDER BY l").records
    n = int(sys.argv[1])
    try:
        c.query("MATCH (n:X) SET n:" + ":".join("L%d" % i for i in range(n)))
        print("no error")
    except MemoryError:
        print("MemoryError")
    except RuntimeError as e:
        print(e)
    after = c.query("MATCH (n) RETURN labels(n) AS l, count(*) AS c ORDER BY l").records
    print("unchanged" if after == before else "changed")
    print(c.query("RETURN 1 AS one").records)
    c.query("MATCH (n:X {k: 1}) SET n:A:B:C REMOVE n:B")
    print(c.query("MATCH (n:A) RETURN labels(n)").records)
""")


@pytest.mark.skipif(sys.platform != "linux", reason="address-space caps are set with setrlimit")
def test_a_statement_of_many_labels_meets_its_limits_and_the_client_lives_on():
    # (labels for each of 40 nodes, environment, address-space cap, the error
    # expected; under a cap, an allocation may fail before the budget is passed)
    cases = [
        (300_000, {"TAVRISK_QUERY_TIMEOUT": "1"}, 0, "Query timed out"),
        (300_000, {"TAVRISK_QUERY_MEMORY": "20000000"}, 0, "out of memory"),
        (300_000, {}, 1_500_000_000, "out of memory|MemoryError"),
    ]
    children = []
    for n, env, cap, _ in cases:
        children.append(subprocess.Popen([sys.executable, "-c", CHILD, str(n), str(cap)], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True, env=dict(os.environ, **env)))
    for (n, env, cap, error), child in zip(cases, children):
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, f"{env} {cap}: exit {child.returncode}\n{err[-2000:]}"
        lines = out.splitlines()
        assert any(e in lines[0] for e in error.split("|")), f"{env} {cap}: {out}"
        assert lines[1:] == ["unchanged", "[[1]]", "[[['A', 'C', 'X']]]"], f"{env} {cap}: {out}"
