/*
 * Checks the temporal functions of the query language, the calendar arithmetic below them and
 * their text forms. Most tests are tables: arguments go straight to a function, and its result or
 * error is turned into one string and compared with the expected text. Instants are milliseconds
 * since 1970 in UTC, while durations hold months, days, seconds and nanoseconds apart. A few tests
 * take the route by function name, read the clock, or write random instants as text and parse them
 * back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "query/executor/eval/functions.h"
#include "query/executor/eval/temporal_functions.h"
#include "query/executor/eval/temporal_math.h"
#include "query/executor/eval/temporal_parse.h"

namespace tavrisk::executor {
namespace {

using graph::Duration;
using graph::PropertyValue;

// The ends of the 64-bit range. Used whole or divided by a small number, they put an input just
// past the point where a multiplication or addition overflows.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

using Fn = ExecResult<Value> (*)(std::span<const Value>, const graph::GraphStore*);

Value S(std::string_view s) { return Value(PropertyValue::string(s)); }
Value I(std::int64_t i) { return Value(PropertyValue::integer(i)); }
Value DT(std::int64_t ms) { return Value(PropertyValue::datetime(ms)); }
// Takes the entries by value so that the property values can be moved into the map; the result is
// a map argument such as {year: 2024}.
Value M(std::vector<std::pair<std::string, PropertyValue>> entries) {
  PropertyValue::Map m;
  for (auto& [k, v] : entries) m.emplace(k, std::move(v));
  return Value(PropertyValue::map(std::move(m)));
}
// Gives the bare property value that a map entry needs, whereas I() wraps the same integer as a
// function argument.
PropertyValue i(std::int64_t v) { return PropertyValue::integer(v); }

// Milliseconds of a UTC calendar instant.
std::int64_t ms(std::int64_t y, unsigned mo, unsigned d, std::int64_t h = 0, std::int64_t mi = 0, std::int64_t s = 0,
                std::int64_t milli = 0) {
  // Does no range checks, so callers pass real calendar dates. For example, ms(1970, 1, 2, 1) is
  // 86'400'000 + 3'600'000 = 90'000'000, and dates before 1970 come out negative.
  return days_from_civil(y, mo, d) * 86'400'000 + ((h * 60 + mi) * 60 + s) * 1000 + milli;
}
std::string dt(std::int64_t millis) { return "Property(DateTime(" + std::to_string(millis) + "))"; }
// Takes the inner text from the duration's own debug(), unlike dt(), which spells its text out.
// These expectations therefore compare field values and do not pin down how a duration prints.
std::string dur(std::int64_t months, std::int64_t days, std::int64_t seconds, std::int32_t nanos = 0) {
  return PropertyValue::duration(Duration{months, days, seconds, nanos}).debug().insert(0, "Property(") + ")";
}
// Folds success and failure into one string, so a table row can expect a value or an error message
// in the same column.
std::string show(const ExecResult<Value>& r) { return r ? r->debug() : r.error().to_string(); }

// One table row: the function is called directly with args, and expected is compared with what
// show() makes of the result.
struct Case {
  const char* call;  // what the row stands for, shown on failure
  Fn fn;
  std::vector<Value> args;
  std::string expected;
};

// The store argument is null, so functions tested through these tables must work without a graph.
// EXPECT lets the remaining rows run after a mismatch, and the call text names the row that
// failed.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(show(c.fn(c.args, nullptr)), c.expected) << c.call;
}

// Text needs two-digit months and days, nothing after the date, and a sign in front of a year of
// more than four digits. Maps fill in what is missing from 1970-1-1, so {} gives 0 and {year:
// 2024, month: 3} gives March 1.
TEST(TemporalFunctionTest, Date) {
  // The oversized components are chosen so that their low 32 bits look valid: 4294969296 is 2^32 +
  // 2000 and 4294967297 is 2^32 + 1. A narrowing cast before the range check would accept them as
  // the year 2000 and day 1. The error prints the components as given, without padding, hence
  // 1970--1-1 for month -1.
  run({
      {"date('2024-02-29')", fn_date, {S("2024-02-29")}, dt(ms(2024, 2, 29))},
      {"date('1969-12-31')", fn_date, {S("1969-12-31")}, dt(-86'400'000)},
      {"date('-0001-03-01')", fn_date, {S("-0001-03-01")}, dt(ms(-1, 3, 1))},
      {"date('+10000-01-01')", fn_date, {S("+10000-01-01")}, dt(ms(10000, 1, 1))},
      {"date('2023-02-29')", fn_date, {S("2023-02-29")}, "Runtime error: Cannot parse date: 2023-02-29"},
      {"date('2024-1-05')", fn_date, {S("2024-1-05")}, "Runtime error: Cannot parse date: 2024-1-05"},
      {"date('2024-01-05x')", fn_date, {S("2024-01-05x")}, "Runtime error: Cannot parse date: 2024-01-05x"},
      {"date('')", fn_date, {S("")}, "Runtime error: Cannot parse date: "},
      {"date('+1000000-01-01')", fn_date, {S("+1000000-01-01")}, "Runtime error: Cannot parse date: +1000000-01-01"},
      {"date({})", fn_date, {M({})}, dt(0)},
      {"date({year: 2024, month: 3})", fn_date, {M({{"year", i(2024)}, {"month", i(3)}})}, dt(ms(2024, 3, 1))},
      {"date({year: 2023, month: 2, day: 30})",
       fn_date,
       {M({{"year", i(2023)}, {"month", i(2)}, {"day", i(30)}})},
       "Runtime error: Invalid date: 2023-2-30"},
      // Components are read whole: a year past 32 bits is not cut back into range.
      {"date({year: 4294969296})", fn_date, {M({{"year", i(4294969296)}})},
       "Runtime error: Invalid date: 4294969296-1-1"},
      {"date({month: -1})", fn_date, {M({{"month", i(-1)}})}, "Runtime error: Invalid date: 1970--1-1"},
      {"date({day: 4294967297})", fn_date, {M({{"day", i(4294967297)}})},
       "Runtime error: Invalid date: 1970-1-4294967297"},
      // A key holding a non-integer counts as absent.
      {"date({year: '2000'})", fn_date, {M({{"year", PropertyValue::string("2000")}})}, dt(0)},
      {"date(datetime)", fn_date, {DT(0)}, "Type error: date() requires string or map argument"},
      {"date(1)", fn_date, {I(1)}, "Type error: date() requires string or map argument"},
  });
}

// An offset is subtracted to reach UTC: midnight at +01:00 is 1704063600000, one hour less than
// the 1704067200000 of the same text without an offset. Text with no offset is read as UTC but may
// not carry a fraction. With an offset or Z, up to nine fraction digits are accepted and cut to
// milliseconds, so .123456789 keeps 123.
TEST(TemporalFunctionTest, DateTime) {
  // Among map keys, epochMillis wins over calendar parts. A map is refused when it has none of the
  // known keys, compared with letter case, but one known key is enough to let unknown ones pass. A
  // known key with a non-integer value still counts as known, so {epochMillis: 1.5} falls back to
  // 0 instead of failing. For the seconds, kMax / 999 is just too large to be multiplied by 1000.
  run({
      {"datetime('2024-01-01T00:00:00+01:00')", fn_datetime, {S("2024-01-01T00:00:00+01:00")}, dt(1704063600000)},
      {"datetime('2024-01-01T00:00:00')", fn_datetime, {S("2024-01-01T00:00:00")}, dt(1704067200000)},
      {"datetime('2024-01-02T03:04:05.250+02:00')", fn_datetime, {S("2024-01-02T03:04:05.250+02:00")},
       dt(ms(2024, 1, 2, 1, 4, 5, 250))},
      {"datetime('2024-01-02T03:04:05.250-02:30')", fn_datetime, {S("2024-01-02T03:04:05.250-02:30")},
       dt(ms(2024, 1, 2, 5, 34, 5, 250))},
      {"datetime('2024-01-02t03:04:05.123456789z')", fn_datetime, {S("2024-01-02t03:04:05.123456789z")},
       dt(ms(2024, 1, 2, 3, 4, 5, 123))},
      {"datetime('1969-12-31T23:59:59.5Z')", fn_datetime, {S("1969-12-31T23:59:59.5Z")}, dt(-500)},
      {"datetime('2024-01-01T00:00:00.5')", fn_datetime, {S("2024-01-01T00:00:00.5")},
       "Runtime error: Cannot parse datetime: 2024-01-01T00:00:00.5"},
      {"ten fraction digits", fn_datetime, {S("2024-01-02T03:04:05.1234567890Z")},
       "Runtime error: Cannot parse datetime: 2024-01-02T03:04:05.1234567890Z"},
      {"datetime('2024-01-01T24:00:00Z')", fn_datetime, {S("2024-01-01T24:00:00Z")},
       "Runtime error: Cannot parse datetime: 2024-01-01T24:00:00Z"},
      {"datetime('2024-01-01T00:00:00+24:00')", fn_datetime, {S("2024-01-01T00:00:00+24:00")},
       "Runtime error: Cannot parse datetime: 2024-01-01T00:00:00+24:00"},
      {"datetime('')", fn_datetime, {S("")}, "Runtime error: Cannot parse datetime: "},
      {"datetime({epochMillis: 5, year: 3})", fn_datetime, {M({{"epochMillis", i(5)}, {"year", i(3)}})}, dt(5)},
      {"datetime({epochMillis: 1.5})", fn_datetime, {M({{"epochMillis", PropertyValue::floating(1.5)}})}, dt(0)},
      {"datetime({epochSeconds: 2})", fn_datetime, {M({{"epochSeconds", i(2)}})}, dt(2000)},
      {"datetime({epochSeconds: -2})", fn_datetime, {M({{"epochSeconds", i(-2)}})}, dt(-2000)},
      {"datetime({epochSeconds: huge})", fn_datetime, {M({{"epochSeconds", i(kMax / 999)}})},
       "Runtime error: integer overflow"},
      {"datetime({epochSeconds: most negative})", fn_datetime, {M({{"epochSeconds", i(kMin)}})},
       "Runtime error: integer overflow"},
      {"datetime({foo: 1})", fn_datetime, {M({{"foo", i(1)}})},
       "Runtime error: datetime() understands none of the keys given (foo); expected one of year, month, day, hour, "
       "minute, second, epochMillis, epochSeconds"},
      {"datetime({foo: 1, bar: 'x', Year: 1})", fn_datetime,
       {M({{"foo", i(1)}, {"bar", PropertyValue::string("x")}, {"Year", i(1)}})},
       "Runtime error: datetime() understands none of the keys given (Year, bar, foo); expected one of year, month, "
       "day, hour, minute, second, epochMillis, epochSeconds"},
      {"datetime({foo: 1, year: 2000})", fn_datetime, {M({{"foo", i(1)}, {"year", i(2000)}})}, dt(946684800000)},
      {"datetime({year: 2024, month: 2, day: 29, hour: 23, minute: 59, second: 59})", fn_datetime,
       {M({{"year", i(2024)}, {"month", i(2)}, {"day", i(29)}, {"hour", i(23)}, {"minute", i(59)}, {"second", i(59)}})},
       dt(ms(2024, 2, 29, 23, 59, 59))},
      {"datetime({month: 13})", fn_datetime, {M({{"month", i(13)}})},
       "Runtime error: Invalid datetime components: year=1970, month=13, day=1, hour=0, minute=0, second=0"},
      {"datetime({year: 4294969296})", fn_datetime, {M({{"year", i(4294969296)}})},
       "Runtime error: Invalid datetime components: year=4294969296, month=1, day=1, hour=0, minute=0, second=0"},
      {"datetime({hour: -1})", fn_datetime, {M({{"hour", i(-1)}})},
       "Runtime error: Invalid datetime components: year=1970, month=1, day=1, hour=-1, minute=0, second=0"},
      {"datetime({second: 60})", fn_datetime, {M({{"second", i(60)}})},
       "Runtime error: Invalid datetime components: year=1970, month=1, day=1, hour=0, minute=0, second=60"},
      {"datetime(1)", fn_datetime, {I(1)}, "Type error: datetime() requires string or map argument"},
  });
}

// The local forms take no zone: localdatetime() refuses Z, and localtime() refuses even a
// fraction. time() accepts a numeric offset but does not apply it, so 12:30:00-05:00 stays 45000
// seconds, or 45000000 milliseconds, after midnight.
TEST(TemporalFunctionTest, LocalDateTimeAndTimes) {
  // Map parts of time() are added up without a range check, so hour 25 gives 90000000, more than a
  // day; only 64-bit overflow is an error. With hour at kMax / 3600 the seconds still fit, and the
  // step to milliseconds is what overflows. localdatetime() does check its parts: minute
  // 4294967296 is 2^32, whose low 32 bits are 0, and it must still be refused.
  run({
      {"localdatetime('2024-01-01T10:00:00.123456')", fn_localdatetime, {S("2024-01-01T10:00:00.123456")},
       dt(ms(2024, 1, 1, 10, 0, 0, 123))},
      {"localdatetime('2024-01-01T10:00:00')", fn_localdatetime, {S("2024-01-01T10:00:00")},
       dt(ms(2024, 1, 1, 10))},
      {"localdatetime('2024-01-01 10:00:00')", fn_localdatetime, {S("2024-01-01 10:00:00")},
       "Runtime error: Cannot parse localdatetime: 2024-01-01 10:00:00. Expected YYYY-MM-DDTHH:MM:SS"},
      {"localdatetime('2024-01-01T10:00:00Z')", fn_localdatetime, {S("2024-01-01T10:00:00Z")},
       "Runtime error: Cannot parse localdatetime: 2024-01-01T10:00:00Z. Expected YYYY-MM-DDTHH:MM:SS"},
      {"localdatetime({year: 2000, hour: 5})", fn_localdatetime, {M({{"year", i(2000)}, {"hour", i(5)}})},
       dt(ms(2000, 1, 1, 5))},
      {"localdatetime({month: 2, day: 30})", fn_localdatetime, {M({{"month", i(2)}, {"day", i(30)}})},
       "Runtime error: Invalid localdatetime components"},
      {"localdatetime({minute: 4294967296})", fn_localdatetime, {M({{"minute", i(4294967296)}})},
       "Runtime error: Invalid localdatetime components"},
      {"localdatetime(1)", fn_localdatetime, {I(1)}, "Type error: localdatetime() requires string or map argument"},

      {"time('12:30:00')", fn_time, {S("12:30:00")}, dt(45000000)},
      {"time('12:30:00.5+02:00')", fn_time, {S("12:30:00.5+02:00")}, dt(45000500)},
      {"time('12:30:00-05:00')", fn_time, {S("12:30:00-05:00")}, dt(45000000)},
      {"time('12:30')", fn_time, {S("12:30")}, "Runtime error: Cannot parse time: 12:30. Expected HH:MM:SS"},
      {"time('24:00:00')", fn_time, {S("24:00:00")}, "Runtime error: Cannot parse time: 24:00:00. Expected HH:MM:SS"},
      {"time('12:30:00Z')", fn_time, {S("12:30:00Z")}, "Runtime error: Cannot parse time: 12:30:00Z. Expected HH:MM:SS"},
      {"time({hour: 25})", fn_time, {M({{"hour", i(25)}})}, dt(90000000)},
      {"time({hour: 1, minute: 2, second: 3})", fn_time, {M({{"hour", i(1)}, {"minute", i(2)}, {"second", i(3)}})},
       dt(3723000)},
      {"time({hour: huge})", fn_time, {M({{"hour", i(kMax / 3600)}})}, "Runtime error: integer overflow"},
      {"time({second: huge})", fn_time, {M({{"second", i(kMax)}})}, "Runtime error: integer overflow"},
      {"time(1)", fn_time, {I(1)}, "Type error: time() requires string or map argument"},

      {"localtime('23:59:59')", fn_localtime, {S("23:59:59")}, dt(86399000)},
      {"localtime('12:30:00.5')", fn_localtime, {S("12:30:00.5")},
       "Runtime error: Cannot parse localtime: 12:30:00.5. Expected HH:MM:SS"},
      {"localtime({minute: 1, second: 1})", fn_localtime, {M({{"minute", i(1)}, {"second", i(1)}})}, dt(61000)},
      {"localtime(1)", fn_localtime, {I(1)}, "Type error: localtime() requires string or map argument"},
  });
}

// Years fold into months and weeks into days: P1Y2M3W4DT5H6M7.5S gives 12 + 2 = 14 months, 21 + 4
// = 25 days and 18000 + 360 + 7 = 18367 seconds, with the half second in nanoseconds. A fraction
// survives only on seconds; P1.5W is 10.5 days and is cut to 10. Repeated units add up, and a
// number without a unit adds nothing.
TEST(TemporalFunctionTest, Durations) {
  // Text and maps treat large numbers differently: counts read from text stop at the 64-bit
  // limits, while map entries that overflow are errors. The map cases overflow by a small margin,
  // as with kMax / 11 years times 12 months, or in the final sum, as with one minute added to kMax
  // seconds. For duration_between, 90061001 milliseconds split into 86400000 for the day, 3661
  // seconds and 1 millisecond, and swapping the arguments negates each part.
  run({
      {"duration('P1Y2M3W4DT5H6M7.5S')", fn_duration, {S("P1Y2M3W4DT5H6M7.5S")}, dur(14, 25, 18367, 500000000)},
      {"duration('pt1h')", fn_duration, {S("pt1h")}, dur(0, 0, 3600)},
      {"duration('P1.5D')", fn_duration, {S("P1.5D")}, dur(0, 1, 0)},
      {"duration('P1.5W')", fn_duration, {S("P1.5W")}, dur(0, 10, 0)},
      {"duration('P1')", fn_duration, {S("P1")}, dur(0, 0, 0)},
      {"duration('P')", fn_duration, {S("P")}, dur(0, 0, 0)},
      {"duration('  P1D\\t')", fn_duration, {S("  P1D\t")}, dur(0, 1, 0)},
      {"duration('PT1.25S2S')", fn_duration, {S("PT1.25S2S")}, dur(0, 0, 3)},
      {"duration('PT0.123456789S')", fn_duration, {S("PT0.123456789S")}, dur(0, 0, 0, 123456789)},
      {"duration('P1M1M')", fn_duration, {S("P1M1M")}, dur(2, 0, 0)},
      // The sign binds to the number it stands before.
      {"duration('P-1D')", fn_duration, {S("P-1D")}, dur(0, -1, 0)},
      {"duration('PT-1.5S')", fn_duration, {S("PT-1.5S")}, dur(0, 0, -1, -500000000)},
      {"duration('P1DT-2H')", fn_duration, {S("P1DT-2H")}, dur(0, 1, -7200)},
      {"duration('P-1Y-2M')", fn_duration, {S("P-1Y-2M")}, dur(-14, 0, 0)},
      {"duration('P1-D')", fn_duration, {S("P1-D")}, "Runtime error: Invalid duration format: P1-D"},
      {"duration('P--1D')", fn_duration, {S("P--1D")}, "Runtime error: Invalid duration format: P--1D"},
      {"duration('P-D')", fn_duration, {S("P-D")}, "Runtime error: Invalid duration format: P-D"},
      {"duration('PT1H-')", fn_duration, {S("PT1H-")}, "Runtime error: Invalid duration format: PT1H-"},
      {"duration('-P1D')", fn_duration, {S("-P1D")}, "Runtime error: Invalid duration format: -P1D"},
      {"duration('1D')", fn_duration, {S("1D")}, "Runtime error: Invalid duration format: 1D"},
      {"duration(' ')", fn_duration, {S(" ")}, "Runtime error: Invalid duration format: "},
      // Too large for 64 bits: the counts saturate instead of wrapping.
      {"duration('P99999999999999999999Y')", fn_duration, {S("P99999999999999999999Y")}, dur(kMax, 0, 0)},
      {"duration('P9999999999999999999D9999999999999999999D')", fn_duration,
       {S("P9999999999999999999D9999999999999999999D")}, dur(0, kMax, 0)},
      {"duration('P-99999999999999999999M')", fn_duration, {S("P-99999999999999999999M")}, dur(kMin, 0, 0)},
      {"duration()", fn_duration, {}, "Runtime error: duration() requires an argument"},
      {"duration({years: 1, months: 1, hours: 1, minutes: 1, seconds: 1})", fn_duration,
       {M({{"years", i(1)}, {"months", i(1)}, {"hours", i(1)}, {"minutes", i(1)}, {"seconds", i(1)}})},
       dur(13, 0, 3661)},
      {"duration({days: -3, weeks: 2})", fn_duration, {M({{"days", i(-3)}, {"weeks", i(2)}})}, dur(0, -3, 0)},
      {"duration({years: huge})", fn_duration, {M({{"years", i(kMax / 11)}})}, "Runtime error: integer overflow"},
      {"duration({hours: huge})", fn_duration, {M({{"hours", i(kMin / 3599)}})}, "Runtime error: integer overflow"},
      {"duration({minutes: 1, seconds: max})", fn_duration, {M({{"minutes", i(1)}, {"seconds", i(kMax)}})},
       "Runtime error: integer overflow"},
      {"duration(datetime)", fn_duration, {DT(0)}, "Type error: duration() requires string or map argument"},

      {"duration_between(0, 1d1h1m1s1ms)", fn_duration_between, {DT(0), DT(90061001)}, dur(0, 1, 3661, 1000000)},
      {"duration_between(1d1h1m1s1ms, 0)", fn_duration_between, {DT(90061001), DT(0)}, dur(0, -1, -3661, -1000000)},
      {"duration_between(a, a)", fn_duration_between, {DT(-5), DT(-5)}, dur(0, 0, 0)},
      {"duration_between(one)", fn_duration_between, {DT(0)}, "Runtime error: duration.between() requires 2 arguments"},
      {"duration_between(0, 1)", fn_duration_between, {DT(0), I(1)},
       "Type error: duration.between() requires two datetime arguments"},
      {"duration_between(min, max)", fn_duration_between, {DT(kMin), DT(kMax)}, "Runtime error: integer overflow"},
  });
}

// Through the catalogue: both spellings of duration.between, letter case
// ignored, its fixed message for too few arguments, and the null rule first.
TEST(TemporalFunctionTest, Catalogue) {
  // One day, one hour, one minute, one second and one millisecond, so each part of the result
  // below the months is nonzero.
  const std::vector<Value> span = {DT(0), DT(90061001)};
  for (std::string_view name : {"duration.between", "duration_between", "Duration_Between"}) {
    EXPECT_EQ(show(eval_function(name, span, nullptr)), dur(0, 1, 3661, 1000000)) << name;
    EXPECT_EQ(show(eval_function(name, std::vector<Value>{DT(0)}, nullptr)),
              "Runtime error: duration.between() requires 2 arguments")
        << name;
  }
  // An empty argument list is not a null argument, so the call goes through to the function and
  // its own message comes back.
  EXPECT_EQ(show(eval_function("duration", {}, nullptr)), "Runtime error: duration() requires an argument");
  EXPECT_EQ(show(eval_function("DATE", std::vector<Value>{S("2024-02-29")}, nullptr)), dt(ms(2024, 2, 29)));
  // A null argument gives Null before date() can raise its type error. The next check does the
  // same with a null property, which also comes back as a plain Null and not as Property(Null).
  EXPECT_EQ(show(eval_function("date", std::vector<Value>{Value::null()}, nullptr)), "Null");
  EXPECT_EQ(show(eval_function("duration", std::vector<Value>{Value(PropertyValue::null())}, nullptr)),
            "Null");
}

TEST(TemporalFunctionTest, NowReadsTheClock) {
  using namespace std::chrono;
  // Readings taken before and after the calls bracket the results, so no fixed time or tolerance
  // is needed. The bounds hold as long as the system clock is not set back in between.
  const std::int64_t before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // The results are dereferenced without a check, which relies on these calls succeeding when they
  // are given no arguments.
  const Value date = *fn_date({}, nullptr);
  const Value datetime = *fn_datetime({}, nullptr);
  const Value stamp = *fn_timestamp({}, nullptr);
  const Value time = *fn_time({}, nullptr);
  const std::int64_t after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // date() is the full instant, not cut to the day.
  for (const Value* v : {&date, &datetime}) {
    // ASSERT stops the test here, so as_datetime() is not called on a property of another kind.
    ASSERT_TRUE(v->as_property()->is(graph::PropertyKind::DateTime));
    EXPECT_GE(v->as_property()->as_datetime(), before);
    EXPECT_LE(v->as_property()->as_datetime(), after);
  }
  // timestamp() returns a plain integer, whereas date() and datetime() return the same count of
  // milliseconds as a DateTime.
  ASSERT_TRUE(stamp.as_property()->is(graph::PropertyKind::Integer));
  EXPECT_GE(stamp.as_property()->as_integer(), before);
  EXPECT_LE(stamp.as_property()->as_integer(), after);
  const std::int64_t tod = time.as_property()->as_datetime();
  // Time of day restarts at midnight, so it is checked against the length of a day and not against
  // the two clock readings.
  EXPECT_GE(tod, 0);
  EXPECT_LT(tod, 86'400'000);
  // Unlike the calls above, duration() has no current value to fall back on and needs an argument.
  EXPECT_EQ(show(fn_duration({}, nullptr)), "Runtime error: duration() requires an argument");
}

// Covers adding and subtracting a duration. Months move along the calendar and clamp to the last
// day of the target month, while days and seconds are fixed lengths. A start or a result outside
// the supported calendar gives a null property, not an error and not a wrapped instant.
TEST(TemporalMathTest, CalendarShifts) {
  struct Shift {
    const char* what;
    std::int64_t from;
    std::int64_t months, days, seconds;
    // Selects the subtracting function; the amounts are then passed as they stand and are not
    // negated by the test.
    bool subtract;
    std::string expected;
  };
  // January 31 plus one month has no day 31 to land on, so it becomes February 29 in 2024 and
  // February 28 in 2023. The value 2^32 + 1 would act as a single month if cut to 32 bits.
  // Subtracting kMin matters because its negation does not fit in 64 bits, so subtraction cannot
  // simply flip the sign and add. The kMax instant is refused even with a zero shift, which shows
  // that the start is checked too.
  const std::vector<Shift> cases = {
      {"Jan 31 + 1 month, leap year", ms(2024, 1, 31), 1, 0, 0, false, dt(ms(2024, 2, 29))},
      {"Jan 31 + 1 month", ms(2023, 1, 31), 1, 0, 0, false, dt(ms(2023, 2, 28))},
      {"Mar 31 - 1 month", ms(2024, 3, 31, 7, 8, 9, 10), 1, 0, 0, true, dt(ms(2024, 2, 29, 7, 8, 9, 10))},
      {"Feb 29 + 12 months", ms(2024, 2, 29), 12, 0, 0, false, dt(ms(2025, 2, 28))},
      {"Feb 29 - 48 months", ms(2024, 2, 29), 48, 0, 0, true, dt(ms(2020, 2, 29))},
      {"1000 years", ms(2000, 5, 6), 12'000, 0, 0, false, dt(ms(3000, 5, 6))},
      {"before 1970 into 1970", ms(1969, 12, 31, 12), 0, 1, 0, false, dt(ms(1970, 1, 1, 12))},
      {"one second back over the epoch", 0, 0, 0, -1, false, dt(-1000)},
      {"months, then days", ms(2024, 1, 31), 1, 1, 0, false, dt(ms(2024, 3, 1))},
      {"milliseconds kept", 1500, 1, 0, 0, false, dt(31LL * 86'400'000 + 1500)},
      // A month count past 32 bits is not cut to its low bits: it leaves the calendar.
      {"2^32 + 1 months", 0, 4'294'967'297, 0, 0, false, "Property(Null)"},
      {"-(2^32 + 1) months", 0, 4'294'967'297, 0, 0, true, "Property(Null)"},
      {"days past the calendar", 0, 0, kMax, 0, false, "Property(Null)"},
      {"seconds past the calendar", 0, 0, 0, kMin, false, "Property(Null)"},
      {"most negative months subtracted", 0, kMin, 0, 0, true, "Property(Null)"},
      {"most negative everything subtracted", 0, kMin, kMin, kMin, true, "Property(Null)"},
      {"instant outside the calendar", kMax, 0, 0, 0, false, "Property(Null)"},
      {"to the calendar's last day", ms(kMaxCalendarYear, 12, 30), 0, 1, 0, false, dt(ms(kMaxCalendarYear, 12, 31))},
      {"past the calendar's last day", ms(kMaxCalendarYear, 12, 31), 0, 1, 0, false, "Property(Null)"},
      {"past the calendar's first month", ms(kMinCalendarYear, 1, 15), 1, 0, 0, true, "Property(Null)"},
  };
  for (const Shift& c : cases) {
    const PropertyValue out = c.subtract ? subtract_duration_from_datetime(c.from, c.months, c.days, c.seconds)
                                         : add_duration_to_datetime(c.from, c.months, c.days, c.seconds);
    EXPECT_EQ(Value(out).debug(), c.expected) << c.what;
  }
}

// Years print with at least four digits, a minus sign before year 0 and a plus sign from 10000 on.
// The three-digit fraction appears only when the milliseconds are not zero, and the offset is
// written as +00:00.
TEST(TemporalMathTest, TextForms) {
  // The last two instants lie outside the calendar, so their text falls back to the raw number.
  // The one at -1 checks that times before 1970 round down: it is 23:59:59.999 of the previous day
  // and not a negative fraction.
  const std::vector<std::pair<std::int64_t, std::string>> instants = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1500, "1970-01-01T00:00:01.500+00:00"},
      {-1, "1969-12-31T23:59:59.999+00:00"},
      {ms(2024, 2, 29, 23, 5, 9, 7), "2024-02-29T23:05:09.007+00:00"},
      {ms(1, 1, 1), "0001-01-01T00:00:00+00:00"},
      {ms(0, 1, 1), "0000-01-01T00:00:00+00:00"},
      {ms(9999, 12, 31, 23, 59, 59, 999), "9999-12-31T23:59:59.999+00:00"},
      {ms(-1, 12, 31), "-0001-12-31T00:00:00+00:00"},
      {ms(10000, 1, 1), "+10000-01-01T00:00:00+00:00"},
      {ms(kMinCalendarYear, 1, 1), "-262144-01-01T00:00:00+00:00"},
      {kMax, "DateTime(9223372036854775807)"},
      {kMin, "DateTime(-9223372036854775808)"},
  };
  for (const auto& [millis, text] : instants) {
    // Instants that cannot be split into a date are left out of the reading back below, because
    // their fallback text is not a date.
    EXPECT_EQ(datetime_text(millis), text);
    // Every text form of an instant in the calendar reads back as the same instant.
    if (split_datetime(millis)) EXPECT_EQ(parse_rfc3339_text(text), millis) << text;
  }
  // Months, days and seconds are printed even when zero, and years and hours are not split out
  // again: 7200 seconds stay 7200S. Nanoseconds are left out, so half a second does not show. The
  // sign goes before each number, not before the P.
  EXPECT_EQ(duration_text(Duration{14, 25, 18367, 500000000}), "P14M25DT18367S");
  EXPECT_EQ(duration_text(Duration{0, 1, 7200, 0}), "P0M1DT7200S");
  EXPECT_EQ(duration_text(Duration{-1, -2, -3, -4}), "P-1M-2DT-3S");
  EXPECT_EQ(duration_text(Duration{kMin, 0, kMax, 0}), "P-9223372036854775808M0DT9223372036854775807S");
}

// Any instant in the years 1 to 9999 survives its text form.
TEST(TemporalMathTest, TextFormRoundTrips) {
  // The fixed seed makes a failure repeatable with the same library. The standard does not fix how
  // uniform_int_distribution maps the engine's numbers, so another library may pick other
  // instants.
  std::mt19937_64 rng(20240229);
  const std::int64_t lo = ms(1, 1, 1);
  const std::int64_t hi = ms(9999, 12, 31, 23, 59, 59, 999);
  std::uniform_int_distribution<std::int64_t> pick(lo, hi);
  for (int n = 0; n < 20000; ++n) {
    // Whole seconds and whole days too, where the fraction is left out.
    std::int64_t t = pick(rng);
    // Rounds down to a whole second, for negative instants too. In C++ -1 % 1000 is -1, and adding
    // 1000 before the second remainder turns it into 999, so -1 moves to -1000; subtracting the
    // plain remainder would round it up to 0.
    if (n % 3 == 1) t -= ((t % 1000) + 1000) % 1000;
    // Rounds down to midnight in the same way. Since lo is itself a midnight, the result cannot
    // fall below the year 1.
    if (n % 3 == 2) t -= ((t % 86'400'000) + 86'400'000) % 86'400'000;
    const std::string text = datetime_text(t);
    // ASSERT ends the test at the first bad instant, so one fault does not print thousands of
    // failures.
    ASSERT_EQ(parse_rfc3339_text(text), t) << text;
    // Repeats the reading through datetime(), which has its own handling of text without an offset
    // and must still agree with the parser on the full form.
    ASSERT_EQ(show(fn_datetime(std::vector<Value>{S(text)}, nullptr)), dt(t)) << text;
  }
}

}  // namespace
}  // namespace tavrisk::executor
