#include "query/executor/eval/temporal_math.h"

#include <algorithm>

namespace tavrisk::executor {

namespace {

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_leap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;                                // [0, 399]
  const std::int64_t mp = (m + 9) % 12;                                  // March = 0
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d) - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;        // [0, 146096]
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{y + (m <= 2), m, d};
}

bool day_in_calendar(std::int64_t days) noexcept {
  static const std::int64_t lo = days_from_civil(kMinCalendarYear, 1, 1);
  static const std::int64_t hi = days_from_civil(kMaxCalendarYear, 12, 31);
  return days >= lo && days <= hi;
}

unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap(year)) return 29;
  return kDays[(month - 1) % 12];
}

std::optional<DateTimeParts> split_datetime(std::int64_t millis) noexcept {
  const std::int64_t secs = floor_div(millis, 1000);
  const std::int64_t ms = millis - secs * 1000;
  const std::int64_t days = floor_div(secs, 86400);
  const std::int64_t sod = secs - days * 86400;
  if (!day_in_calendar(days)) return std::nullopt;
  return DateTimeParts{civil_from_days(days), sod, ms};
}

graph::PropertyValue add_duration_to_datetime(std::int64_t millis, std::int64_t months, std::int64_t days,
                                              std::int64_t seconds) {
  const std::int64_t secs = floor_div(millis, 1000);
  const std::int64_t ms = millis - secs * 1000;
  std::int64_t day = floor_div(secs, 86400);
  const std::int64_t sod = secs - day * 86400;
  if (!day_in_calendar(day)) return graph::PropertyValue::null();

  if (months != 0) {
    // The low 32 bits of the month count (of its magnitude when negative).
    const std::uint64_t magnitude = months > 0 ? static_cast<std::uint64_t>(months)
                                               : std::uint64_t{0} - static_cast<std::uint64_t>(months);
    const std::int64_t count = static_cast<std::int64_t>(magnitude & 0xFFFFFFFFu);
    const std::int64_t signed_count = months > 0 ? count : -count;
    const CivilDate date = civil_from_days(day);
    const std::int64_t month_index = date.year * 12 + (date.month - 1) + signed_count;
    const std::int64_t year = floor_div(month_index, 12);
    const unsigned month = static_cast<unsigned>(month_index - year * 12 + 1);
    if (year >= kMinCalendarYear && year <= kMaxCalendarYear) {
      const unsigned dom = std::min(date.day, days_in_month(year, month));
      day = days_from_civil(year, month, dom);
    }
  }

  // Whole seconds since the epoch after the day and second shift; skipped
  // when it overflows or leaves the calendar.
  std::int64_t shift = 0;
  std::int64_t total = 0;
  if (!__builtin_mul_overflow(days, std::int64_t{86400}, &shift) && !__builtin_add_overflow(shift, seconds, &shift) &&
      !__builtin_add_overflow(day * 86400 + sod, shift, &total)) {
    const std::int64_t new_day = floor_div(total, 86400);
    if (day_in_calendar(new_day)) {
      day = new_day;
      const std::int64_t new_sod = total - new_day * 86400;
      return graph::PropertyValue::datetime(day * 86400000 + new_sod * 1000 + ms);
    }
  }
  return graph::PropertyValue::datetime(day * 86400000 + sod * 1000 + ms);
}

}  // namespace tavrisk::executor
