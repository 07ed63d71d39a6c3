// Readers of the fixed temporal text formats. Each takes the whole text and
// accepts nothing around it: no blanks, no trailing characters. Years are
// four digits, or a sign and four to six digits for the years outside
// 0..9999 (as the text form writes them); months, days, hours, minutes and
// seconds are two digits; a fraction is "." and one to nine digits. A date
// or time that the calendar does not hold (2023-02-29, 24:00:00) does not
// parse. Pure functions, no allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "graph/model/property.h"
#include "query/executor/record/execution_error.h"

namespace tavrisk::executor {

// YYYY-MM-DD: the milliseconds of the date's midnight (UTC).
std::optional<std::int64_t> parse_date_text(std::string_view text) noexcept;

// YYYY-MM-DDTHH:MM:SS, with a fraction when `fraction` allows one, read as
// UTC; digits below the millisecond are dropped.
std::optional<std::int64_t> parse_local_datetime_text(std::string_view text, bool fraction) noexcept;

// RFC 3339: YYYY-MM-DD, "T" (or "t" or a blank), HH:MM:SS, an optional
// fraction, then "Z" (or "z") or an offset +HH:MM / -HH:MM. The instant it
// denotes, in UTC milliseconds; digits below the millisecond are dropped.
std::optional<std::int64_t> parse_rfc3339_text(std::string_view text) noexcept;

// HH:MM:SS, with a fraction when `fraction` allows one: milliseconds since
// midnight.
std::optional<std::int64_t> parse_time_text(std::string_view text, bool fraction) noexcept;

// An ISO 8601 duration such as P1Y2M3W4DT5H6M7.5S (letters in either case;
// years count 12 months, weeks 7 days; designators may repeat and add up).
// A "-" directly before a number negates that number (P-1D, PT-1.5S); any
// other "-" fails. Fails with "Invalid duration format: " and the trimmed text.
ExecResult<graph::Duration> parse_iso_duration(std::string_view text);

}  // namespace tavrisk::executor
