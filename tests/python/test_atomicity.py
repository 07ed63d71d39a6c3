"""A write statement that fails raises RuntimeError and leaves nothing behind."""
import pytest


@pytest.mark.parametrize(
    "text, error",
    [
        ("MATCH (n:P) CREATE (n)-[:R]->(:Made {v: 10 / (3 - n.k)})", "Division by zero"),
        ("MATCH (n:P) DETACH DELETE n RETURN 1 / 0 AS boom", "Division by zero"),
        ("UNWIND [1, 2, 3] AS i CREATE (:P {k: 10 + i, v: 10 / (i - 3)})", "Division by zero"),
    ],
)
def test_a_failed_statement_is_not_seen_by_the_next_query(client, text, error):
    client.query("CREATE (a:P {k: 1})-[:L]->(b:P {k: 2}), (b)-[:L]->(c:P {k: 3}), (c)-[:L]->(c)")
    before = client.query("MATCH (n) OPTIONAL MATCH (n)-[r]->(m) "
                          "RETURN id(n) AS n, labels(n) AS l, properties(n) AS p, id(r) AS r, id(m) AS m "
                          "ORDER BY n, r")
    with pytest.raises(RuntimeError, match=error) as info:
        client.query(text)
    assert type(info.value) is RuntimeError
    after = client.query("MATCH (n) OPTIONAL MATCH (n)-[r]->(m) "
                         "RETURN id(n) AS n, labels(n) AS l, properties(n) AS p, id(r) AS r, id(m) AS m "
                         "ORDER BY n, r")
    assert after.records == before.records
    assert client.status().nodes == 3
    # The ids the failed statement took are handed out as before it ran.
    assert client.query("CREATE (n:Q) RETURN id(n) AS id").records == [[4]]
