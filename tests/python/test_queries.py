"""Queries end to end through the embedded client."""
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


def column(result, index=0):
    return [row[index] for row in result.records]


def test_create_and_match(client):
    created = client.query("CREATE (n:Person {name: 'Ann'}) RETURN n")
    [[node]] = created.records
    assert node["labels"] == ["Person"] and node["properties"] == {"name": "Ann"}
    matched = client.query("MATCH (n:Person) RETURN n")
    assert matched.records == created.records
    assert client.status().nodes == 1


def test_where_and_order_by(people):
    result = people.query("MATCH (p:Person) WHERE p.age > 26 RETURN p.name AS name ORDER BY p.age DESC")
    assert column(result) == ["Cid", "Ann"]
    result = people.query("MATCH (p:Person) WHERE p.city = 'Oslo' AND p.name STARTS WITH 'A' RETURN p.name AS name")
    assert column(result) == ["Ann"]


def test_skip_limit_and_distinct(people):
    ordered = people.query("MATCH (p:Person) RETURN p.name AS name ORDER BY name SKIP 1 LIMIT 2")
    assert column(ordered) == ["Bob", "Cid"]
    cities = people.query("MATCH (p:Person) RETURN DISTINCT p.city AS city ORDER BY city")
    assert column(cities) == ["Lima", "Oslo", "Rome"]


def test_relationships(people):
    result = people.query("MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a.name AS a, k.since AS since, b.name AS b")
    assert result.records == [["Ann", 2019, "Bob"]]


def test_optional_match(people):
    result = people.query(
        "MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(f:Person) RETURN p.name AS p, f.name AS f ORDER BY p"
    )
    assert result.records == [["Ann", "Bob"], ["Bob", None], ["Cid", None], ["Dee", None]]


def test_unwind(client):
    assert column(client.query("UNWIND [3, 1, 2] AS x RETURN x ORDER BY x")) == [1, 2, 3]
    client.query("UNWIND ['a', 'b'] AS name CREATE (:Tag {name: name})")
    assert sorted(column(client.query("MATCH (t:Tag) RETURN t.name AS n"))) == ["a", "b"]


def test_set(people):
    people.query("MATCH (p:Person {name: 'Bob'}) SET p.age = 26, p.tag = 'x'")
    assert people.query("MATCH (p:Person {name: 'Bob'}) RETURN p.age AS a, p.tag AS t").records == [[26, "x"]]


def test_write_keywords_after_line_breaks_and_tabs(people):
    people.query("MATCH (p:Person {name: 'Ann'})\nSET p.age = 32")
    people.query("MATCH (p:Person {name: 'Cid'})\tSET p.age = 48")
    people.query("CREATE(:Person {name: 'Eve', age: 20})")
    result = people.query("MATCH (p:Person) WHERE p.name IN ['Ann', 'Cid', 'Eve'] RETURN p.age AS a ORDER BY a")
    assert column(result) == [20, 32, 48]


def test_read_query_mentioning_write_words_in_a_string(people):
    result = people.query_readonly("MATCH (p:Person) WHERE p.name = ' set ' RETURN p.name AS n")
    assert result.records == []


def test_delete(people):
    people.query("MATCH (p:Person {name: 'Dee'}) DELETE p")
    people.query("MATCH (p:Person {name: 'Ann'}) DETACH DELETE p")
    assert sorted(column(people.query("MATCH (p:Person) RETURN p.name AS n"))) == ["Bob", "Cid"]
    status = people.status()
    assert (status.nodes, status.edges) == (2, 0)


def test_explain(people):
    result = people.query("EXPLAIN MATCH (p:Person) WHERE p.age > 30 RETURN p.name")
    assert result.columns == ["plan"]
    [[plan]] = result.records
    assert isinstance(plan, str) and "Filter" in plan
    assert people.status().nodes == 4


def test_parameters(people):
    result = people.query(
        "MATCH (p:Person {city: $city}) WHERE p.age >= $min RETURN p.name AS n ORDER BY n",
        params={"city": "Oslo", "min": 40},
    )
    assert column(result) == ["Cid"]
    people.query("CREATE (:Person {name: $name, tags: $tags, extra: $extra})",
                 params={"name": "Fay", "tags": ["a", "b"], "extra": {"k": [1, 2.5, None, True]}})
    [[tags, extra]] = people.query("MATCH (p:Person {name: 'Fay'}) RETURN p.tags AS t, p.extra AS e").records
    assert tags == ["a", "b"] and extra == {"k": [1, 2.5, None, True]}
    people.query("UNWIND $rows AS row CREATE (:Row {i: row.i})", params={"rows": [{"i": 1}, {"i": 2}]})
    assert sorted(column(people.query("MATCH (r:Row) RETURN r.i AS i"))) == [1, 2]


def test_query_readonly_reads(people):
    assert people.query_readonly("MATCH (p:Person {name: 'Ann'}) RETURN p.age AS a").records == [[31]]


def test_delete_graph_restarts_identifiers(people):
    assert people.delete_graph() is None
    status = people.status()
    assert (status.nodes, status.edges) == (0, 0)
    [[node]] = people.query("CREATE (n:New) RETURN n").records
    assert node["id"] == "1"


def test_clients_are_independent(client):
    import tavrisk

    other = tavrisk.TavriskClient.embedded()
    client.query("CREATE (:Only)")
    assert other.status().nodes == 0 and client.status().nodes == 1


def test_admin_methods(client):
    assert client.ping() == "PONG"
    assert client.list_graphs() == ["default"]
