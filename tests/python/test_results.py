"""QueryResult and ServerStatus: lengths, representations and conversions."""
import pytest


def test_empty_result(client):
    result = client.query("CREATE (n:Empty)")
    assert len(result) == 0
    assert not result
    assert result.columns == [] and result.records == [] and result.nodes == [] and result.edges == []
    assert repr(result) == "QueryResult(columns=[], records=0)"


def test_length_and_repr(client):
    result = client.query("UNWIND [1, 2, 3] AS n RETURN n, n AS m")
    assert len(result) == 3 and result
    assert result.columns == ["n", "m"]
    assert repr(result) == 'QueryResult(columns=["n", "m"], records=3)'


@pytest.mark.parametrize(
    "text, shown",
    [
        ('a"b\nc', r'a\"b\nc'),
        ("tab\there\r", r"tab\there\r"),
        ("back\\\\slash", r"back\\\\slash"),
        ("caf\u00e9", "caf\u00e9"),
        ("e\u0301", r"e\u{301}"),
        ("bell\u0007", r"bell\u{7}"),
        ("zero\u200bwidth", r"zero\u{200b}width"),
    ],
)
def test_repr_escapes_column_names(client, text, shown):
    # An unaliased item is named by its source text, quotes included.
    result = client.query(f"RETURN '{text}'")
    assert result.columns == [f"'{text}'"]
    assert repr(result) == f"QueryResult(columns=[\"'{shown}'\"], records=1)"


def test_reads_build_new_objects(client):
    result = client.query("RETURN [1, 2] AS l, {k: 'v'} AS m")
    first = result.records
    second = result.records
    assert first == second == [[[1, 2], {"k": "v"}]]
    assert first is not second and first[0][0] is not second[0][0]
    first.append("x")
    first[0][1]["k"] = "changed"
    assert result.records == [[[1, 2], {"k": "v"}]]
    columns = result.columns
    columns.append("y")
    assert result.columns == ["l", "m"]


@pytest.mark.parametrize(
    "value, expected",
    [
        (9223372036854775807, 9223372036854775807),
        (-9223372036854775808, -9223372036854775808),
        (-1, -1),
        (1.5, 1.5),
        (True, True),
        (None, None),
        ("text", "text"),
        ("", ""),
        ([], []),
        ({}, {}),
    ],
)
def test_scalar_round_trip(client, value, expected):
    [[got]] = client.query("RETURN $v AS v", params={"v": value}).records
    assert got == expected and type(got) is type(expected)


def test_maps_come_back_in_key_order(client):
    [[m]] = client.query("RETURN {b: 1, a: 2, c: {z: 1, y: 2}} AS m").records
    assert list(m) == ["a", "b", "c"]
    assert list(m["c"]) == ["y", "z"]


def test_keys_beyond_those_kept_per_conversion(client):
    # Past a few thousand distinct keys a conversion stops keeping their
    # strs; keys then made per object, nested ones too, read the same.
    keys = [f"k{i:05}" for i in range(5000)]
    outer = {key: {key: [key], "z": i} for i, key in enumerate(keys)}
    result = client.query("RETURN $m AS m, $m AS again", params={"m": outer})
    assert result.records == [[outer, outer]]
    assert list(result.records[0][0]) == sorted(keys)


def test_nodes_and_edges(client):
    result = client.query("CREATE (a:P {name: 'a'})-[r:KNOWS {since: 2020}]->(b) RETURN a, r, b, a AS again")
    [[a, r, b, again]] = result.records
    assert a == again
    assert list(a) == ["id", "labels", "properties"]
    assert a["labels"] == ["P"] and a["properties"] == {"name": "a"}
    assert list(b) == ["id", "labels", "properties"]
    assert b["labels"] == [] and b["properties"] == {}
    assert list(r) == ["id", "properties", "source", "target", "type"]
    assert r == {"id": r["id"], "properties": {"since": 2020}, "source": a["id"], "target": b["id"], "type": "KNOWS"}
    assert all(isinstance(x, str) and x.isdigit() for x in (a["id"], b["id"], r["id"]))
    assert sorted(n["id"] for n in result.nodes) == sorted([a["id"], b["id"]])
    assert result.edges == [r]
    for node in result.nodes:
        assert list(node) == ["id", "labels", "properties"]


def test_paths(client):
    client.query("CREATE (a:P {id: 1})-[:R]->(b:P {id: 2})")
    [[p]] = client.query("MATCH p = (a:P {id: 1})-[:R]->(b) RETURN p").records
    assert list(p) == ["edges", "length", "nodes"]
    assert p["length"] == 1 and len(p["edges"]) == 1 and len(p["nodes"]) == 2


def test_lists_hold_structured_values(client):
    client.query("CREATE (a:P {id: 1})-[:R]->(b:P {id: 2})")
    result = client.query("MATCH (a:P {id: 1})-[r:R]->(b) RETURN [a, r, null, 1] AS l, {node: b} AS m")
    [[items, m]] = result.records
    assert items[0]["properties"] == {"id": 1}
    assert items[1]["type"] == "R"
    assert items[2:] == [None, 1]
    assert m["node"]["properties"] == {"id": 2}
    # Only values held directly by a column are gathered.
    assert result.nodes == [] and result.edges == []


def test_read_results_span_many_chunks(client):
    client.query("UNWIND range(0, 4999) AS i CREATE (:N {i: i, s: 'v' + toString(i)})")
    expected = [[i, f"v{i}", i * 0.5, None] for i in range(0, 5000, 3)]
    for run in (client.query, client.query_readonly):
        result = run("MATCH (n:N) WHERE n.i % 3 = 0 RETURN n.i AS i, n.s AS s, n.i * 0.5 AS h, n.gone AS g ORDER BY i")
        assert result.columns == ["i", "s", "h", "g"]
        assert len(result) == len(expected)
        assert result.records == expected


def test_read_path_gathers_nodes_and_edges(client):
    client.query("CREATE (a:P {name: 'a'})-[:KNOWS {since: 2020}]->(b:Q), (c:P {name: 'c'})")
    result = client.query_readonly("MATCH (a:P)-[r]->(b) RETURN a, r, b, a AS again, [b] AS l")
    [[a, r, b, again, l]] = result.records
    assert a == again and l == [b]
    assert a["labels"] == ["P"] and a["properties"] == {"name": "a"}
    assert b["labels"] == ["Q"] and b["properties"] == {}
    assert r == {"id": r["id"], "properties": {"since": 2020}, "source": a["id"], "target": b["id"], "type": "KNOWS"}
    assert sorted(result.nodes, key=lambda n: n["id"]) == sorted([a, b], key=lambda n: n["id"])
    assert result.edges == [r]
    nodes = client.query("MATCH (n:P) RETURN n ORDER BY n.name").records
    assert [n["properties"]["name"] for [n] in nodes] == ["a", "c"]


def test_status(client):
    status = client.status()
    assert (status.status, status.version, status.nodes, status.edges) == ("healthy", status.version, 0, 0)
    parts = status.version.split(".")
    assert len(parts) == 3 and all(p.isdigit() for p in parts)
    client.query("CREATE (a)-[:R]->(b)")
    status = client.status()
    assert (status.nodes, status.edges) == (2, 1)
    assert repr(status) == f"ServerStatus(status='healthy', version='{status.version}', nodes=2, edges=1)"


def test_node_objects_of_many_procedure_rows_read_as_each_node_alone(client):
    # Enough nodes that a result's node objects take their properties at the
    # end, in id order: several label sets, keys differing in name but not
    # in number, values of several kinds, nodes without properties, and ids
    # freed by deletes and taken again.
    client.query("UNWIND range(0, 5999) AS i CREATE (:A {i: i, s: 'v' + toString(i)})")
    client.query("MATCH (n:A) WHERE n.i % 7 = 0 DETACH DELETE n")
    kinds = ("CREATE (:A:B {i: i, f: i * 0.5, t: true})", "CREATE (:B {i: i, l: [i, 'x', 1.5]})", "CREATE ()",
             "CREATE (:C {a: i, b: CASE WHEN i % 2 = 0 THEN 'b' END, c: CASE WHEN i % 2 = 1 THEN -i END})")
    for j in range(0, 3000, 4):
        for create in kinds:
            client.query(f"UNWIND range({j}, {j + 3}) AS i " + create)
    client.query("MATCH (a:A), (c:C) WHERE a.i = c.a CREATE (a)-[:R]->(c)")
    ids = [row[0] for row in client.query("MATCH (n) RETURN id(n) AS id").records]
    assert len(ids) > 8000
    alone = {}
    for i in ids:
        [[node]] = client.query("MATCH (n) WHERE id(n) = $id RETURN n", params={"id": i}).records
        alone[node["id"]] = node
    for text in ("CALL algo.pageRank()",
                 "CALL algo.pageRank() YIELD node, score RETURN node, score, node AS again"):
        result = client.query(text)
        assert len(result.records) == len(ids)
        scores = [row[1] for row in result.records]
        assert scores == sorted(scores, reverse=True)
        for row in result.records:
            assert row[0] == alone[row[0]["id"]]
            if len(row) == 3:
                assert row[2] == row[0]
        assert result.nodes == [row[0] for row in result.records]
