"""Queries through the embedded client where the client itself is checked.

The rows and errors of whole statements are checked by the corpus
(tests/corpus, run here by test_corpus.py).
"""
import pytest


@pytest.fixture
def people(client):
    client.query(
        "CREATE (:Person {name: 'Ann', age: 31, city: 'Oslo'}), (:Person {name: 'Bob', age: 25, city: 'Rome'}), "
        "(:Person {name: 'Cid', age: 47, city: 'Oslo'}), (:Person {name: 'Dee', age: 25, city: 'Lima'})"
    )
    client.query(
        "MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}) CREATE (a)-[:KNOWS {since: 2019}]->(b)"
    )
    return client


def test_delete_graph_restarts_identifiers(people):
    assert people.delete_graph() is None
    status = people.status()
    assert (status.nodes, status.edges) == (0, 0)
    [[node]] = people.query("CREATE (n:New) RETURN n").records
    assert node["id"] == "1"


def test_profile_of_a_union_is_one_plan_row(client):
    result = client.query("PROFILE RETURN 1 AS x UNION RETURN 2 AS x")
    assert result.columns == ["plan"]
    [[plan]] = result.records
    assert "--- Profile ---" in plan


# One number, one word, one list, each as values of two kinds that the
# filter's equality takes for one.
KINDS = [1, 1.0, True, "true", [1, 2], [1.0, 2]]


def same_kind(a, b):
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(map(same_kind, a, b))
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("native", [False, True], ids=["default", "graph-native"])
def test_merge_takes_parameters_of_other_kinds_for_other_values(client, native, monkeypatch):
    if native:
        monkeypatch.setenv("TAVRISK_GRAPH_NATIVE", "true")
    else:
        monkeypatch.delenv("TAVRISK_GRAPH_NATIVE", raising=False)
    statements = {
        "node": "MERGE (m:A {k: $v}) RETURN id(m), m.k",
        "path end": "MATCH (a:Root) MERGE (a)-[:R]->(m:B {k: $v}) RETURN id(m), m.k",
        "relationship": "MATCH (a:Root), (b:Leaf) MERGE (a)-[m:S {w: $v}]->(b) RETURN id(m), m.w",
    }
    client.query("CREATE (:Root), (:Leaf)")
    for form, statement in statements.items():
        first = []
        for v in KINDS:
            [[ident, stored]] = client.query(statement, "default", {"v": v}).records
            assert same_kind(stored, v), (form, v, stored)
            first.append(ident)
        assert len(set(first)) == len(KINDS), (form, first)
        again = [client.query(statement, "default", {"v": v}).records[0][0] for v in KINDS]
        assert again == first, form
