"""Text conversions through the module: every finite float and every 64-bit
integer comes back unchanged from toString followed by toFloat / toInteger.

Whole statements with fixed rows are in tests/corpus/functions.cases.
"""
import math

from hypothesis import given, settings
from hypothesis import strategies as st

import tavrisk

CLIENT = tavrisk.TavriskClient.embedded()


@settings(max_examples=300, deadline=None)
@given(st.floats(allow_nan=False, allow_infinity=False))
def test_float_text_round_trip(x):
    [[text, back]] = CLIENT.query("RETURN toString($x) AS t, toFloat(toString($x)) AS y", "default", {"x": x}).records
    assert "e" not in text and "E" not in text
    assert back == x and math.copysign(1.0, back) == math.copysign(1.0, x)


@settings(max_examples=300, deadline=None)
@given(st.integers(min_value=-(2**63), max_value=2**63 - 1))
def test_integer_text_round_trip(i):
    [[text, back]] = CLIENT.query("RETURN toString($i) AS t, toInteger(toString($i)) AS j", "default", {"i": i}).records
    assert text == str(i) and back == i
