"""Bounds on one property, worked out a chunk of rows at a time, against the
same rules written out here: a CASE of ascending bounds, a range of two
comparisons in a MATCH's WHERE, and a list of integers indexed per row. The
values mix integers with floats, texts and missing properties, and every
statement sees enough rows for the column evaluation to take them."""
import bisect

from hypothesis import given, settings
from hypothesis import strategies as st

import tavrisk

VALUES = st.one_of(
    st.integers(min_value=-50, max_value=50),
    st.integers(min_value=-50, max_value=50),
    st.floats(min_value=-50, max_value=50, allow_nan=False),
    st.just("a"),
    st.none(),
)


def load(values):
    t = tavrisk.TavriskClient.embedded()
    for i, v in enumerate(values):
        if v is None:
            t.query("CREATE (:N {i: $i})", params={"i": i})
        else:
            t.query("CREATE (:N {i: $i, v: $v})", params={"i": i, "v": v})
    return t


def numeric(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


@settings(max_examples=40, deadline=None)
@given(st.lists(VALUES, min_size=40, max_size=60),
       st.lists(st.integers(min_value=-60, max_value=60), min_size=4, max_size=9, unique=True),
       st.sampled_from(["<", "<="]), st.booleans())
def test_a_case_of_ascending_bounds_takes_the_first_bound_that_holds(values, bounds, op, with_else):
    bounds.sort()
    t = load(values)
    whens = " ".join(f"WHEN n.v {op} {c} THEN {k + 1}" for k, c in enumerate(bounds))
    other = " ELSE 0" if with_else else ""
    rows = t.query(f"MATCH (n:N) RETURN n.i AS i, CASE {whens}{other} END AS b ORDER BY i").records
    for i, b in rows:
        v = values[i]
        expected = 0 if with_else else None
        if numeric(v):
            for k, c in enumerate(bounds):
                if (v < c) if op == "<" else (v <= c):
                    expected = k + 1
                    break
        assert b == expected, (v, bounds, op)


@settings(max_examples=40, deadline=None)
@given(st.lists(VALUES, min_size=40, max_size=60), st.integers(min_value=-55, max_value=55),
       st.integers(min_value=-55, max_value=55), st.sampled_from([">", ">="]), st.sampled_from(["<", "<="]),
       st.booleans())
def test_a_range_of_one_property_keeps_the_values_both_bounds_keep(values, lo, hi, low_op, high_op, params):
    t = load(values)
    if params:
        text = f"MATCH (n:N) WHERE n.v {low_op} $lo AND n.v {high_op} $hi RETURN n.i AS i ORDER BY i"
        rows = t.query(text, params={"lo": lo, "hi": hi}).records
    else:
        rows = t.query(f"MATCH (n:N) WHERE {lo} {'<' if low_op == '>' else '<='} n.v AND n.v {high_op} {hi} "
                       "RETURN n.i AS i ORDER BY i").records

    def keeps(v):
        if not numeric(v):
            return False
        above = v > lo if low_op == ">" else v >= lo
        below = v < hi if high_op == "<" else v <= hi
        return above and below

    assert [r[0] for r in rows] == [i for i, v in enumerate(values) if keeps(v)]


@settings(max_examples=30, deadline=None)
@given(st.lists(st.integers(min_value=-8, max_value=8), min_size=40, max_size=60),
       st.lists(st.integers(min_value=-(2**62), max_value=2**62), min_size=1, max_size=6))
def test_a_list_of_integers_indexed_per_row(positions, items):
    t = load(positions)
    rows = t.query("MATCH (n:N) RETURN n.i AS i, $l[n.v] AS x ORDER BY i", params={"l": items}).records
    for i, x in rows:
        p = positions[i]
        expected = items[p] if -len(items) <= p < len(items) else None
        assert x == expected, (p, items)
