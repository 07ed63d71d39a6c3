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
