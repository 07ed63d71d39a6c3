// Calendar arithmetic over date-time milliseconds (UTC, proleptic Gregorian)
// and the text forms of date-times and durations. Pure functions, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "graph/model/property.h"

namespace tavrisk::executor {

// The years a date-time converts to a calendar date in; instants outside
// read as null parts and calendar arithmetic that reaches them gives null.
// Every instant of these years fits 64-bit milliseconds.
inline constexpr std::int64_t kMinCalendarYear = -262144;
inline constexpr std::int64_t kMaxCalendarYear = 262143;

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 of a civil date (no range check).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;
// The civil date of a day count (no range check; valid for |days| < 2^60).
CivilDate civil_from_days(std::int64_t days) noexcept;
// Whether a day count lies within the calendar's years.
bool day_in_calendar(std::int64_t days) noexcept;
bool is_leap_year(std::int64_t year) noexcept;
unsigned days_in_month(std::int64_t year, unsigned month) noexcept;

// A date-time split into its calendar parts, or nothing outside the calendar.
struct DateTimeParts {
  CivilDate date;
  std::int64_t second_of_day;  // 0..86399
  std::int64_t millisecond;    // 0..999
};
std::optional<DateTimeParts> split_datetime(std::int64_t millis) noexcept;

// The milliseconds of a calendar date and time of day, when the combination
// is valid (month 1..12, the day within its month, hour 0..23, minute and
// second 0..59, the year within the calendar); nothing otherwise. Takes the
// components at full width so no out-of-range value can wrap into range.
std::optional<std::int64_t> civil_to_millis(std::int64_t year, std::int64_t month, std::int64_t day,
                                            std::int64_t hour = 0, std::int64_t minute = 0,
                                            std::int64_t second = 0) noexcept;

// The date-time shifted by calendar months (day of month clamped to the
// resulting month), then by days and seconds. Nanoseconds take no part. The
// null value when the instant or the result lies outside the calendar.
graph::PropertyValue add_duration_to_datetime(std::int64_t millis, std::int64_t months, std::int64_t days,
                                              std::int64_t seconds);
// The same with the duration's fields negated first (exactly, so the most
// negative count does not wrap back onto itself).
graph::PropertyValue subtract_duration_from_datetime(std::int64_t millis, std::int64_t months, std::int64_t days,
                                                     std::int64_t seconds);

// RFC 3339 in UTC, "1970-01-01T00:00:01.500+00:00" (the fraction only when
// the milliseconds are not zero; a year outside 0..9999 signed and padded to
// five characters); "DateTime(n)" for an instant outside the calendar.
void append_datetime_text(std::string& out, std::int64_t millis);
std::string datetime_text(std::int64_t millis);
// "P14M25DT18367S": months, days and seconds; the nanoseconds are not written.
void append_duration_text(std::string& out, const graph::Duration& d);
std::string duration_text(const graph::Duration& d);

}  // namespace tavrisk::executor
