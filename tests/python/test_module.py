"""The module surface: classes, docstrings, signatures and argument rules."""
import importlib.util
import inspect

import pytest

import tavrisk
from tavrisk import QueryResult, ServerStatus, TavriskClient

QUERY_DESCRIPTION = (
    "Execute a Cypher query.\n"
    "\n"
    "`graph` selects the target graph. This build serves a single graph, `\"default\"`,\n"
    "and the server rejects any other name, so datasets written under different graph\n"
    "names never merge into one. To keep datasets apart here, run a separate instance\n"
    "per dataset."
)
PARAMS_DESCRIPTION = (
    "\n\n`params` is a dict of values for the statement's `$name` parameters, keyed by\n"
    "name without the `$`; values may be None, bool, int, float, str, list or dict."
)


def test_module_docstring_and_exports():
    assert tavrisk.__doc__ == "Python module for the Tavrisk Graph Database"
    assert tavrisk.__all__ == ["TavriskClient", "QueryResult", "ServerStatus"]
    public = sorted(name for name in vars(tavrisk) if not name.startswith("__"))
    assert public == ["QueryResult", "ServerStatus", "TavriskClient"]


def test_loading_the_module_again_keeps_the_first_one():
    spec = importlib.util.find_spec("tavrisk")
    again = importlib.util.module_from_spec(spec)
    assert again is tavrisk
    assert again.TavriskClient is TavriskClient


def test_class_docstrings():
    assert TavriskClient.__doc__ == (
        "Python client for the Tavrisk Graph Database.\n\n"
        "Create with `TavriskClient.embedded()` for in-process mode\n"
        "or `TavriskClient.connect(url)` for remote mode."
    )
    assert QueryResult.__doc__ == "Query result returned from Cypher queries"
    assert ServerStatus.__doc__ == "Server status information"


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("embedded", "()", "Create an in-process embedded client (no server needed)"),
        ("query", '($self, cypher, graph="default", params=None)', QUERY_DESCRIPTION + PARAMS_DESCRIPTION),
        (
            "query_readonly",
            '($self, cypher, graph="default", params=None)',
            "Execute a read-only Cypher query.\n\nSee `query` for what `graph` does -- and does not -- select."
            + PARAMS_DESCRIPTION,
        ),
        ("status", "($self)", "Get server status"),
        ("ping", "($self)", "Ping the server"),
        ("delete_graph", '($self, graph="default")', "Delete a graph"),
        ("list_graphs", "($self)", "List graphs"),
    ],
)
def test_method_signatures_and_docstrings(name, signature, doc):
    method = getattr(TavriskClient, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


def test_signatures_read_by_inspect():
    params = inspect.signature(TavriskClient.query).parameters
    assert list(params) == ["self", "cypher", "graph", "params"]
    assert params["graph"].default == "default"
    assert params["params"].default is None


@pytest.mark.parametrize("cls", [TavriskClient, QueryResult, ServerStatus])
def test_classes_have_no_constructor_and_no_subclasses(cls):
    assert cls.__name__ == cls.__qualname__ == cls.__name__.split(".")[-1]
    with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_instances_are_closed(client):
    result = client.query("RETURN 1 AS one")
    status = client.status()
    for obj, attr in [(result, "columns"), (result, "records"), (result, "nodes"), (result, "edges"),
                      (status, "status"), (status, "version"), (status, "nodes"), (status, "edges")]:
        with pytest.raises(AttributeError):
            setattr(obj, attr, None)
    for obj in (client, result, status):
        with pytest.raises(AttributeError):
            obj.extra = 1
        assert not hasattr(obj, "__dict__")


def test_client_repr(client):
    assert repr(client) == "TavriskClient(mode='embedded')"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "TavriskClient.query() missing 1 required positional argument: 'cypher'"),
        (("RETURN 1", "default", None, "x"), {}, "TavriskClient.query() takes from 1 to 3 positional arguments but 4 were given"),
        (("RETURN 1",), {"cypher": "RETURN 2"}, "TavriskClient.query() got multiple values for argument 'cypher'"),
        (("RETURN 1",), {"graf": "default"}, "TavriskClient.query() got an unexpected keyword argument 'graf'"),
        ((None,), {}, "argument 'cypher': expected str, got 'NoneType'"),
        (("RETURN 1", None), {}, "argument 'graph': expected str, got 'NoneType'"),
        (("RETURN 1",), {"graph": 5}, "argument 'graph': expected str, got 'int'"),
        ((b"RETURN 1",), {}, "argument 'cypher': expected str, got 'bytes'"),
        (("RETURN 1",), {"params": [1]}, "argument 'params': expected dict or None, got 'list'"),
    ],
)
def test_argument_errors(client, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        client.query(*args, **kwargs)
    assert str(info.value) == message


def test_arguments_by_position_or_keyword(client):
    class Text(str):
        pass

    by_position = client.query("RETURN 1 AS one", "default")
    by_keyword = client.query(cypher="RETURN 1 AS one", graph="default")
    subclass = client.query(Text("RETURN 1 AS one"), graph=Text("default"))
    assert by_position.records == by_keyword.records == subclass.records == [[1]]
    assert client.query_readonly(graph="default", cypher="RETURN 2 AS two").records == [[2]]
    assert client.delete_graph(graph="default") is None
    with pytest.raises(TypeError, match="takes from 0 to 1 positional arguments but 2 were given"):
        client.delete_graph("default", "extra")
    with pytest.raises(TypeError):
        client.ping(1)
    with pytest.raises(TypeError):
        TavriskClient.embedded(1)


def test_unencodable_text_raises_the_interpreter_error(client):
    with pytest.raises(UnicodeEncodeError):
        client.query("RETURN '\ud800'")
