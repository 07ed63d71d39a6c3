"""Long and wide statements around the size limits, through `query` and
`query_readonly`. Each case runs in a child interpreter, so a crash of the
extension fails the case instead of ending the test run."""
import json
import subprocess
import sys
import textwrap

import pytest

RELS = PATHS = CLAUSES = 1000
ITEMS = 10000


def long_path(n, prefix=""):
    return prefix + "MATCH (a)" + "-->()" * n + " RETURN a"


def wide_match(n):
    return "MATCH " + ", ".join(f"(a{i})" for i in range(n)) + " RETURN a0"


def many_matches(n):
    return "".join(f"MATCH (a{i}) " for i in range(n)) + "RETURN a0"


def many_unwinds(n):
    return "".join(f"UNWIND [1] AS x{i} " for i in range(n)) + "RETURN x0"


def many_items(n):
    return "RETURN " + ", ".join(f"{i} AS c{i}" for i in range(n))


def too_large(what, limit, unit, found):
    return (f"Query error: Semantic error: query is too large: {what} may hold at most {limit} {unit}, "
            f"this one holds {found}")


# (name, setup statement, statement, expected row count or exact error)
CASES = [
    ("path at the limit", "CREATE (:One)", long_path(RELS), 0),
    ("path beyond the limit", "CREATE (:One)", long_path(RELS + 1),
     too_large("a path pattern", RELS, "relationships", RELS + 1)),
    ("EXPLAIN of a path at the limit", "CREATE (:One)", long_path(RELS, "EXPLAIN "), 1),
    ("paths at the limit", "CREATE (:One)", wide_match(PATHS), 1),
    ("paths beyond the limit", "CREATE (:One)", wide_match(PATHS + 1),
     too_large("a MATCH clause", PATHS, "comma-separated paths", PATHS + 1)),
    ("MATCH clauses at the limit", "CREATE (:One)", many_matches(CLAUSES - 1), 1),
    ("MATCH clauses beyond the limit", "CREATE (:One)", many_matches(CLAUSES),
     too_large("a statement", CLAUSES, "clauses", CLAUSES + 1)),
    ("UNWIND clauses at the limit", "CREATE (:One)", many_unwinds(CLAUSES - 1), 1),
    ("UNWIND clauses beyond the limit", "CREATE (:One)", many_unwinds(CLAUSES),
     too_large("a statement", CLAUSES, "clauses", CLAUSES + 1)),
    ("items at the limit", "CREATE (:One)", many_items(ITEMS), 1),
    ("items beyond the limit", "CREATE (:One)", many_items(ITEMS + 1),
     too_large("a RETURN, WITH or ORDER BY", ITEMS, "items", ITEMS + 1)),
    # The shapes that used to overflow the stack, far beyond the limits.
    ("8,000 relationships", "CREATE (:One)", long_path(8000),
     too_large("a path pattern", RELS, "relationships", 8000)),
    ("15,000 paths", "CREATE (:One)", wide_match(15000),
     too_large("a MATCH clause", PATHS, "comma-separated paths", 15000)),
    ("20,000 MATCH clauses", "CREATE (:One)", many_matches(20000),
     too_large("a statement", CLAUSES, "clauses", 20001)),
]

CHILD = textwrap.dedent("""
    import json, sys, tavrisk
    setup, text, readonly = json.loads(sys.stdin.read())
    client = tavrisk.TavriskClient.embedded()
    client.query(setup)
    try:
        result = (client.query_readonly if readonly else client.query)(text)
        print(json.dumps(len(result.records)))
    except RuntimeError as error:
        print(json.dumps(str(error)))
""")


@pytest.mark.parametrize("readonly", [False, True], ids=["query", "query_readonly"])
@pytest.mark.parametrize("name, setup, text, expected", CASES, ids=[c[0] for c in CASES])
def test_long_and_wide_statements(name, setup, text, expected, readonly):
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps([setup, text, readonly]),
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, f"{name}: the child ended with {done.returncode}\n{done.stderr[-2000:]}"
    assert json.loads(done.stdout) == expected
