"""Values nested deeply at run time.

Statements cannot nest text more than 200 levels deep, but a list or map
built in a loop (reduce, a comprehension, collect) can nest as deep as the
loop runs. Copying, comparing, hashing, converting and destroying a value
recurse once per level, so building one nested beyond the limit is a clear
error, and everything up to the limit keeps working. Each case runs in a
child interpreter, so a crash fails the case instead of ending the test run;
the child runs the table on a thread with a small stack and on the main
thread."""
import json
import subprocess
import sys
import textwrap

import pytest

LIMIT = 500
TOO_DEEP = f"Query error: Runtime error: list or map nested too deeply (limit {LIMIT})"
PYTHON_TOO_DEEP = "maximum recursion depth exceeded while converting a query result"

# Nest LIMIT levels deep: the limit itself.
AT_LIMIT_LIST = f"reduce(acc = [], x IN range(1, {LIMIT - 1}) | [acc])"
AT_LIMIT_MAP = f"reduce(acc = {{}}, x IN range(1, {LIMIT - 1}) | {{a: acc}})"
DEEP_LIST = "reduce(acc = [], x IN range(1, 100000) | [acc])"


# (name, statement, params, expected records or exact error text)
CASES = [
    # Built past the limit, in every way a list or map gets deeper than its items.
    ("list literal in reduce", f"RETURN size({DEEP_LIST}) AS x", None, TOO_DEEP),
    ("list literal in reduce, parameters",
     "RETURN size(reduce(acc = $init, x IN range(1, $n) | [acc])) AS x", {"init": [], "n": 100000}, TOO_DEEP),
    ("map literal in reduce", "RETURN size(keys(reduce(acc = {}, x IN range(1, 100000) | {a: acc}))) AS x",
     None, TOO_DEEP),
    ("map literal in reduce, parameters",
     "RETURN reduce(acc = $init, x IN range(1, $n) | {a: acc}) IS NULL AS x", {"init": {}, "n": 100000},
     TOO_DEEP),
    ("list and map in turn", "RETURN size(reduce(acc = [], x IN range(1, 100000) | [{a: acc}])) AS x", None,
     TOO_DEEP),
    ("list comprehension in reduce",
     "RETURN size(reduce(acc = [], x IN range(1, 100000) | [y IN [1] | acc])) AS x", None, TOO_DEEP),
    ("filtered list comprehension in reduce",
     "RETURN size(reduce(acc = [], x IN range(1, 100000) | [y IN [1, 2] WHERE y = 2 | acc])) AS x", None,
     TOO_DEEP),
    ("pattern comprehension in reduce",
     "MATCH (a:A) RETURN size(reduce(acc = [], x IN range(1, 100000) | [(a)-->(b) | acc])) AS x", None,
     TOO_DEEP),
    ("deep value compared", f"RETURN {DEEP_LIST} = {DEEP_LIST} AS x", None, TOO_DEEP),
    ("deep value returned", f"RETURN {DEEP_LIST} AS x", None, TOO_DEEP),
    ("deep value made DISTINCT", f"UNWIND [1, 2] AS y WITH DISTINCT {DEEP_LIST} AS l RETURN count(*) AS x",
     None, TOO_DEEP),
    ("deep value ordered", f"UNWIND [1, 2] AS y WITH y, {DEEP_LIST} AS l ORDER BY l RETURN count(*) AS x",
     None, TOO_DEEP),
    ("deep value collected", f"UNWIND [1, 2] AS y RETURN size(collect({DEEP_LIST})) AS x", None, TOO_DEEP),
    ("deep value stored", f"CREATE (n:D {{p: {DEEP_LIST}}}) RETURN count(*) AS x", None, TOO_DEEP),
    # One level past the limit, through each of the ways.
    ("list literal one past", f"WITH {AT_LIMIT_LIST} AS l RETURN size([l]) AS x", None, TOO_DEEP),
    ("map literal one past", f"WITH {AT_LIMIT_LIST} AS l RETURN size(keys({{a: l}})) AS x", None, TOO_DEEP),
    ("list of a map one past", f"WITH {AT_LIMIT_MAP} AS m RETURN size([m]) AS x", None, TOO_DEEP),
    ("appending a map to a built list one past",
     f"WITH {AT_LIMIT_MAP} AS m, 1 AS one RETURN size([one] + m) AS x", None, TOO_DEEP),
    ("appending a stored map one past", f"CREATE (n:M {{p: {AT_LIMIT_MAP}}}) RETURN size([] + n.p) AS x", None,
     TOO_DEEP),
    ("prepending a stored map one past",
     f"CREATE (n:M {{p: {AT_LIMIT_MAP}}}) RETURN size(n.p + [1, 2]) AS x", None, TOO_DEEP),
    ("a stored map in a list one past", f"CREATE (n:M {{p: {AT_LIMIT_MAP}}}) RETURN size([n.p]) AS x", None,
     TOO_DEEP),
    ("a stored list in a list one past", f"CREATE (n:M {{p: {AT_LIMIT_LIST}}}) RETURN size([n.p]) AS x", None,
     TOO_DEEP),
    ("comprehension one past", f"WITH {AT_LIMIT_LIST} AS l RETURN size([y IN [1] | l]) AS x", None, TOO_DEEP),
    ("pattern comprehension one past",
     f"MATCH (a:A) WITH a, {AT_LIMIT_LIST} AS l RETURN size([(a)-->(b) | l]) AS x", None, TOO_DEEP),
    ("collect one past", f"WITH {AT_LIMIT_LIST} AS l UNWIND [1, 2] AS y RETURN size(collect(l)) AS x", None,
     TOO_DEEP),
    ("collect DISTINCT one past",
     f"WITH {AT_LIMIT_LIST} AS l UNWIND [1, 2] AS y RETURN size(collect(DISTINCT l)) AS x", None, TOO_DEEP),
    ("collect of a map one past", f"WITH {AT_LIMIT_MAP} AS m RETURN size(collect(m)) AS x", None, TOO_DEEP),
    # At the limit everything works.
    ("list at the limit", f"RETURN size({AT_LIMIT_LIST}) AS x", None, [[1]]),
    ("list at the limit, parameters", "RETURN size(reduce(acc = $init, x IN range(1, $n) | [acc])) AS x",
     {"init": [], "n": LIMIT - 1}, [[1]]),
    ("map at the limit", f"RETURN {AT_LIMIT_MAP}.a IS NULL AS x", None, [[False]]),
    ("map at the limit stored", f"CREATE (n:M {{p: {AT_LIMIT_MAP}}}) RETURN size(keys(n.p)) AS x", None, [[1]]),
    ("stored maps at the limit compared", f"CREATE (n:M {{p: {AT_LIMIT_MAP}}}) RETURN n.p = n.p AS x", None,
     [[True]]),
    ("list at the limit, walked down",
     f"RETURN reduce(acc = {AT_LIMIT_LIST}, x IN range(1, {LIMIT - 1}) | acc[0]) AS x", None, [[[]]]),
    ("map at the limit, walked down",
     f"RETURN reduce(acc = {AT_LIMIT_MAP}, x IN range(1, {LIMIT - 1}) | acc.a) AS x", None, [[{}]]),
    ("list at the limit, concatenated", f"WITH {AT_LIMIT_LIST} AS l RETURN size(l + l + [1]) AS x", None, [[3]]),
    ("list at the limit through a comprehension", f"WITH {AT_LIMIT_LIST} AS l RETURN size([y IN l | y]) AS x",
     None, [[1]]),
    ("lists at the limit compared",
     f"WITH {AT_LIMIT_LIST} AS l, {AT_LIMIT_LIST} AS k RETURN l = k AS a, l <> k AS b, l < k AS c", None,
     [[True, False, None]]),
    ("lists at the limit compared, parameters",
     "WITH reduce(acc = $init, x IN range(1, $n) | [acc]) AS l RETURN l = l AS a, l IN [1, l] AS b",
     {"init": [], "n": LIMIT - 1}, TOO_DEEP),
    ("lists at the limit tested for membership",
     f"WITH {AT_LIMIT_LIST} AS l, {AT_LIMIT_LIST} AS k RETURN l IN k + [] AS a", None, [[False]]),
    ("lists at the limit made DISTINCT",
     f"UNWIND range(1, 3) AS y WITH DISTINCT {AT_LIMIT_LIST} AS l RETURN count(*) AS x", None, [[1]]),
    ("maps at the limit grouped",
     f"UNWIND range(1, 3) AS y WITH {AT_LIMIT_MAP} AS m, count(*) AS c RETURN c AS x", None, [[3]]),
    ("lists at and below the limit ordered",
     f"UNWIND range(1, 4) AS y WITH y, reduce(acc = [], x IN range(1, {LIMIT - 5} + y) | [acc]) AS l "
     "ORDER BY l DESC "
     "RETURN collect(y) AS x", None, [[[4, 3, 2, 1]]]),
    ("list below the limit collected",
     f"WITH reduce(acc = [], x IN range(1, {LIMIT - 2}) | [acc]) AS l UNWIND [1, 2] AS y "
     "RETURN size(collect(l)) AS x",
     None, [[2]]),
    ("list below the limit collected DISTINCT",
     f"WITH reduce(acc = [], x IN range(1, {LIMIT - 2}) | [acc]) AS l UNWIND [1, 2] AS y "
     "RETURN size(collect(DISTINCT l)) AS x", None, [[1]]),
    ("list at the limit stored and read back",
     f"CREATE (n:D {{p: {AT_LIMIT_LIST}}}) WITH n MATCH (m:D) RETURN size(m.p) AS x", None, [[1]]),
]

CHILD = textwrap.dedent("""
    import json, sys, threading
    import tavrisk

    cases, stack_kib = json.loads(sys.stdin.read())

    def run_all(out):
        client = tavrisk.TavriskClient.embedded()
        client.query("CREATE (:A)-[:R]->(:B)")
        for name, statement, params in cases:
            try:
                out[name] = client.query(statement, params=params).records
            except Exception as e:
                out[name] = str(e)

    small = {}
    threading.stack_size(stack_kib * 1024)
    worker = threading.Thread(target=run_all, args=(small,))
    worker.start()
    worker.join()
    main = {}
    run_all(main)
    print(json.dumps({"small": small, "main": main}))
""")


def run_child(script, payload):
    done = subprocess.run([sys.executable, "-c", script], input=json.dumps(payload), capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, f"child ended with {done.returncode}: {done.stderr[-2000:]}"
    return json.loads(done.stdout)


@pytest.mark.parametrize("stack_kib", [64, 256])
def test_values_nested_past_the_limit_are_a_clear_error(stack_kib):
    outcome = run_child(CHILD, [[[name, statement, params] for name, statement, params, _ in CASES], stack_kib])
    for where in ("small", "main"):
        for name, _, _, expected in CASES:
            assert outcome[where][name] == expected, f"{name} on the {where} thread"


def test_a_value_at_the_limit_returned_to_python_is_its_value_or_a_clean_error():
    # Converting a result recurses once per level, and Python's own
    # recursion limit may stop it short of the value: a RecursionError, not
    # a crash.
    cases = [["list", f"RETURN {AT_LIMIT_LIST} AS x", None], ["map", f"RETURN {AT_LIMIT_MAP} AS x", None],
             ["shallow", "RETURN reduce(acc = [], x IN range(1, 300) | [acc]) AS x", None]]
    outcome = run_child(CHILD, [cases, 256])
    for where in ("small", "main"):
        for name in ("list", "map"):
            got = outcome[where][name]
            assert got == PYTHON_TOO_DEEP or (isinstance(got, list) and len(got) == 1), f"{name} on {where}"
        value = outcome[where]["shallow"][0][0]
        for _ in range(300):
            assert isinstance(value, list) and len(value) == 1
            value = value[0]
        assert value == []
