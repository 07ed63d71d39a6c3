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

