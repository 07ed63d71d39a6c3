"""The engine's answers against a brute-force reference that does not use it.

tests/python/reference holds the reference evaluator (its header lists the
dialect rules it encodes), a generator of random small multigraphs and
queries (reads, and some writes: each run of a query that writes starts from
a copy of the graph), the comparison (eight runs per query: literals or
parameters, TAVRISK_GRAPH_NATIVE off or on, without or with property indexes)
and checks that need no reference. This module runs a fixed-seed sample of all of it;
scripts/reference_long_run.py runs it for as long as asked.

Some queries read a name out of scope on purpose; their answer is the error
"Variable not found: <name>", and the engine must give it.

Disagreements that a known fault explains (reference/compare.py,
KNOWN_FAULTS and KNOWN_CHECK_FAULTS; temporary, listed in
reference/README.md) are expected while those faults are open; any other
disagreement fails, with a small repro. reference/power.py measures what the
sample catches.
"""
import pytest

from reference import cases
from reference.compare import (KNOWN_CHECK_FAULTS, KNOWN_FAULTS, EngineGraph, Reference, check_query, run_sample,
                               shrink)
from reference.metamorphic import check_deleted, check_two_databases, run_checks
from reference.values import in_list, eq3, key_cmp, ordering, sort_cmp

KNOWN = {name for name, _, _ in KNOWN_FAULTS} | set(KNOWN_CHECK_FAULTS.values())

# The random sample: seeds, graphs per seed, queries per graph (about a
# minute in all on a Release build).
SAMPLE_SEEDS = [101, 202, 303, 404]
SAMPLE_GRAPHS = 80
SAMPLE_QUERIES = 20
CHECK_SEEDS = [7, 8]
CHECK_GRAPHS = 40
CHECK_QUERIES = 6


# ---------------------------------------------------------------- the reference itself

@pytest.mark.parametrize("op, a, b, expected", [
    ("=", 1, 1.0, False),
    ("=", 0.0, -0.0, True),
    ("=", "a", "a", True),
    ("=", None, None, None),
    ("=", 1, None, None),
    ("=", [1, "a"], [1, "a"], True),
    ("<", 1, 1.5, True),
    ("<", "a", 1, None),
    ("<", "ab", "b", True),
    ("<", False, True, True),
    ("IN", 1, [1.0], True),
    ("IN", 2, [1, None], None),
    ("IN", 1, [1, None], True),
    ("IN", None, [], False),
    ("IN", None, [1], None),
    ("IN", [1], [[1.0]], True),
])
def test_reference_operators(op, a, b, expected):
    if op == "=":
        assert eq3(a, b) is expected
    elif op == "<":
        o = ordering(a, b)
        assert (None if o is None else o < 0) is expected
    else:
        assert in_list(a, b) is expected


def test_reference_orders():
    # min/max: the integer is the lesser of 1 and 1.0; -0.0 before 0.0.
    assert key_cmp(1, 1.0) < 0 and key_cmp(1.0, 1) > 0
    assert key_cmp(-0.0, 0.0) < 0
    assert key_cmp(True, 0) < 0 and key_cmp(3, "a") < 0
    # ORDER BY: strings before booleans before numbers, null last.
    assert sort_cmp("a", True) < 0 and sort_cmp(True, 1) < 0 and sort_cmp(5, None) < 0


@pytest.mark.parametrize("case", cases.CASES, ids=lambda c: c.name)
def test_reference_gives_the_hand_count(case):
    ref = Reference(case.graph, case.query)
    assert ref.error == case.error
    assert sorted(ref.rows, key=repr) == case.rows


# ---------------------------------------------------------------- the engine

@pytest.mark.parametrize("case", cases.CASES, ids=lambda c: c.name)
def test_engine_gives_the_hand_count(case):
    eg = EngineGraph(case.graph)
    found = check_query(eg, case.query)
    eg.add_indexes()
    found += check_query(eg, case.query)
    texts = [d.repro(eg) for d in found]
    faults = {d.fault for d in found}
    if found and case.fault in KNOWN and faults <= {case.fault}:
        pytest.xfail(f"known fault {case.fault}")
    assert not found, "\n\n".join(texts)


@pytest.mark.parametrize("seed", SAMPLE_SEEDS)
def test_random_queries_agree_with_the_reference(seed):
    tally = run_sample(seed, SAMPLE_GRAPHS, SAMPLE_QUERIES)
    new = tally.new()
    reports = []
    for d in new[:3]:
        small, eg = shrink(d, budget=150)
        reports.append(small.repro(eg))
    if new:
        pytest.fail(f"{len(new)} of {tally.queries} queries disagree outside the known faults; "
                    f"the first, shrunk:\n\n" + "\n\n".join(reports))
    if tally.disagreements:
        pytest.xfail("known faults: " + ", ".join(sorted({d.fault for d in tally.disagreements})))


@pytest.mark.parametrize("seed", CHECK_SEEDS)
def test_rewrites_and_relations_hold(seed):
    findings = run_checks(seed, CHECK_GRAPHS, CHECK_QUERIES)
    new = [f for f in findings if f.fault is None]
    if new:
        pytest.fail(f"{len(new)} findings outside the known faults; the first:\n\n"
                    + "\n\n".join(f.repro() for f in new[:3]))
    if findings:
        pytest.xfail("known faults: " + ", ".join(sorted({f.fault for f in findings})))


def test_two_databases_do_not_share_type_names():
    g1 = cases.graph([((), {}), ((), {})], [("R", 0, 1, {}), ("T", 1, 0, {})])
    g2 = cases.graph([((), {}), ((), {})], [("T", 1, 0, {})])
    import random
    findings = check_two_databases(random.Random(0), (g1, g2), queries=0)
    if findings and all(f.fault in KNOWN for f in findings):
        pytest.xfail("known fault " + findings[0].fault)
    assert not findings, "\n\n".join(f.repro() for f in findings)


def test_a_deleted_node_is_one_thing():
    import random
    g = cases.graph([(("L",), {"k": 1}), (("M",), {})], [("R", 0, 1, {})])
    findings = check_deleted(random.Random(0), g)
    if findings and all(f.fault in KNOWN for f in findings):
        pytest.xfail("known fault " + findings[0].fault)
    assert not findings, "\n\n".join(f.repro() for f in findings)
