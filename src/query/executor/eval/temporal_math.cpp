/*
 * Converts between epoch milliseconds and calendar fields, shifts instants by durations and writes
 * both as text. Instants are floored into day, second of day and millisecond, and the day count
 * passes through civil_from_days and days_from_civil, which are inverses. Calendar bounds are
 * tested on day counts before a result is built, so callers get null or nothing outside them.
 * Adding and subtracting a duration share shift, which applies months before days and seconds.
 */
#include "query/executor/eval/temporal_math.h"

#include <algorithm>
#include <charconv>

namespace tavrisk::executor {

namespace {

using Wide = __int128;

// Rounds toward negative infinity, where plain division rounds toward zero. Instants before 1970
// need this: -1 ms must give second -1 with 999 ms left over, not second 0 with -1 ms.
template <class T>
constexpr T floor_div(T a, T b) noexcept {
  T q = a / b;
  // Steps down only for an inexact quotient with differing signs, so -1000 / 1000 stays -1 while
  // -1 / 1000 goes from 0 to -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t first_calendar_day() noexcept {
  // Computed once, on the first call; later calls only read the stored value.
  static const std::int64_t lo = days_from_civil(kMinCalendarYear, 1, 1);
  return lo;
}
std::int64_t last_calendar_day() noexcept {
  static const std::int64_t hi = days_from_civil(kMaxCalendarYear, 12, 31);
  return hi;
}

// Every step in 128 bits: the fields are full 64-bit counts (negated ones
// included), and any sum of them stays far inside 128 bits.
graph::PropertyValue shift(std::int64_t millis, Wide months, Wide days, Wide seconds) {
  const std::int64_t secs = floor_div<std::int64_t>(millis, 1000);
  const std::int64_t ms = millis - secs * 1000;
  std::int64_t day = floor_div<std::int64_t>(secs, 86400);
  const std::int64_t sod = secs - day * 86400;
  if (!day_in_calendar(day)) return graph::PropertyValue::null();

  if (months != 0) {
    // Months go first because their length depends on the date they start from. With months as a
    // single count, 2024-01 is 2024 * 12 + 0 = 24288; one month less is 24287, which floors to
    // year 2023 and month 12.
    const CivilDate date = civil_from_days(day);
    const Wide month_index = Wide{date.year} * 12 + (date.month - 1) + months;
    const Wide year = floor_div<Wide>(month_index, 12);
    // Tested while still 128 bits wide, before the narrowing casts below. A month step that leaves
    // the calendar gives null even if the days would have led back into it.
    if (year < kMinCalendarYear || year > kMaxCalendarYear) return graph::PropertyValue::null();
    const unsigned month = static_cast<unsigned>(month_index - year * 12 + 1);
    const auto y = static_cast<std::int64_t>(year);
    // Clamps to the length of the target month: 2024-01-31 plus one month is 2024-02-29.
    day = days_from_civil(y, month, std::min(date.day, days_in_month(y, month)));
  }

  // Days and seconds are summed before splitting again, so seconds may carry across midnight:
  // 23:30 plus 3600 seconds is 88200, the next day at second 1800.
  const Wide total = Wide{day} * 86400 + sod + days * 86400 + seconds;
  const Wide new_day = floor_div<Wide>(total, 86400);
  if (new_day < first_calendar_day() || new_day > last_calendar_day()) return graph::PropertyValue::null();
  const auto d = static_cast<std::int64_t>(new_day);
  const auto second_of_day = static_cast<std::int64_t>(total - new_day * 86400);
  return graph::PropertyValue::datetime(d * 86'400'000 + second_of_day * 1000 + ms);
}

// Left-pads with zeros up to the width and never cuts longer numbers. The value must not be
// negative, or the zeros would land before the minus sign.
void append_padded(std::string& out, std::int64_t v, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out += '0';
  out.append(buf, end);
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last in its year.
  y -= m <= 2;
  const std::int64_t era = floor_div<std::int64_t>(y, 400);
  const std::int64_t yoe = y - era * 400;                                          // [0, 399]
  const std::int64_t mp = (m + 9) % 12;                                            // March = 0
  // The term (153 * mp + 2) / 5 gives the days before each month counted from March: 0, 31, 61 and
  // so on.
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d) - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                  // [0, 146096]
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era 4
  // and doe 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = floor_div<std::int64_t>(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters only on the era's final
  // day: doe 146096 would otherwise give year 400 instead of 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{y + (m <= 2), m, d};
}

bool day_in_calendar(std::int64_t days) noexcept { return days >= first_calendar_day() && days <= last_calendar_day(); }

bool is_leap_year(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // The remainder keeps the index inside the table even for a month outside 1..12.
  return kDays[(month - 1) % 12];
}

std::optional<DateTimeParts> split_datetime(std::int64_t millis) noexcept {
  const std::int64_t secs = floor_div<std::int64_t>(millis, 1000);
  const std::int64_t ms = millis - secs * 1000;
  const std::int64_t days = floor_div<std::int64_t>(secs, 86400);
  const std::int64_t sod = secs - days * 86400;
  if (!day_in_calendar(days)) return std::nullopt;
  return DateTimeParts{civil_from_days(days), sod, ms};
}

std::optional<std::int64_t> civil_to_millis(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                            std::int64_t minute, std::int64_t second) noexcept {
  if (year < kMinCalendarYear || year > kMaxCalendarYear || month < 1 || month > 12 || day < 1 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const auto m = static_cast<unsigned>(month);
  // The month is known to be valid here, so the table lookup gives its true length.
  if (day > days_in_month(year, m)) return std::nullopt;
  const std::int64_t days = days_from_civil(year, m, static_cast<unsigned>(day));
  return days * 86'400'000 + ((hour * 60 + minute) * 60 + second) * 1000;
}

graph::PropertyValue add_duration_to_datetime(std::int64_t millis, std::int64_t months, std::int64_t days,
                                              std::int64_t seconds) {
  return shift(millis, months, days, seconds);
}

graph::PropertyValue subtract_duration_from_datetime(std::int64_t millis, std::int64_t months, std::int64_t days,
                                                     std::int64_t seconds) {
  return shift(millis, -Wide{months}, -Wide{days}, -Wide{seconds});
}

void append_datetime_text(std::string& out, std::int64_t millis) {
  const std::optional<DateTimeParts> parts = split_datetime(millis);
  if (!parts) {
    out += "DateTime(";
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, millis);
    (void)ec;
    out.append(buf, end);
    out += ')';
    return;
  }
  const std::int64_t year = parts->date.year;
  // Signed years keep at least four digits after the sign, as the date readers require: -5 becomes
  // -0005 and 12000 becomes +12000.
  if (year >= 0 && year <= 9999) {
    append_padded(out, year, 4);
  } else {
    out += year < 0 ? '-' : '+';
    append_padded(out, year < 0 ? -year : year, 4);
  }
  out += '-';
  append_padded(out, parts->date.month, 2);
  out += '-';
  append_padded(out, parts->date.day, 2);
  out += 'T';
  append_padded(out, parts->second_of_day / 3600, 2);
  out += ':';
  append_padded(out, parts->second_of_day / 60 % 60, 2);
  out += ':';
  append_padded(out, parts->second_of_day % 60, 2);
  if (parts->millisecond != 0) {
    out += '.';
    append_padded(out, parts->millisecond, 3);
  }
  out += "+00:00";
}

std::string datetime_text(std::int64_t millis) {
  std::string out;
  append_datetime_text(out, millis);
  return out;
}

// Zero fields are written too, giving P0M0DT0S when all three are zero, and a negative field has
// its minus directly before the digits.
void append_duration_text(std::string& out, const graph::Duration& d) {
  char buf[24];
  auto number = [&](std::int64_t v) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
  };
  out += 'P';
  number(d.months);
  out += 'M';
  number(d.days);
  out += "DT";
  number(d.seconds);
  out += 'S';
}

std::string duration_text(const graph::Duration& d) {
  std::string out;
  append_duration_text(out, d);
  return out;
}

}  // namespace tavrisk::executor
