"""A statement that runs out of memory ends with MemoryError; the process
lives on and the store keeps what it held.

Each query runs in a child process whose address space is capped, so the
allocation that fails is a real one, wherever it happens (a string, a hash
table's growth, the store's columns on a write).
"""
import json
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
    except MemoryError as e:
        print("MemoryError", e)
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
        # A MemoryError says what ran out, as the RuntimeError does.
        assert lines[0].startswith(("MemoryError out of memory: ", "RuntimeError")), f"{query}: {out}"
        assert "out of memory" in lines[0], f"{query}: {out}"
        assert lines[1] == "2 3", f"{query}: the store changed: {out}"
        assert lines[2] == "1 1 2", f"{query}: the store takes no new names: {out}"


def nested(head, tail, n, inner):
    return head * n + inner + tail * n


# Values that expressions build in pieces, each piece well inside the budget
# and all of them together far past it.
BUILT_PAST_THE_BUDGET = [
    # 2^40 items: nested pattern comprehensions over two parallel relationships
    "MATCH (n:Two) RETURN size(" + nested("[(n)-->(m) | ", "]", 40, "1") + ") AS x",
    "MATCH (n:Two) RETURN size(" + nested("[(n)-[:R]->(m:B) WHERE m.k IS NULL | ", "]", 40, "$two") + ") AS x",
    "RETURN size(" + nested("[x IN [1, 2] | ", "]", 40, "1") + ") AS x",
    "RETURN size(" + nested("[x IN $two | ", "]", 40, "x") + ") AS x",
    # a list or map that doubles at each step of a reduce
    "RETURN size(reduce(acc = [1], x IN range(1, 40) | [acc, acc])) AS x",
    "RETURN size(reduce(acc = {a: 1}, x IN range(1, 40) | {a: acc, b: acc})) AS x",
    "MATCH (n:Two) RETURN size(reduce(acc = [n], x IN range(1, 40) | acc + acc)) AS x",
    # many large items
    "RETURN size([x IN range(1, 40) | range(1, 1000000)]) AS x",
    "MATCH (n:Two) RETURN size([x IN range(1, 20) | [(n)-->(m) | range(1, 1000000)]]) AS x",
    "UNWIND range(1, 100000) AS i RETURN size(collect([x IN range(1, 1000) | x])) AS x",
    "UNWIND range(1, 100000) AS i WITH [x IN range(1, 1000) | x] AS l RETURN size(collect(l)) AS x",
    "UNWIND range(1, 100000) AS i RETURN size(collect(DISTINCT [x IN range(1, 1000) | x + i])) AS x",
    "UNWIND range(1, 100000) AS i WITH i % 3 AS k, [x IN range(1, 1000) | x + i] AS l "
    "RETURN k, size(collect(DISTINCT l)) AS x",
    # a large list kept as the extreme of each of many groups
    "UNWIND range(1, 20000) AS i WITH i, max([x IN range(1, 500) | x + i]) AS m RETURN count(*) AS x",
    "UNWIND range(1, 20000) AS i WITH i, min([x IN range(1, 500) | [x, i]]) AS m RETURN count(*) AS x",
    # texts and lists a function builds from a short input
    "RETURN size(replace(reduce(s = 'x', i IN range(1, 20) | s + s), '', reduce(s = 'y', i IN range(1, 8) | s + s))) AS x",
    "RETURN size(split(reduce(s = 'x', i IN range(1, 24) | s + s), '')) AS x",
]

# Under the same budget, with the answers counted by hand: lists built and
# dropped row after row never add up, and a list shared by many items is
# held once.
WITHIN_THE_BUDGET = [
    ("UNWIND range(1, 200000) AS i WITH i WHERE size([x IN range(1, 100) | x]) = 100 RETURN count(*) AS x", 200000),
    ("MATCH (n:Two) UNWIND range(1, 100000) AS i RETURN sum(size([(n)-->(m) | [m, i]])) AS x", 200000),
    ("RETURN size([x IN range(1, 100000) | $thousand]) AS x", 100000),
    ("RETURN size(reduce(acc = [], x IN range(1, 2000) | acc + [x])) AS x", 2000),
    ("UNWIND range(1, 100000) AS i WITH $thousand AS l RETURN size(collect(l)) AS x", 100000),
    ("UNWIND range(1, 100000) AS i RETURN size(collect(DISTINCT [x IN range(1, 1000) | x])) AS x", 1),
    # one group's extreme replaced row after row is held once
    ("UNWIND range(1, 20000) AS i RETURN max([x IN range(1, 500) | x + i])[0] AS x", 20001),
    ("UNWIND range(1, 20000) AS i RETURN min([x IN range(1, 500) | [x, -i]])[0] AS x", [1, -20000]),
    # some 64 MB of distinct lists, grouped by a property of one node: they
    # count once, not again when the node's group is folded into the result
    ("MATCH (n:Two) UNWIND range(1, 4000) AS i "
     "RETURN size(collect(DISTINCT [x IN range(1, 1000) | x + i])) AS x, n.k AS k", 4000),
    ("MATCH (n:Two) RETURN size(" + nested("[(n)-->(m) | ", "]", 16, "1") + ") AS x", 2),
    ("RETURN size(replace(reduce(s = 'x', i IN range(1, 16) | s + s), 'x', 'yy')) AS x", 2 ** 17),
    ("RETURN 1 AS x", 1),
]

BUDGET_CHILD = textwrap.dedent("""
    import json, sys, tavrisk
    client = tavrisk.TavriskClient.embedded()
    client.query("CREATE (a:Two)-[:R {k: 1}]->(b:B), (a)-[:R {k: 2}]->(b)")
    params = {"two": [1, 2], "thousand": list(range(1000))}
    out = []
    for statement in json.loads(sys.stdin.read()):
        try:
            out.append(client.query(statement, params=params).records[0][0])
        except Exception as e:
            out.append(type(e).__name__ + ": " + str(e))
    print(json.dumps(out))
""")


def test_values_built_in_pieces_count_toward_the_budget():
    # Each over-budget statement is followed by one that fits, so the client
    # is seen to work after every failure.
    statements = []
    for built in BUILT_PAST_THE_BUDGET:
        statements += [built, WITHIN_THE_BUDGET[len(statements) // 2 % len(WITHIN_THE_BUDGET)][0]]
    statements += [s for s, _ in WITHIN_THE_BUDGET]
    env = dict(os.environ, TAVRISK_QUERY_MEMORY="100000000", TAVRISK_QUERY_TIMEOUT="600")
    done = subprocess.run([sys.executable, "-c", BUDGET_CHILD], input=json.dumps(statements), capture_output=True,
                          text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    answers = dict(WITHIN_THE_BUDGET)
    for statement, got in zip(statements, json.loads(done.stdout)):
        if statement in answers:
            assert got == answers[statement], statement
        else:
            assert got == "RuntimeError: Query error: Runtime error: out of memory", statement


@pytest.mark.skipif(sys.platform != "linux", reason="address-space caps are set with setrlimit")
def test_the_interpreter_running_out_of_memory_says_so():
    # The engine has the budget to make the result; turning its 60 million
    # cells into Python objects does not fit under the cap. Whichever side
    # runs out, the MemoryError says what ran out.
    child = textwrap.dedent("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (2_500_000_000, 2_500_000_000))
        import tavrisk
        client = tavrisk.TavriskClient.embedded()
        try:
            client.query("UNWIND range(1, 30000000) AS i RETURN i, i + 1").records
            print("no error")
        except MemoryError as e:
            print("MemoryError", e)
        print(client.query("RETURN 1 + 1").records)
    """)
    env = dict(os.environ, TAVRISK_QUERY_MEMORY=str(10 ** 12))
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert lines[0].startswith("MemoryError out of memory: "), done.stdout
    assert lines[1] == "[[2]]", done.stdout


# What a failed write allocated goes back: under an address-space cap, a read
# that answers in a fresh process answers after a write that filled the
# memory and failed, whether it failed on its own last row or for want of
# memory, and after a large deletion.
CAPPED_AFTER_WRITE_CHILD = textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (1_500_000_000, 1_500_000_000))
    import tavrisk
    client = tavrisk.TavriskClient.embedded()
    statements = sys.argv[1:]
    for statement in statements[:-1]:
        client.query(statement)
    try:
        client.query(statements[-1])
        print("no error")
    except (RuntimeError, MemoryError) as e:
        print(type(e).__name__, e)
    print(client.query("MATCH (n) RETURN count(*)").records[0][0])
    print(client.query("UNWIND range(1, 8000000) AS x WITH x ORDER BY x DESC RETURN count(*)").records[0][0])
""")

WRITES_BEFORE_A_READ = [
    (["UNWIND range(1, 5000000) AS i CREATE (:N {v: 1 / (5000000 - i)})"], "Division by zero", 0),
    (["UNWIND range(1, 2000000) AS i CREATE (:N {v: i})", "MATCH (n) DETACH DELETE n RETURN 1 / 0"],
     "Division by zero", 2000000),
    (["UNWIND range(1, 20000000) AS i CREATE (:N {v: 1 / (20000000 - i)})"], "out of memory", 0),
    (["UNWIND range(1, 3000000) AS i CREATE (:N {v: i})", "MATCH (n) WHERE n.v > 1 DELETE n"], None, 1),
]


@pytest.mark.skipif(sys.platform != "linux", reason="address-space caps are set with setrlimit")
def test_memory_a_write_took_is_there_for_the_next_statement():
    # One child at a time: each fills the memory its cap leaves.
    for statements, error, left in WRITES_BEFORE_A_READ:
        child = subprocess.run([sys.executable, "-c", CAPPED_AFTER_WRITE_CHILD, *statements], capture_output=True,
                               text=True, timeout=600)
        out = child.stdout
        assert child.returncode == 0, f"{statements}: exit {child.returncode}\n{child.stderr[-2000:]}"
        lines = out.splitlines()
        if error is None:
            assert lines[0] == "no error", f"{statements}: {out}"
        else:
            assert error in lines[0], f"{statements}: {out}"
        assert lines[1:] == [str(left), "8000000"], f"{statements}: {out}"
