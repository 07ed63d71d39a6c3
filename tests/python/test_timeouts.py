"""Every loop that can run long answers to TAVRISK_QUERY_TIMEOUT: a heavy
statement of each kind ends with "Query timed out", a write statement
leaves the store as it was, and the database serves the next call.

Each statement runs in a child process with a 1 s time-out; the children run
side by side. The bound on each is generous: the tight figures are measured
in the benchmarks, not here.
"""
import os
import subprocess
import sys
import textwrap
import time

CHILD = textwrap.dedent("""
    import sys, tavrisk
    c = tavrisk.TavriskClient.embedded()
    c.query("CREATE INDEX ON :P(i)")
    c.query("UNWIND range(1, 2000) AS i CREATE (:P {i: i})")
    c.query("MATCH (a:P) WITH a MATCH (b:P) WHERE b.i = a.i + 1 CREATE (a)-[:PART_OF]->(b)")
    # a clique with one node hanging off it
    c.query("UNWIND range(1, 10) AS i CREATE (:C {i: i})")
    c.query("MATCH (a:C), (b:C) WHERE a.i < b.i AND a.i > 1 CREATE (a)-[:R]->(b)")
    c.query("MATCH (a:C {i: 1}), (b:C {i: 2}) CREATE (a)-[:R]->(b)")
    before = c.query("MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN count(DISTINCT n), count(r)").records
    statement = sys.argv[1]
    try:
        if statement == "page_rank":
            c.page_rank(iterations=10000000, tolerance=0.0)
        elif statement == "many_labels":
            # one node of 1,500,000 labels, a text too long for argv
            c.query("CREATE (:" + ":".join("L%d" % i for i in range(1500000)) + ")")
        else:
            c.query(statement)
        print("no error")
    except RuntimeError as e:
        print(e)
    after = c.query("MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN count(DISTINCT n), count(r)").records
    print("unchanged" if after == before else "changed %r %r" % (before, after))
""")

HEAVY = [
    # expression loops, one row
    "RETURN size([x IN range(1, 100000000) WHERE x % 3 = 0])",
    "RETURN reduce(s = 0, x IN range(1, 100000000) | s + x)",
    "RETURN all(x IN range(1, 100000000) WHERE x > 0)",
    "RETURN size(reduce(s = '', x IN range(1, 10000000) | s + 'ab'))",
    # a short expression loop per row, under an aggregate
    "MATCH (a:P) RETURN sum(size([x IN range(1, 100000) WHERE x % a.i = 0]))",
    "MATCH (a:P) RETURN sum(reduce(s = 0, x IN range(1, 100000) | s + x % a.i))",
    # operators' build phases
    "UNWIND range(1, 30000000) AS i WITH i WHERE i % 7 = 3 RETURN count(*)",
    "UNWIND range(1, 30000000) AS x WITH x ORDER BY x DESC RETURN x LIMIT 1",
    "UNWIND range(1, 30000000) AS x RETURN x ORDER BY x DESC LIMIT 1",
    "MATCH (a:P), (b:P), (c:P) WITH DISTINCT a.i + b.i + c.i AS s RETURN count(*)",
    "MATCH (a:P), (b:P), (c:P) RETURN a.i % 7 AS k, count(*)",
    "MATCH (a:P), (b:P), (c:P) RETURN count(*)",
    "UNWIND range(1, 30000000) AS x WITH x AS k MATCH (a:P) WHERE a.i = k % 2000 RETURN count(*)",
    # path searches, short ones per row
    "MATCH (a:P), (b:P) WHERE a.i < 300 AND b.i < 300 MATCH p = shortestPath((a)-[:PART_OF*]->(b)) RETURN count(p)",
    "MATCH (n1:C) RETURN sum(size([(n1)-[*]-(n1) | 1]))",
    # trails sought again for each row, for a condition no trail meets
    "MATCH (a:C)-[rs*]-(b:C) WHERE size(rs) > 1000 RETURN count(*)",
    # an algorithm procedure's rows feeding a product
    "CALL algo.wcc() YIELD node MATCH (a:P), (b:P) RETURN count(*)",
    # the client's algorithm methods
    "page_rank",
]

WRITES = [
    "UNWIND range(1, 50000000) AS i CREATE (:N {i: i})",
    "MATCH (n1:C) WITH n1, size([(n1)-[*]-(m) | 1]) AS k SET n1:D, n1.k = k CREATE (:W) RETURN count(*)",
    "MATCH (a:P), (b:P) CREATE (:W {s: a.i + b.i})",
    # the labels of one node
    "many_labels",
    # a solver's iterations, and a multi-objective one's
    "CALL algo.or.solve({label: 'P', property: 'x', population_size: 200, max_iterations: 1000000})",
    "CALL algo.or.solve({label: 'P', property: 'x', cost_properties: ['i', 'i'], population_size: 200, "
    "max_iterations: 1000000})",
]


def run_children(statements):
    env = dict(os.environ, TAVRISK_QUERY_TIMEOUT="1")
    started = time.monotonic()
    children = [subprocess.Popen([sys.executable, "-c", CHILD, s], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env=env) for s in statements]
    results = []
    for statement, child in zip(statements, children):
        out, err = child.communicate(timeout=120)
        assert child.returncode == 0, f"{statement}: exit {child.returncode}\n{err[-2000:]}"
        results.append((statement, out.splitlines()))
    return results, time.monotonic() - started


def test_every_kind_of_loop_stops_at_the_time_out():
    results, elapsed = run_children(HEAVY + WRITES)
    for statement, lines in results:
        # The last two lines: the outcome, then the store's state (solvers
        # print their progress before them).
        assert "Query timed out" in lines[-2], f"{statement}: {lines[-5:]}"
        assert lines[-1] == "unchanged", f"{statement}: {lines[-5:]}"
    # Each child alone stops near 1 s; side by side on a busy machine they
    # still finish far inside this.
    assert elapsed < 60


def test_exists_of_a_closed_trail_is_answered_at_once():
    # Node 1 hangs off a clique by one relationship: no closed trail runs
    # through it, which walking every trail of the clique would take long
    # to find out. Under the 1 s time-out this must answer, not time out.
    results, _ = run_children(["MATCH (n1:C) WHERE EXISTS { MATCH (n1)-[*]-(n1) } SET n1:D CREATE (:W) RETURN count(*)"])
    (_, lines), = results
    assert lines[0] == "no error", lines
    assert lines[1].startswith("changed"), lines


def test_a_node_of_many_labels_is_made_within_the_time_out():
    # Adding labels to a node takes time in proportion to their number: a
    # node of 200,000 labels (each written twice) is made well within a
    # time-out that the square of their number would pass, and carries each
    # once.
    many = ":".join("L%d" % (i % 200000) for i in range(400000))
    child = textwrap.dedent("""
        import sys, tavrisk
        c = tavrisk.TavriskClient.embedded()
        labels = sys.stdin.read()
        print(c.query("CREATE (n:" + labels + ") RETURN size(labels(n))").records[0][0])
        print(c.query("MATCH (n:L199999) RETURN count(n)").records[0][0])
        print(c.query("MATCH (n:L7) SET n:L8, n:Extra RETURN size(labels(n))").records[0][0])
    """)
    env = dict(os.environ, TAVRISK_QUERY_TIMEOUT="20")
    run = subprocess.run([sys.executable, "-c", child], input=many, capture_output=True, text=True, env=env,
                         timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.split() == ["200000", "1", "200001"], run.stdout
