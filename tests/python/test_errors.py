"""Failures: client errors as RuntimeError, argument errors as TypeError."""
import pytest

REFUSAL = "a statement that writes cannot run read-only: run it with query, not query_readonly"


@pytest.mark.parametrize("text", ["MATCH (n RETURN n", "", "   ", "RETURN"])
def test_engine_errors_are_query_errors(client, text):
    with pytest.raises(RuntimeError) as info:
        client.query(text)
    assert str(info.value).startswith("Query error: ")
    assert type(info.value) is RuntimeError


@pytest.mark.parametrize(
    "text",
    ["CREATE (n)", "create (n:P)", "CREATE(n)", "MATCH (n)\nSET n.x = 1", "MATCH (n) DETACH DELETE n",
     "MERGE (n:P {id: 1})", "MATCH (n) REMOVE n.x", "DROP INDEX ON :P(id)", "CREATE INDEX ON :P(id)"],
)
def test_query_readonly_refuses_writes(client, text):
    client.query("CREATE (:P {id: 1, x: 1})")
    with pytest.raises(RuntimeError) as info:
        client.query_readonly(text)
    assert str(info.value).startswith("Query error: ") and str(info.value).endswith(REFUSAL)
    assert client.query("MATCH (n:P) RETURN n.x AS x").records == [[1]]
    assert client.status().nodes == 1


def test_other_graph_names_are_refused(client):
    client.query("CREATE (:Kept)")
    for call in (lambda: client.query("MATCH (n) RETURN n", "scratch"),
                 lambda: client.query_readonly("MATCH (n) RETURN n", graph="scratch"),
                 lambda: client.delete_graph("scratch")):
        with pytest.raises(RuntimeError, match=r'^Query error: Unknown graph "scratch"'):
            call()
    assert client.status().nodes == 1


def test_missing_parameter(client):
    with pytest.raises(RuntimeError, match=r"Unresolved parameter: \$x"):
        client.query("RETURN $x AS x")
    with pytest.raises(RuntimeError, match=r"Unresolved parameter: \$y"):
        client.query("RETURN $y AS y", params={"x": 1})


@pytest.mark.parametrize(
    "params, error, message",
    [
        ({"x": {1, 2}}, TypeError, "argument 'params': parameter 'x' has a value of type 'set'"),
        ({"x": (1, 2)}, TypeError, "argument 'params': parameter 'x' has a value of type 'tuple'"),
        ({"x": [object()]}, TypeError, "argument 'params': parameter 'x' has a value of type 'object'"),
        ({1: 2}, TypeError, "argument 'params': keys must be str, not 'int'"),
        ({"x": {"k": b"b"}}, TypeError, "argument 'params': parameter 'k' has a value of type 'bytes'"),
        ({"x": 2**63}, OverflowError, None),
        ({"x": -(2**63) - 1}, OverflowError, None),
    ],
)
def test_parameter_conversion_errors(client, params, error, message):
    with pytest.raises(error) as info:
        client.query("RETURN $x AS x", params=params)
    if message:
        assert str(info.value).startswith(message)


def test_deeply_nested_parameters_are_refused(client):
    value = 1
    for _ in range(100000):
        value = [value]
    with pytest.raises((ValueError, RecursionError)):
        client.query("RETURN $x AS x", params={"x": value})
    assert client.ping() == "PONG"
