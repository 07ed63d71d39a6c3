"""TAVRISK_GRAPH_NATIVE=true and property indexes may change plans, never rows.

Every read statement of the whole-query corpus (tests/corpus/*.cases) runs
four times on the same database: with the variable unset and set to "true",
each without and with a property index on every label and property key the
store holds (created for the statement and dropped after it); the four results
must hold the same columns and the same rows as a multiset (or fail with the
same error).
"""
import os
import re

import pytest

import tavrisk
from test_corpus import escape_cell, load_corpus, render

WRITES = re.compile(r"\b(CREATE|DELETE|SET|MERGE|REMOVE|CALL|FOREACH|DROP|DETACH|REBUILD)\b", re.IGNORECASE)
EXPLAINS = re.compile(r"^\s*(EXPLAIN|PROFILE)\b", re.IGNORECASE)


def outcome(run, statement, params):
    try:
        result = run(statement, "default", params)
    except RuntimeError as e:
        return ("error", str(e))
    rows = sorted([escape_cell(render(cell)) for cell in record] for record in result.records)
    return (list(result.columns), rows)


def both_ways(run, statement, params):
    os.environ.pop("TAVRISK_GRAPH_NATIVE", None)
    off = outcome(run, statement, params)
    os.environ["TAVRISK_GRAPH_NATIVE"] = "true"
    try:
        on = outcome(run, statement, params)
    finally:
        del os.environ["TAVRISK_GRAPH_NATIVE"]
    return off, on


PLAIN_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def with_every_index(client, action):
    """Runs action with an index on every label and property key of the store
    that has none yet, then drops the indexes it made."""
    labels = [r[0] for r in client.query("CALL db.labels()").records]
    keys = [r[0] for r in client.query("CALL db.propertyKeys()").records]
    made = []
    # Index statements take plain names only.
    for label in filter(PLAIN_NAME.fullmatch, labels):
        for key in filter(PLAIN_NAME.fullmatch, keys):
            target = f":{label}({key})"
            try:
                client.query(f"CREATE INDEX ON {target}")
                made.append(target)
            except RuntimeError:
                pass  # already indexed, or constrained
    try:
        return action()
    finally:
        for target in made:
            client.query(f"DROP INDEX ON {target}")


def compared(case):
    """The read statements of the case, each with its outcomes: graph-native
    planning off and on, then the same with every property indexed."""
    import json

    client = tavrisk.TavriskClient.embedded()
    out = []
    for step in case.steps:
        try:
            params = json.loads(step.params) if step.params is not None else None
        except ValueError:
            return out
        run = client.query_readonly if step.readonly else client.query
        statement = step.statement
        if step.check and "MATCH" in statement.upper() and not WRITES.search(statement) and not EXPLAINS.match(
                statement):
            plain = both_ways(run, statement, params)
            indexed = with_every_index(client, lambda: both_ways(run, statement, params))
            out.append((statement, *plain, *indexed))
            continue
        try:
            run(statement, "default", params)
        except RuntimeError:
            if not step.check:
                return out
    return out


READ_CASES = [c for c in load_corpus() if not c.format_error and any(
    s.check and "MATCH" in s.statement.upper() and not WRITES.search(s.statement) for s in c.steps)]


@pytest.mark.parametrize("case", READ_CASES, ids=[f"{c.file}::{c.name}" for c in READ_CASES])
def test_same_rows_with_graph_native_planning_and_indexes(case):
    for statement, off, on, indexed_off, indexed_on in compared(case):
        assert on == off, statement
        assert indexed_off == off, "with every property indexed: " + statement
        assert indexed_on == off, "with every property indexed, graph-native: " + statement


def test_graph_native_explain_shows_the_trie_join(client):
    client.query("CREATE (a:P {n: 1}), (b:P {n: 2}), (c:P {n: 3}), (a)-[:K]->(b), (b)-[:K]->(c), (a)-[:K]->(c)")
    query = "MATCH (x)-[:K]->(y)-[:K]->(z), (x)-[:K]->(z) RETURN x.n, y.n, z.n"
    off, on = both_ways(client.query, query, None)
    assert on == off == (["x.n", "y.n", "z.n"], [["1", "2", "3"]])
    os.environ["TAVRISK_GRAPH_NATIVE"] = "true"
    try:
        plan = client.query("EXPLAIN " + query).records[0][0]
    finally:
        del os.environ["TAVRISK_GRAPH_NATIVE"]
    assert "TrieJoin (z \u2208 N_out(x)[:K] \u2229 N_out(y)[:K])" in plan
    assert "Candidates evaluated: 3\nChosen plan cost: 0.03\n" in plan
    assert "Planner Diagnostics" not in client.query("EXPLAIN " + query).records[0][0]
