"""Graph-algorithm methods of TavriskClient: results, argument rules, refusal on a remote client."""

import math

import pytest

import tavrisk
from tavrisk import TavriskClient

REFUSAL = "Algorithm methods are only available in embedded mode. Use TavriskClient.embedded()."


def build(client, statement):
    client.query(statement)
    return client


@pytest.fixture
def one_edge(client):
    """Nodes 1 and 2, one edge from 1 to 2."""
    return build(client, "CREATE (a:N), (b:N), (a)-[:R]->(b)")


# ---- results on small graphs ----

def test_empty_database(client):
    assert client.page_rank() == {}
    assert client.wcc() == {"components": {}, "component_count": 0}
    assert client.scc() == {"components": {}, "component_count": 0}
    assert client.triangle_count() == 0
    # Node 1 is not in the view.
    assert client.bfs(1, 1) is None
    assert client.dijkstra(1, 1) is None


def test_one_edge(one_edge):
    c = one_edge
    assert c.wcc() == {"components": {0: [1, 2]}, "component_count": 1}
    assert c.scc() == {"components": {0: [2], 1: [1]}, "component_count": 2}
    assert c.page_rank(iterations=0) == {1: 0.5, 2: 0.5}
    assert c.page_rank(label=None, iterations=0) == c.page_rank(iterations=0)


@pytest.mark.parametrize(
    "method, source, target, expected",
    [
        ("bfs", 1, 1, {"path": [1], "cost": 0.0}),
        ("bfs", 1, 2, {"path": [1, 2], "cost": 1.0}),
        ("bfs", 2, 1, None),  # edges are followed in their own direction only
        ("dijkstra", 1, 2, {"path": [1, 2], "cost": 1.0}),
        ("dijkstra", 2, 1, None),
        ("bfs", True, 2, {"path": [1, 2], "cost": 1.0}),  # a bool is an int
    ],
)
def test_paths_on_one_edge(one_edge, method, source, target, expected):
    result = getattr(one_edge, method)(source, target)
    assert result == expected
    if result is not None:
        assert list(result) == ["path", "cost"]
        assert type(result["cost"]) is float


@pytest.mark.parametrize(
    "setup, call, expected",
    [
        # A missing weight counts 1.0; an Integer weight is converted.
        ("CREATE (a), (b), (c), (a)-[:R {w: 5}]->(b), (b)-[:R]->(c)", {"weight_property": "w"}, 6.0),
        ("CREATE (a), (b), (c), (a)-[:R {w: 5}]->(b), (b)-[:R]->(c)", {}, 2.0),
        ("CREATE (a), (b), (c), (a)-[:R {w: 0.25}]->(b), (b)-[:R {w: 'x'}]->(c)", {"weight_property": "w"}, 1.25),
    ],
)
def test_dijkstra_weights(client, setup, call, expected):
    build(client, setup)
    assert client.dijkstra(1, 3, **call) == {"path": [1, 2, 3], "cost": expected}


def test_dijkstra_never_uses_a_negative_weight(client):
    build(client, "CREATE (a), (b), (a)-[:R {w: -1}]->(b)")
    assert client.dijkstra(1, 2, weight_property="w") is None
    assert client.dijkstra(1, 2) == {"path": [1, 2], "cost": 1.0}


def test_label_and_edge_type_select(client):
    # 1 -> 2 -> 3 with node 2 not labelled; a direct 1 -> 3 edge of another type.
    build(client, "CREATE (a:L), (b), (c:L), (a)-[:R]->(b), (b)-[:R]->(c), (a)-[:S]->(c)")
    assert client.bfs(1, 3, label="L", edge_type="R") is None
    assert client.bfs(1, 3, edge_type="R") == {"path": [1, 2, 3], "cost": 2.0}
    assert client.bfs(1, 3, label="L") == {"path": [1, 3], "cost": 1.0}
    assert client.bfs(1, 3, edge_type="r") is None  # letter case counts
    split = client.wcc(label="L", edge_type="R")
    assert split["component_count"] == 2
    assert sorted(split["components"].values()) == [[1], [3]]
    assert client.page_rank(label="Missing") == {}


@pytest.mark.parametrize(
    "edges, count",
    [
        ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a)", 1),
        ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (b)-[:R]->(a)", 1),  # a reversed edge adds nothing
        ("(a)-[:R]->(b), (b)-[:R]->(c), (a)-[:R]->(c), (c)-[:R]->(d), (d)-[:R]->(a)", 2),
        ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(d)", 0),
    ],
)
def test_triangles_ignore_direction_and_repeats(client, edges, count):
    build(client, f"CREATE (a), (b), (c), (d), {edges}")
    assert client.triangle_count() == count


def test_page_rank_scores(client):
    build(client, "CREATE (a), (b), (c), (a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (a)-[:R]->(c)")
    scores = client.page_rank()
    assert sorted(scores) == [1, 2, 3]
    assert all(type(v) is float for v in scores.values())
    assert math.isclose(sum(scores.values()), 1.0, rel_tol=1e-9)
    assert scores[3] > scores[2]  # node 3 has two in-edges
    # A damping of 0 leaves everyone at 1/n after one iteration.
    assert client.page_rank(damping=0, iterations=1) == pytest.approx({1: 1 / 3, 2: 1 / 3, 3: 1 / 3})


# ---- principal component analysis ----

PCA_KEYS = ["components", "explained_variance", "explained_variance_ratio", "mean", "std_dev", "n_samples",
            "n_features"]


def test_pca_cells_and_shape(client):
    # Integer as float, Float as is, String, Boolean and missing as 0.0.
    build(client, "CREATE (:P {x: 3, y: 1.5}), (:P {x: 'text', y: 2.5}), (:P {x: true}), (:Q {x: 9, y: 9.0})")
    result = client.pca(["x", "y"], label="P")
    assert list(result) == PCA_KEYS
    assert result["n_samples"] == 3
    assert result["n_features"] == 2
    assert result["mean"] == pytest.approx([1.0, 4.0 / 3.0])
    assert result["std_dev"] == [1.0, 1.0]
    assert len(result["components"]) == 2
    for component in result["components"]:
        assert len(component) == 2
        assert math.isclose(sum(x * x for x in component), 1.0, rel_tol=1e-9)
    assert sum(result["explained_variance_ratio"]) == pytest.approx(1.0)
    # Without a label every node counts.
    assert client.pca(["x", "y"])["n_samples"] == 4


def test_pca_keeps_no_more_components_than_names_and_nodes(client):
    build(client, "CREATE (:P {v: 1}), (:P {v: 2}), (:P {v: 6})")
    result = client.pca(("v",), label="P", n_components=5)  # a tuple works like a list
    assert result == {
        "components": [[1.0]],
        "explained_variance": [pytest.approx(7.0)],
        "explained_variance_ratio": [1.0],
        "mean": [3.0],
        "std_dev": [1.0],
        "n_samples": 3,
        "n_features": 1,
    }
    assert client.pca(["v", "v"], label="P")["n_features"] == 2  # repeats kept


def test_pca_with_nothing_selected(client):
    build(client, "CREATE (:P {v: 1})")
    assert client.pca(["v"], label="Nobody") == {
        "components": [],
        "explained_variance": [],
        "explained_variance_ratio": [],
        "mean": [0.0],
        "std_dev": [1.0],
        "n_samples": 0,
        "n_features": 1,
    }


def test_pca_refusals(client):
    with pytest.raises(TypeError, match="argument 'properties': a str cannot be read as a list of str"):
        client.pca("v")
    with pytest.raises(TypeError, match="argument 'properties'"):
        client.pca(["v", 1])
    with pytest.raises(TypeError, match="argument 'properties'"):
        client.pca(None)
    with pytest.raises(RuntimeError, match="^Algorithm error: pca needs at least one property name$"):
        client.pca([])


# ---- argument conversion ----

@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda c: c.bfs(-1, 2), OverflowError, None),
        (lambda c: c.bfs(2**64, 2), OverflowError, None),
        (lambda c: c.bfs(1.5, 2), TypeError, "argument 'source'"),
        (lambda c: c.bfs(1, None), TypeError, "argument 'target'"),
        (lambda c: c.bfs(1), TypeError, "missing 1 required positional argument: 'target'"),
        (lambda c: c.dijkstra(1, 2, weight_property=3), TypeError, "argument 'weight_property'"),
        (lambda c: c.page_rank(damping=None), TypeError, "argument 'damping'"),
        (lambda c: c.page_rank(tolerance="small"), TypeError, "argument 'tolerance'"),
        (lambda c: c.page_rank(iterations=None), TypeError, "argument 'iterations'"),
        (lambda c: c.page_rank(iterations=-1), OverflowError, None),
        (lambda c: c.page_rank(label=1), TypeError, "argument 'label'"),
        (lambda c: c.wcc(edge_type=b"R"), TypeError, "argument 'edge_type'"),
        (lambda c: c.pca(["v"], n_components=None), TypeError, "argument 'n_components'"),
        (lambda c: c.triangle_count(None, None, None), TypeError, "takes from 0 to 2 positional arguments"),
        (lambda c: c.scc(labels="L"), TypeError, "unexpected keyword argument 'labels'"),
    ],
)
def test_argument_errors(client, call, error, text):
    with pytest.raises(error) as caught:
        call(client)
    if text:
        assert text in str(caught.value)


def test_conversion_error_keeps_its_cause(client):
    with pytest.raises(TypeError) as caught:
        client.bfs(1.5, 2)
    assert str(caught.value) == "argument 'source': 'float' object cannot be interpreted as an integer"
    assert isinstance(caught.value.__cause__, TypeError)


def test_numbers_with_index_and_float_forms(one_edge):
    class Index:
        def __index__(self):
            return 1

    class Real:
        def __float__(self):
            return 0.0

    assert one_edge.bfs(Index(), 2) == {"path": [1, 2], "cost": 1.0}
    assert one_edge.page_rank(damping=Real(), iterations=1) == {1: 0.5, 2: 0.5}


# ---- remote client ----

REMOTE_CALLS = [
    ("page_rank", ()),
    ("wcc", ()),
    ("scc", ()),
    ("bfs", (1, 2)),
    ("dijkstra", (1, 2)),
    ("pca", (["x"],)),
    ("triangle_count", ()),
    ("create_vector_index", ("L", "p", 3)),
    ("add_vector", ("L", "p", 1, [1.0])),
    ("vector_search", ("L", "p", [1.0])),
]


@pytest.mark.parametrize("name, args", REMOTE_CALLS)
def test_remote_client_refuses(name, args):
    # Nothing listens on port 9: a request would fail with an HTTP error instead.
    client = TavriskClient.connect("http://127.0.0.1:9")
    with pytest.raises(RuntimeError) as caught:
        getattr(client, name)(*args)
    assert str(caught.value) == REFUSAL


@pytest.mark.parametrize(
    "name, args, error",
    [
        ("bfs", ("x", 2), TypeError),
        ("pca", ("x",), TypeError),
        ("add_vector", ("L", "p", -1, [1.0]), OverflowError),
        ("vector_search", ("L", "p", "text"), TypeError),
        ("create_vector_index", ("L", "p", 3, None), TypeError),
    ],
)
def test_remote_client_converts_arguments_first(name, args, error):
    client = TavriskClient.connect("http://127.0.0.1:9")
    with pytest.raises(error):
        getattr(client, name)(*args)


# ---- signatures ----

@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("page_rank", "($self, label=None, edge_type=None, damping=0.85, iterations=20, tolerance=1e-6)",
         "Run PageRank on the graph.\nReturns dict mapping node_id -> score."),
        ("wcc", "($self, label=None, edge_type=None)",
         "Detect weakly connected components.\n"
         "Returns dict with 'components' (dict of component_id -> list of node IDs) and 'component_count'."),
        ("scc", "($self, label=None, edge_type=None)",
         "Detect strongly connected components.\nReturns dict with 'components' and 'component_count'."),
        ("bfs", "($self, source, target, label=None, edge_type=None)",
         "Breadth-first search from source to target.\n"
         "Returns dict with 'path' (list of node IDs) and 'cost', or None if no path."),
        ("dijkstra", "($self, source, target, label=None, edge_type=None, weight_property=None)",
         "Dijkstra's shortest path from source to target (weighted).\n"
         "Returns dict with 'path' and 'cost', or None if no path."),
        ("pca", "($self, properties, label=None, n_components=2)",
         "Run PCA on node numeric properties.\n"
         "Returns dict with 'components', 'explained_variance', 'explained_variance_ratio',\n"
         "'mean', 'std_dev', 'n_samples', 'n_features'."),
        ("triangle_count", "($self, label=None, edge_type=None)", "Count triangles in the graph."),
        ("create_vector_index", '($self, label, property, dimensions, metric="cosine")',
         'Create a vector index for a label/property.\nmetric: "cosine", "l2", or "dot"'),
        ("add_vector", "($self, label, property, node_id, vector)", "Add a vector for a node in a vector index."),
        ("vector_search", "($self, label, property, query_vector, k=10)",
         "Search for k nearest neighbors. Returns list of (node_id, distance) tuples."),
    ],
)
def test_signatures_and_docstrings(name, signature, doc):
    method = getattr(TavriskClient, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


def test_keyword_arguments(one_edge):
    assert one_edge.bfs(target=2, source=1, label="N", edge_type="R") == {"path": [1, 2], "cost": 1.0}
    assert one_edge.dijkstra(1, 2, None, None, None) == {"path": [1, 2], "cost": 1.0}
    assert one_edge.pca(properties=["x"], label="N", n_components=1)["n_samples"] == 2


def test_algorithms_leave_the_store_unchanged(one_edge):
    before = one_edge.status()
    one_edge.page_rank()
    one_edge.pca(["x"])
    after = one_edge.status()
    assert (before.nodes, before.edges) == (after.nodes, after.edges) == (2, 1)
    assert isinstance(tavrisk.TavriskClient.embedded().page_rank(), dict)
