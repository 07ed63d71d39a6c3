"""Temporal values through the Python module: text forms read back exactly."""

import calendar
import datetime as pydt

from hypothesis import given, settings
from hypothesis import strategies as st

import tavrisk

EPOCH = pydt.datetime(1970, 1, 1, tzinfo=pydt.timezone.utc)


def millis(*args):
    return (pydt.datetime(*args, tzinfo=pydt.timezone.utc) - EPOCH) // pydt.timedelta(milliseconds=1)


FIRST = millis(1, 1, 1)
LAST = millis(9999, 12, 31, 23, 59, 59, 999000)

_client = tavrisk.TavriskClient.embedded()


@settings(max_examples=400, deadline=None)
@given(st.one_of(st.integers(FIRST, LAST), st.integers(FIRST // 1000, LAST // 1000).map(lambda s: s * 1000)))
def test_datetime_reads_back_its_text(t):
    [[text, back]] = _client.query(
        "WITH datetime({epochMillis: $t}) AS t RETURN toString(t) AS s, datetime(toString(t)) AS back",
        "default", {"t": t}).records
    assert back == t, text
    # The text is the one Python's own calendar writes for the instant.
    expected = (EPOCH + pydt.timedelta(milliseconds=t)).isoformat(timespec="milliseconds")
    if t % 1000 == 0:
        expected = expected.replace(".000", "")
    assert text == expected


@settings(max_examples=200, deadline=None)
@given(st.integers(FIRST, LAST), st.integers(-1200, 1200))
def test_month_shift_matches_python_calendar(t, months):
    [[shifted]] = _client.query("RETURN datetime({epochMillis: $t}) + duration({months: $m}) AS s",
                                "default", {"t": t, "m": months}).records
    start = EPOCH + pydt.timedelta(milliseconds=t)
    index = start.year * 12 + start.month - 1 + months
    year, month = divmod(index, 12)
    if not 1 <= year <= 9999:
        return
    month += 1
    last_day = calendar.monthrange(year, month)[1]
    expected = start.replace(year=year, month=month, day=min(start.day, last_day))
    assert shifted == (expected - EPOCH) // pydt.timedelta(milliseconds=1)
