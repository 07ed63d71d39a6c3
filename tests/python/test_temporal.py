"""Temporal values through the Python module, checked against Python's own
calendar: text forms read back exactly, and month arithmetic clamps the day."""

import calendar
import datetime as pydt

from hypothesis import given, settings
from hypothesis import strategies as st

import tavrisk

EPOCH = pydt.datetime(1970, 1, 1, tzinfo=pydt.timezone.utc)
FIRST = pydt.datetime(1, 1, 1, tzinfo=pydt.timezone.utc)
LAST = pydt.datetime(9999, 12, 31, 23, 59, 59, 999000, tzinfo=pydt.timezone.utc)

_client = tavrisk.TavriskClient.embedded()

# Instants in the years 1 to 9999 at millisecond precision, some on whole
# seconds (whose text has no fraction).
instants = st.one_of(
    st.datetimes(FIRST.replace(tzinfo=None), LAST.replace(tzinfo=None)),
    st.datetimes(FIRST.replace(tzinfo=None), LAST.replace(tzinfo=None)).map(lambda d: d.replace(microsecond=0)),
).map(lambda d: d.replace(microsecond=d.microsecond // 1000 * 1000, tzinfo=pydt.timezone.utc))


def millis(d):
    return (d - EPOCH) // pydt.timedelta(milliseconds=1)


def text(d):
    """The text form: milliseconds only when there are some, offset +00:00."""
    return d.isoformat(timespec="milliseconds" if d.microsecond else "seconds")


@settings(max_examples=400, deadline=None)
@given(instants, st.sampled_from(["+00:00", "Z", "+05:30", "-11:00"]))
def test_datetime_reads_back_its_text(d, offset):
    local = d.astimezone(pydt.timezone(pydt.timedelta(hours=5, minutes=30))) if offset == "+05:30" else (
        d.astimezone(pydt.timezone(-pydt.timedelta(hours=11))) if offset == "-11:00" else d)
    written = text(local)
    if offset == "Z":
        written = written.replace("+00:00", "Z")
    if not 1 <= local.year <= 9999:
        return
    [[t, shown, back]] = _client.query(
        "WITH datetime($s) AS t RETURN t, toString(t) AS shown, datetime(toString(t)) AS back",
        "default", {"s": written}).records
    assert t == millis(d), written
    assert shown == text(d)
    assert back == t


@settings(max_examples=300, deadline=None)
@given(instants, st.integers(-1200, 1200))
def test_month_shift_matches_python_calendar(d, months):
    index = d.year * 12 + d.month - 1 + months
    year, month = divmod(index, 12)
    month += 1
    [[shifted]] = _client.query("RETURN toString(datetime($s) + duration($p)) AS s",
                                "default", {"s": text(d), "p": f"P{months}M"}).records
    if not 1 <= year <= 9999:
        return
    expected = d.replace(year=year, month=month, day=min(d.day, calendar.monthrange(year, month)[1]))
    assert shifted == text(expected)
