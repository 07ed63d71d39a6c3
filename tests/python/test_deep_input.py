"""Deep statements and deep results on threads with small stacks.

Each case runs in a child interpreter, so a crash of the extension fails the
case instead of ending the test run. The child runs every statement of the
table many times over on a thread started with a small stack, then on the
main thread, and reports per statement its rows or its error text."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

TOO_DEEP = "Query error: Parse error: query is nested too deeply (limit 200)"
SMALL_STACK_PARAMS = "argument 'params': values nested too deeply for this thread's stack"
TOO_LONG = ("Query error: Semantic error: expression nested too deeply (more than 1000 levels); split it up, "
            "for example with a list and IN instead of a long chain of OR")


def nested(head, tail, n, inner):
    return head * n + inner + tail * n


def nested_list(n):
    value = 1
    for _ in range(n):
        value = [value]
    return value


# (name, statement, expected records or exact error text)
CASES = [
    ("property chain 1000", "WITH {a: 1} AS m RETURN m" + ".a" * 1000 + " AS x", [[None]]),
    ("property chain 150 on a map that has it",
     "WITH " + nested("{a: ", "}", 150, "7") + " AS m RETURN m" + ".a" * 150 + " AS x", [[7]]),
    ("property chain 5000", "WITH {a: 1} AS m RETURN m" + ".a" * 5000 + " AS x", TOO_LONG),
    ("index chain 999", "WITH [1] AS l RETURN l" + "[0]" * 999 + " AS x", [[None]]),
    ("sum of 1000 terms", "RETURN 0" + " + 1" * 999 + " AS x", [[999]]),
    ("pattern comprehension 150",
     "MATCH (n:A) RETURN " + nested("[(n)-->(m) | ", "]", 150, "1") + " AS x", [[nested_list(150)]]),
    ("pattern comprehension 200",
     "MATCH (n:A) RETURN size(" + nested("[(n)-->(m) | ", "]", 199, "1") + ") AS x", [[1]]),
    ("pattern comprehension 201",
     "MATCH (n:A) RETURN " + nested("[(n)-->(m) | ", "]", 201, "1") + " AS x", TOO_DEEP),
    ("literal lists 150", "RETURN " + nested("[", "]", 150, "1") + " AS x", [[nested_list(150)]]),
    ("literal lists 200", "RETURN size(" + nested("[", "]", 199, "1") + ") AS x", [[1]]),
    ("literal lists 201", "RETURN " + nested("[", "]", 201, "1") + " AS x", TOO_DEEP),
    ("expression lists 150", "WITH 1 AS one RETURN " + nested("[", "]", 150, "one") + " AS x",
     [[nested_list(150)]]),
    ("maps 200", "RETURN " + nested("{a: ", "}", 200, "1") + " IS NULL AS x", [[False]]),
    ("maps 201", "RETURN " + nested("{a: ", "}", 201, "1") + " AS x", TOO_DEEP),
    ("minus signs 200", "RETURN " + "- " * 200 + "3 AS x", [[3]]),
    ("minus signs 199", "RETURN " + "-" * 199 + "3 AS x", [[-3]]),
    ("minus signs 201", "RETURN " + "- " * 201 + "3 AS x", TOO_DEEP),
    ("NOTs 200", "RETURN " + "NOT " * 200 + "true AS x", [[True]]),
    ("NOTs 201", "RETURN " + "NOT " * 201 + "true AS x", TOO_DEEP),
    ("NOTs after AND 201", "RETURN true AND " + "NOT " * 201 + "true AS x", TOO_DEEP),
    ("parentheses 200", "RETURN " + nested("(", ")", 200, "5") + " AS x", [[5]]),
    ("parentheses 201", "RETURN " + nested("(", ")", 201, "5") + " AS x", TOO_DEEP),
    ("CASE 200", "RETURN " + nested("CASE WHEN true THEN ", " END", 200, "2") + " AS x", [[2]]),
    ("CASE 201", "RETURN " + nested("CASE WHEN true THEN ", " END", 201, "2") + " AS x", TOO_DEEP),
    ("EXISTS 150",
     "MATCH (n:A) RETURN " + nested("EXISTS { MATCH (n)-->() WHERE ", " }", 150, "true") + " AS x", [[True]]),
    ("EXISTS 201",
     "MATCH (n:A) RETURN " + nested("EXISTS { MATCH (n)-->() WHERE ", " }", 201, "true") + " AS x", TOO_DEEP),
    ("subqueries 150", nested("CALL { ", " }", 150, "RETURN 4 AS x") + " RETURN x", [[4]]),
    ("subqueries 199, each returning", nested("CALL { ", " } RETURN x", 199, "RETURN 4 AS x"), [[4]]),
    ("nested list built from a parameter", "RETURN $deep AS x", [[nested_list(150)]]),
    ("deep list through a comprehension",
     "WITH " + nested("[", "]", 150, "1") + " AS l RETURN [x IN [l] | x] AS x", [[[nested_list(150)]]]),
    ("deep property chain in WHERE",
     "MATCH (n:A) WITH n, {a: {a: 1}} AS m WHERE m" + ".a" * 800 + " IS NULL RETURN count(*) AS x", [[1]]),
]

CHILD = textwrap.dedent("""
    import json, sys, threading
    import tavrisk

    cases, rounds, stack_kib = json.loads(sys.stdin.read())
    deep = 1
    for _ in range(150):
        deep = [deep]

    def run_all(client, out):
        for _ in range(rounds):
            for name, statement in cases:
                try:
                    params = {"deep": deep} if "$deep" in statement else None
                    out[name] = client.query(statement, params=params).records
                except Exception as e:
                    out[name] = str(e)

    client = tavrisk.TavriskClient.embedded()
    client.query("CREATE (:A)-[:R]->(:B)")
    small = {}
    threading.stack_size(stack_kib * 1024)
    worker = threading.Thread(target=run_all, args=(client, small))
    worker.start()
    worker.join()
    main = {}
    run_all(client, main)
    print(json.dumps({"small": small, "main": main}))
""")


def run_child(cases, rounds, stack_kib):
    payload = json.dumps([[[name, statement] for name, statement, _ in cases], rounds, stack_kib])
    done = subprocess.run([sys.executable, "-c", CHILD], input=payload, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, f"child ended with {done.returncode}: {done.stderr[-2000:]}"
    return json.loads(done.stdout)


@pytest.mark.parametrize("stack_kib", [64, 256])
def test_deep_statements_answer_or_fail_cleanly_on_a_small_stack(stack_kib):
    outcome = run_child(CASES, 3, stack_kib)
    for where in ("small", "main"):
        for name, statement, expected in CASES:
            got = outcome[where][name]
            if where == "small" and "$deep" in statement and got == SMALL_STACK_PARAMS:
                continue  # the caller's own thread converts the values: too small for them is a clear error
            assert got == expected, f"{name} on the {where} thread"


def test_many_deep_statements_in_a_row():
    # The statements that once took a long-lived process down came after a
    # couple of hundred others: the whole table, many times over.
    outcome = run_child(CASES, 10, 128)
    for name, _, expected in CASES:
        assert outcome["small"][name] == expected, name


def test_a_deep_result_too_deep_for_python_is_a_clean_error():
    # Converting a result recurses once per level of nesting; a level beyond
    # what the thread can take is a RecursionError, not a crash.
    script = textwrap.dedent("""
        import threading
        import tavrisk
        client = tavrisk.TavriskClient.embedded()
        text = "RETURN " + "[" * 200 + "1" + "]" * 200 + " AS x"
        out = []
        def run():
            result = client.query(text)
            for _ in range(20):
                try:
                    result.records
                    out.append("ok")
                except RecursionError as e:
                    out.append(str(e))
        threading.stack_size(32 * 1024)
        t = threading.Thread(target=run)
        t.start()
        t.join()
        import json
        print(json.dumps(sorted(set(out))))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    seen = json.loads(done.stdout)
    assert seen and set(seen) <= {"ok", "maximum recursion depth exceeded while converting a query result"}


# What a statement that fails part-way leaves behind must not harm the ones
# after it: the same deep statements run before and after, in one process
# under an address-space cap. The failing statements build 2^100 items.
FAILING = [
    "MATCH (n:Two) RETURN size(" + nested("[(n)-->(m) | ", "]", 100, "1") + ") AS x",
    "RETURN size(" + nested("[x IN [1, 2] | ", "]", 100, "1") + ") AS x",
    "RETURN size(reduce(acc = [1], x IN range(1, 100) | [acc, acc])) AS x",
]
# A map holds copies of its values, so one that doubles fills the heap; a
# list that doubles shares its halves and is stopped by the budget alone.
HEAP_FILLING = "RETURN size(keys(reduce(acc = {a: 1}, x IN range(1, 100) | {a: acc, b: acc}))) AS x"

AFTER_FAILURE_CHILD = textwrap.dedent("""
    import json, resource, sys
    setup = json.loads(sys.stdin.read())
    resource.setrlimit(resource.RLIMIT_AS, (setup["cap"], setup["cap"]))
    import tavrisk
    deep = 1
    for _ in range(150):
        deep = [deep]

    def outcome(client, statement):
        try:
            return client.query(statement, params={"deep": deep} if "$deep" in statement else None).records
        except MemoryError as e:
            return "MemoryError: " + str(e)
        except Exception as e:
            return str(e)

    client = tavrisk.TavriskClient.embedded()
    client.query("CREATE (:A)-[:R]->(:B), (t:Two)-[:R]->(u:B), (t)-[:R]->(u)")
    # Run before, the deep statements have grown the main thread's stack.
    before = {name: outcome(client, statement) for name, statement in setup["cases"] if setup["before"]}
    failed = [outcome(client, statement) for statement in setup["failing"]]
    hold = []
    if setup["fill"]:
        # The rest of the address space taken, a little heap left free.
        slack = [bytearray(4000) for _ in range(256)]
        for size in (1 << 26, 1 << 20, 1 << 16, 1 << 12):
            while True:
                try:
                    hold.append(bytearray(size))
                except MemoryError:
                    break
        del slack
    plain = outcome(client, "RETURN 1 + 1 AS x")
    after = {name: outcome(client, statement) for name, statement in setup["cases"]}
    del hold
    print(json.dumps({"before": before, "failed": failed, "plain": plain, "after": after}))
""")

# The errors a statement may end with once the address space is full.
SPENT = ("Query error: Runtime error: out of memory", "Query error: Runtime error: could not start a thread to run this statement")


def run_after_failures(env, cap, failing, fill=False):
    setup = {"cap": cap, "cases": [[name, statement] for name, statement, _ in CASES], "failing": failing,
             "fill": fill, "before": not fill}
    done = subprocess.run([sys.executable, "-c", AFTER_FAILURE_CHILD], input=json.dumps(setup), capture_output=True,
                          text=True, env=dict(os.environ, **env), timeout=600)
    assert done.returncode == 0, f"child ended with {done.returncode}: {done.stderr[-2000:]}"
    return json.loads(done.stdout)


@pytest.mark.parametrize("env, ends", [
    ({"TAVRISK_QUERY_MEMORY": "100000000"}, "Query error: Runtime error: out of memory"),
    ({"TAVRISK_QUERY_TIMEOUT": "1"}, "Query error: Runtime error: Query timed out"),
])
def test_deep_statements_answer_after_statements_that_failed_part_way(env, ends):
    outcome = run_after_failures(env, 4_000_000_000, FAILING)
    assert len(outcome["failed"]) == len(FAILING)
    for statement, got in zip(FAILING, outcome["failed"]):
        # The list that doubles shares its halves: it takes little memory but
        # is charged as written out, so under a time-out alone the default
        # budget (half the address space) may stop it first.
        allowed = {ends, SPENT[0]} if "[acc, acc]" in statement else {ends}
        assert got in allowed, (statement, got)
    assert outcome["plain"] == [[2]]
    for name, _, expected in CASES:
        assert outcome["before"][name] == expected, name
        assert outcome["after"][name] == expected, name


@pytest.mark.parametrize("fill", [False, True])
def test_deep_statements_after_the_heap_ran_dry_answer_or_fail_cleanly(fill):
    # No budget stops the failing statement before the heap does (the map
    # that doubles fills it soonest); then the address space is taken, by
    # the heap or by the test (with no deep statement run before, so the
    # stack they need has not been used yet): every statement gives its
    # answer or a clear error, and the process lives on.
    outcome = run_after_failures({"TAVRISK_QUERY_MEMORY": str(10 ** 12)}, 1_000_000_000, [HEAP_FILLING], fill)
    for got in outcome["failed"]:
        assert got == SPENT[0] or got.startswith("MemoryError: out of memory: "), got
    # A statement that needs little still runs: the memory the failed one
    # took was given back, and the mark that memory ran out was cleared.
    assert outcome["plain"] == [[2]]
    for name, _, expected in CASES:
        if not fill:
            assert outcome["before"][name] == expected, name
        got = outcome["after"][name]
        assert got == expected or got in SPENT or got.startswith("MemoryError: out of memory: "), (name, got)


def test_a_client_that_ran_deep_statements_is_dropped_on_a_small_stack():
    # The client's cached parses are freed with it, on whichever thread lets
    # go of it last.
    script = textwrap.dedent("""
        import json, sys, threading
        import tavrisk
        cases = json.loads(sys.stdin.read())
        holder = [tavrisk.TavriskClient.embedded()]
        holder[0].query("CREATE (:A)-[:R]->(:B)")
        for statement in cases:
            holder[0].query(statement)
        threading.stack_size(32 * 1024)
        t = threading.Thread(target=holder.clear)
        t.start()
        t.join()
        print("dropped")
    """)
    payload = json.dumps([statement for _, statement, expected in CASES
                          if isinstance(expected, list) and "$deep" not in statement])
    done = subprocess.run([sys.executable, "-c", script], input=payload, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"child ended with {done.returncode}: {done.stderr[-2000:]}"
    assert done.stdout.split() == ["dropped"]
