"""Floats that are not finite reach Python as floats on the embedded road:
in a cell, inside lists and maps, and as property values of nodes and
relationships, whether a query computed them or a parameter brought them."""
import math

import pytest

POS, NEG, NAN = "7.0 / 0", "-7.0 / 0", "0.0 / 0"


def same(got, want):
    """Equality that takes NaN as equal to NaN, through lists and dicts."""
    if isinstance(want, float) and math.isnan(want):
        return isinstance(got, float) and math.isnan(got)
    if isinstance(want, list):
        return isinstance(got, list) and len(got) == len(want) and all(map(same, got, want))
    if isinstance(want, dict):
        return isinstance(got, dict) and list(got) == list(want) and all(same(got[k], want[k]) for k in want)
    return type(got) is type(want) and got == want


@pytest.mark.parametrize(
    "expression, want",
    [
        (POS, math.inf),
        (NEG, -math.inf),
        (NAN, math.nan),
        (f"[{POS}, 1.5, {NEG}, {NAN}, null]", [math.inf, 1.5, -math.inf, math.nan, None]),
        (f"{{b: {NEG}, a: [{NAN}], c: {{d: {POS}}}}}", {"a": [math.nan], "b": -math.inf, "c": {"d": math.inf}}),
        (f"[[{POS}]]", [[math.inf]]),
    ],
)
def test_computed_values(client, expression, want):
    [[got]] = client.query(f"RETURN {expression} AS v").records
    assert same(got, want)


@pytest.mark.parametrize(
    "value",
    [math.inf, -math.inf, math.nan, [1.0, math.inf], {"k": -math.inf, "n": math.nan}],
)
def test_parameters_come_back(client, value):
    [[got]] = client.query("RETURN $v AS v", params={"v": value}).records
    assert same(got, value)


def test_properties_of_nodes_and_relationships(client):
    client.query(
        f"CREATE (:F {{pos: {POS}, neg: {NEG}, nan: {NAN}, l: [{POS}, {NEG}]}})-[:R {{w: {NAN}}}]->(:G)"
    )
    result = client.query("MATCH (f:F)-[r:R]->() RETURN f, r, f.pos AS pos, f.l AS l")
    [[f, r, pos, l]] = result.records
    props = {"l": [math.inf, -math.inf], "nan": math.nan, "neg": -math.inf, "pos": math.inf}
    assert same(f["properties"], props)
    assert same(r["properties"], {"w": math.nan})
    assert same([pos, l], [math.inf, [math.inf, -math.inf]])
    [node] = result.nodes
    [edge] = result.edges
    assert same(node["properties"], props)
    assert same(edge["properties"], {"w": math.nan})



NANS = {"pos": math.nan, "neg": -math.nan}


def is_nan(x):
    return isinstance(x, float) and math.isnan(x)


@pytest.mark.parametrize(
    "query",
    [
        "UNWIND [$pos, $neg, 0.0 / 0.0, -(0.0 / 0.0)] AS x RETURN DISTINCT x",
        "UNWIND [$neg, $pos] AS x WITH DISTINCT x RETURN x",
        "RETURN $pos AS x UNION RETURN $neg AS x UNION RETURN 0.0 / 0.0 AS x",
        "UNWIND [[$pos], [$neg], [0.0 / 0.0]] AS x RETURN DISTINCT x[0] AS x",
        "UNWIND [$pos, $neg, 0.0 / 0.0] AS x RETURN x, count(*) AS c",
    ],
)
def test_every_nan_parameter_is_one_distinct_value(client, query):
    records = client.query(query, params=NANS).records
    assert len(records) == 1 and is_nan(records[0][0])


@pytest.mark.parametrize("nan", ["$pos", "$neg", "0.0 / 0.0", "-(0.0 / 0.0)"])
def test_nan_parameters_are_one_key_and_above_every_number(client, nan):
    [[hi, lo, c, d]] = client.query(
        f"UNWIND [{nan}, 5, $pos, $neg, -1.0 / 0] AS x "
        "RETURN max(x) AS hi, min(x) AS lo, count(DISTINCT x) AS c, collect(DISTINCT x) AS d",
        params=NANS,
    ).records
    assert is_nan(hi) and lo == -math.inf and c == 3
    assert same(d, [-math.inf, 5, math.nan])
    rows = client.query(f"UNWIND [$neg, 5, {nan}, $pos] AS x RETURN x ORDER BY x", params=NANS).records
    assert rows[0] == [5] and all(is_nan(x) for [x] in rows[1:])
    groups = client.query(
        f"UNWIND [{nan}, $neg, $pos, 1] AS x RETURN x, count(*) AS c ORDER BY c", params=NANS
    ).records
    assert same(groups, [[1, 1], [math.nan, 3]])


def test_lists_of_nan_parameters_are_one_key(client):
    records = client.query(
        "UNWIND [$l, $m, [0.0 / 0.0], [$pos], [$neg]] AS l RETURN l, count(*) AS c",
        params={"l": [math.nan], "m": [-math.nan], **NANS},
    ).records
    assert same(records, [[[math.nan], 5]])


def test_nan_keys_of_a_property_index(client):
    client.query("CREATE INDEX ON :F(f)")
    client.query("CREATE (:F {f: $pos, n: 'a'}), (:F {f: $neg, n: 'b'}), (:F {f: 2.5, n: 'c'})", params=NANS)
    [[hi, lo, c]] = client.query("MATCH (n:F) RETURN max(n.f) AS hi, min(n.f) AS lo, count(DISTINCT n.f) AS c").records
    assert is_nan(hi) and lo == 2.5 and c == 2
    assert client.query("MATCH (n:F) WHERE n.f = $pos RETURN n.n", params=NANS).records == []
    assert client.query("MATCH (n:F) WHERE n.f > 0 RETURN n.n AS n").records == [["c"]]
    assert client.query("MATCH (n:F) RETURN n.n AS n ORDER BY n.f, n").records == [["c"], ["a"], ["b"]]
    client.query("MATCH (n:F {n: 'a'}) DELETE n")
    rows = client.query("MATCH (n:F) RETURN n.n AS n, n.f AS f ORDER BY n").records
    assert same(rows, [["b", math.nan], ["c", 2.5]])
    assert client.query("MATCH (n:F) WHERE n.f < 3 RETURN n.n AS n").records == [["c"]]
