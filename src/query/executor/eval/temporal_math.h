// Calendar arithmetic over date-time milliseconds (UTC, proleptic Gregorian).
// Pure functions, no state.
#pragma once

#include <cstdint>
#include <optional>

#include "graph/property.h"

namespace tavrisk::executor {

// The years a date-time converts to a calendar date in; instants outside
// read as null parts and are left alone by calendar arithmetic.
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
unsigned days_in_month(std::int64_t year, unsigned month) noexcept;

// A date-time split into its calendar parts, or nothing outside the calendar.
struct DateTimeParts {
  CivilDate date;
  std::int64_t second_of_day;  // 0..86399
  std::int64_t millisecond;    // 0..999
};
std::optional<DateTimeParts> split_datetime(std::int64_t millis) noexcept;

// The date-time shifted by calendar months (day of month clamped), then by
// days and seconds. Nanoseconds take no part. A step that would leave the
// calendar is skipped; an instant outside the calendar gives the null value.
graph::PropertyValue add_duration_to_datetime(std::int64_t millis, std::int64_t months, std::int64_t days,
                                              std::int64_t seconds);

}  // namespace tavrisk::executor
