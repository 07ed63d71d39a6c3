"""Vector-index methods of TavriskClient: metrics, ranking, errors, conversions."""

import math
import random
import struct

import pytest

DIMENSION_MISMATCH = (
    "Vector error: Dimension mismatch: the index expects {expected}-dimensional vectors, got {got}. "
    "Set the index dimension with CREATE VECTOR INDEX ... OPTIONS {{dimensions: {got}}} "
    "(the default is 1536 when `dimensions` is omitted)."
)


def f32(x):
    """The 32-bit float nearest to x, widened back."""
    return struct.unpack("f", struct.pack("f", x))[0]


def f32_sum(values):
    """A sum in 32-bit floats, in order."""
    total = 0.0
    for v in values:
        total = f32(total + f32(v))
    return total


def reference_distance(metric, a, b):
    a = [f32(x) for x in a]
    b = [f32(x) for x in b]
    if metric == "l2":
        return f32(math.sqrt(f32_sum(f32((x - y) * (x - y)) for x, y in zip(a, b))))
    if metric == "dot":
        return f32(1.0 - f32_sum(f32(x * y) for x, y in zip(a, b)))
    dot = f32_sum(f32(x * y) for x, y in zip(a, b))
    na = f32_sum(f32(x * x) for x in a)
    nb = f32_sum(f32(y * y) for y in b)
    return max(0.0, 1.0 - max(-1.0, min(1.0, dot / (math.sqrt(na) * math.sqrt(nb)))))


STORED = {1: [10.0, 0.0], 2: [0.5, 0.0], 3: [1.0, 1.0], 4: [-1.0, 0.0]}


@pytest.mark.parametrize(
    "metric, order, distances",
    [
        # Same direction first (10 and 0.5 tie at 0, in insertion order), opposite last.
        ("cosine", [1, 2, 3, 4], [0.0, 0.0, f32(1.0 - f32(1.0 / f32(math.sqrt(2.0)))), 2.0]),
        ("l2", [2, 3, 4, 1], [0.5, 1.0, 2.0, 9.0]),
        # Largest dot product first: 1 - q.v.
        ("dot", [1, 3, 2, 4], [-9.0, 0.0, 0.5, 2.0]),
        ("inner_product", [1, 3, 2, 4], [-9.0, 0.0, 0.5, 2.0]),
        ("L2", [2, 3, 4, 1], [0.5, 1.0, 2.0, 9.0]),  # any letter case
    ],
)
def test_metric_order_and_distances(client, metric, order, distances):
    client.create_vector_index("Doc", "emb", 2, metric)
    for node, vector in STORED.items():
        client.add_vector("Doc", "emb", node, vector)
    hits = client.vector_search("Doc", "emb", [1.0, 0.0])
    assert [node for node, _ in hits] == order
    assert [d for _, d in hits] == pytest.approx(distances, abs=1e-6)
    assert all(type(node) is int and type(d) is float for node, d in hits)


@pytest.mark.parametrize("metric", ["cosine", "l2", "dot"])
def test_approximate_search_ranks_by_the_metric(client, metric):
    # More than 128 vectors: the approximate graph answers. Each query is
    # near one stored vector, so its nearest neighbour is clear.
    rng = random.Random(11)
    vectors = [[rng.gauss(0.0, 1.0) * rng.uniform(0.5, 3.0) for _ in range(16)] for _ in range(400)]
    client.create_vector_index("Doc", "emb", 16, metric)
    for node, vector in enumerate(vectors, start=1):
        client.add_vector("Doc", "emb", node, vector)
    for q in range(0, 400, 40):
        query = vectors[q]
        hits = client.vector_search("Doc", "emb", query, 5)
        assert len(hits) == 5
        expected = sorted(range(1, 401), key=lambda n: reference_distance(metric, query, vectors[n - 1]))
        assert hits[0][0] == expected[0]
        for node, distance in hits:
            assert distance == pytest.approx(reference_distance(metric, query, vectors[node - 1]), abs=1e-4)
        assert [d for _, d in hits] == sorted(d for _, d in hits)


def test_index_over_nodes_that_already_hold_vectors(client):
    client.query("CREATE (:Doc {emb: [1.0, 0.0]}), (:Doc {emb: [0.0, 1.0]}), (:Doc {emb: [1, 2, 3]}), "
                 "(:Page {emb: [1.0, 0.0]})")
    client.create_vector_index("Doc", "emb", 2, "l2")
    assert client.vector_search("Doc", "emb", [0.9, 0.0]) == [
        (1, pytest.approx(0.1, abs=1e-6)),
        (2, pytest.approx(math.hypot(0.9, 1.0))),
    ]
    # The index follows later writes too.
    client.query("CREATE (:Doc {emb: [0.9, 0.0]})")
    assert client.vector_search("Doc", "emb", [0.9, 0.0], 1) == [(5, 0.0)]


def test_second_create_replaces_the_index(client):
    client.create_vector_index("Doc", "emb", 2)
    client.add_vector("Doc", "emb", 7, [1.0, 0.0])
    assert client.vector_search("Doc", "emb", [1.0, 0.0]) == [(7, 0.0)]
    client.create_vector_index("Doc", "emb", 3, "dot")
    assert client.vector_search("Doc", "emb", [1.0, 0.0, 0.0]) == []
    with pytest.raises(RuntimeError, match="index expects 3-dimensional"):
        client.add_vector("Doc", "emb", 7, [1.0, 0.0])


@pytest.mark.parametrize("metric", ["euclidean", "l2 ", "", "cos"])
def test_unknown_metric_is_refused_and_changes_nothing(client, metric):
    client.create_vector_index("Doc", "emb", 2, "l2")
    client.add_vector("Doc", "emb", 1, [1.0, 0.0])
    with pytest.raises(RuntimeError) as caught:
        client.create_vector_index("Doc", "emb", 2, metric)
    assert str(caught.value) == "Vector error: Unsupported similarity metric: " + metric
    assert client.vector_search("Doc", "emb", [0.0, 0.0]) == [(1, 1.0)]  # still the l2 index


def test_add_vector_without_an_index(client):
    with pytest.raises(RuntimeError) as caught:
        client.add_vector("Doc", "emb", 1, [1.0])
    assert str(caught.value) == "Vector error: Index error: no vector index for :Doc(emb)"
    client.create_vector_index("Doc", "other", 1)
    with pytest.raises(RuntimeError, match=r"no vector index for :Doc\(emb\)"):
        client.add_vector("Doc", "emb", 1, [1.0])


def test_dimension_mismatch(client):
    client.create_vector_index("Doc", "emb", 3)
    with pytest.raises(RuntimeError) as caught:
        client.add_vector("Doc", "emb", 1, [1.0, 2.0])
    assert str(caught.value) == DIMENSION_MISMATCH.format(expected=3, got=2)
    with pytest.raises(RuntimeError) as caught:
        client.vector_search("Doc", "emb", [1.0, 2.0, 3.0, 4.0])
    assert str(caught.value) == DIMENSION_MISMATCH.format(expected=3, got=4)
    assert client.vector_search("Doc", "emb", [1.0, 2.0, 3.0]) == []  # nothing was stored
    # Without an index any length is fine.
    assert client.vector_search("Doc", "none", [1.0] * 7) == []


def test_k_and_node_ids(client):
    client.create_vector_index("Doc", "emb", 1)
    for node in range(1, 13):
        client.add_vector("Doc", "emb", node * 1000, [float(node)])  # no such nodes: never looked up
    assert len(client.vector_search("Doc", "emb", [1.0])) == 10
    assert client.vector_search("Doc", "emb", [1.0], 0) == []
    assert len(client.vector_search("Doc", "emb", [1.0], k=100)) == 12
    # One vector per node: adding again replaces it.
    client.add_vector("Doc", "emb", 1000, [-1.0])
    hits = client.vector_search("Doc", "emb", [1.0], 100)
    assert len(hits) == 12
    assert hits[-1] == (1000, 2.0)
    client.add_vector("Doc", "emb", 2**64 - 1, [1.0])
    assert (2**64 - 1) in [node for node, _ in client.vector_search("Doc", "emb", [1.0], 100)]


def test_distance_is_the_exact_32_bit_value(client):
    client.create_vector_index("Doc", "emb", 1, "l2")
    client.add_vector("Doc", "emb", 1, [0.0])
    assert client.vector_search("Doc", "emb", [0.1]) == [(1, 0.10000000149011612)]


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda c: c.add_vector("Doc", "emb", 1, "ab"), TypeError, "argument 'vector': a str cannot be read"),
        (lambda c: c.add_vector("Doc", "emb", 1, [1.0, "x"]), TypeError, "argument 'vector'"),
        (lambda c: c.add_vector("Doc", "emb", 1, 5), TypeError, "argument 'vector'"),
        (lambda c: c.add_vector("Doc", "emb", -1, [1.0, 2.0]), OverflowError, None),
        (lambda c: c.add_vector("Doc", "emb", 1.0, [1.0, 2.0]), TypeError, "argument 'node_id'"),
        (lambda c: c.vector_search("Doc", "emb", [1.0, 2.0], None), TypeError, "argument 'k'"),
        (lambda c: c.vector_search("Doc", "emb", "12"), TypeError, "argument 'query_vector'"),
        (lambda c: c.create_vector_index("Doc", "emb", 2, None), TypeError, "argument 'metric'"),
        (lambda c: c.create_vector_index("Doc", "emb", -2), OverflowError, None),
        (lambda c: c.create_vector_index("Doc", 5, 2), TypeError, "argument 'property'"),
    ],
)
def test_argument_errors(client, call, error, text):
    client.create_vector_index("Doc", "emb", 2)
    with pytest.raises(error) as caught:
        call(client)
    if text:
        assert text in str(caught.value)


def test_vectors_from_any_sequence(client):
    client.create_vector_index("Doc", "emb", 2)
    client.add_vector("Doc", "emb", 1, (1, 0))
    client.add_vector("Doc", "emb", 2, range(0, 2))
    assert client.vector_search("Doc", "emb", (1.0, 0.0)) == [(1, 0.0), (2, 1.0)]
