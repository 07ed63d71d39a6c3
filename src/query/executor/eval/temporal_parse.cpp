/*
 * Turns fixed-format dates, times and ISO durations into milliseconds or a Duration. For dates and
 * times a Cursor moves once through the text, each step running only if the one before it matched,
 * and the caller finally requires that no text is left. The readers check the shape, while
 * civil_to_millis decides whether a date exists. Durations take another path: the text is split at
 * the first T, and DurationReader adds the numbers of both halves into one result.
 */
#include "query/executor/eval/temporal_parse.h"

#include <charconv>
#include <limits>
#include <string>

#include "query/executor/eval/function_library.h"
#include "query/executor/eval/temporal_math.h"

namespace tavrisk::executor {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A reader over the text; every step either consumes what it expects or
// reports false.
struct Cursor {
  // The index never passes the end of the text, which the subtraction in digits relies on.
  std::string_view s;
  std::size_t i = 0;

  bool done() const noexcept { return i == s.size(); }
  bool peek(char c) const noexcept { return i < s.size() && s[i] == c; }
  bool take(char c) noexcept {
    if (!peek(c)) return false;
    ++i;
    return true;
  }
  // Exactly `n` digits.
  bool digits(int n, std::int64_t& out) noexcept {
    // Testing the length first lets the loop index without further checks. The position and the
    // result change only once all digits have matched.
    if (s.size() - i < static_cast<std::size_t>(n)) return false;
    std::int64_t v = 0;
    for (int k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (!is_digit(c)) return false;
      v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
  }
  // Four digits, or a sign and four to six digits.
  bool year(std::int64_t& out) noexcept {
    // A sign is accepted for small years too, so +2024 reads as 2024.
    if (!peek('+') && !peek('-')) return digits(4, out);
    const bool negative = s[i++] == '-';
    std::size_t n = 0;
    std::int64_t v = 0;
    // Stops after seven digits, enough to tell that a year is too long without letting the value
    // overflow on a long run.
    while (i < s.size() && is_digit(s[i]) && n < 7) {
      v = v * 10 + (s[i++] - '0');
      ++n;
    }
    if (n < 4 || n > 6) return false;
    out = negative ? -v : v;
    return true;
  }
  // "." and one to nine digits, when present; the milliseconds they hold.
  bool fraction(std::int64_t& millis) noexcept {
    millis = 0;
    if (!take('.')) return true;
    std::size_t n = 0;
    while (i < s.size() && is_digit(s[i])) {
      // Only the first three digits count; the rest are consumed and dropped, so .123987 gives
      // 123. This also keeps the value small however many digits follow.
      if (n < 3) millis = millis * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    if (n == 0 || n > 9) return false;
    // Scales short fractions up to milliseconds: .5 reads as 5 and becomes 500.
    for (std::size_t k = n; k < 3; ++k) millis *= 10;
    return true;
  }
};

struct Civil {
  std::int64_t year = 0, month = 0, day = 0;
};

// Checks the shape only. Month 13 passes here and is turned down by date_millis.
bool read_date(Cursor& c, Civil& d) noexcept {
  return c.year(d.year) && c.take('-') && c.digits(2, d.month) && c.take('-') && c.digits(2, d.day);
}

// HH:MM:SS and the optional fraction; the milliseconds since midnight.
bool read_time(Cursor& c, bool fraction, std::int64_t& millis) noexcept {
  std::int64_t h = 0, m = 0, s = 0, frac = 0;
  if (!c.digits(2, h) || !c.take(':') || !c.digits(2, m) || !c.take(':') || !c.digits(2, s)) return false;
  // When no fraction is allowed, a "." stays unread and the caller's test for the end of the text
  // fails.
  if (fraction && !c.fraction(frac)) return false;
  // Second 60 is refused, so a leap second does not parse.
  if (h > 23 || m > 59 || s > 59) return false;
  millis = ((h * 60 + m) * 60 + s) * 1000 + frac;
  return true;
}

std::optional<std::int64_t> date_millis(const Civil& d) noexcept { return civil_to_millis(d.year, d.month, d.day); }

void saturating_add(std::int64_t& sum, std::int64_t v) noexcept {
  // An overflow needs both operands to have the same sign, so the sign of v alone tells which
  // limit to use.
  if (__builtin_add_overflow(sum, v, &sum)) {
    sum = v < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
}

// A number buffer as a decimal float; empty or malformed reads as 0.
double read_number(std::string_view text) noexcept {
  double v = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole buffer must be used: 1.2.3 stops at the second dot and reads as 0. A number too
  // large for a double also reads as 0.
  if (ec != std::errc{} || end != text.data() + text.size()) return 0.0;
  return v;
}

// The nanoseconds of the fraction digits of a well-formed number, exactly.
std::int32_t fraction_nanos(std::string_view text) noexcept {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return 0;
  // Rejects what read_number treats as 0, so a malformed number adds neither seconds nor
  // nanoseconds.
  if (text.find('.', dot + 1) != std::string_view::npos || read_number(text) == 0.0) return 0;
  std::int32_t n = 0;
  std::size_t k = 0;
  // Works on the digits instead of the double to avoid rounding: 1.25 gives 25, then 250000000
  // after padding. Nine digits at most fit in 32 bits.
  for (std::size_t p = dot + 1; p < text.size() && k < 9; ++p, ++k) n = n * 10 + (text[p] - '0');
  for (; k < 9; ++k) n *= 10;
  return n;
}

struct DurationReader {
  graph::Duration out;

  // One part (before or after the "T"); false on a misplaced "-".
  bool part(std::string_view p, bool time) noexcept {
    // npos means that no number has begun; each designator resets this and the sign for the next
    // number.
    std::size_t start = std::string_view::npos;
    bool negative = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const char c = p[i];
      if (is_digit(c) || c == '.') {
        if (start == std::string_view::npos) start = i;
        continue;
      }
      if (c == '-') {
        const bool before_number = i + 1 < p.size() && (is_digit(p[i + 1]) || p[i + 1] == '.');
        // A minus fails inside a number, after another minus, or with no digit or dot right behind
        // it.
        if (start != std::string_view::npos || negative || !before_number) return false;
        negative = true;
        continue;
      }
      // A designator without a number passes an empty view, which reads as 0 and adds nothing.
      const std::string_view number = start == std::string_view::npos ? std::string_view{} : p.substr(start, i - start);
      double v = read_number(number);
      if (negative) v = -v;
      designator(c, v, number, negative, time);
      start = std::string_view::npos;
      negative = false;
    }
    return true;  // a number with no designator after it is dropped
  }

  void designator(char c, double v, std::string_view number, bool negative, bool time) noexcept {
    const char d = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The half decides what M means: P1M adds one month, PT1M adds 60 seconds.
    if (!time) {
      // Multiplying before the conversion to a whole number keeps fractions of larger units: P1.5Y
      // gives 18 months.
      if (d == 'Y') saturating_add(out.months, whole_from_float(12.0 * v));
      if (d == 'M') saturating_add(out.months, whole_from_float(v));
      if (d == 'W') saturating_add(out.days, whole_from_float(7.0 * v));
      if (d == 'D') saturating_add(out.days, whole_from_float(v));
      return;
    }
    if (d == 'H') saturating_add(out.seconds, whole_from_float(3600.0 * v));
    if (d == 'M') saturating_add(out.seconds, whole_from_float(60.0 * v));
    if (d == 'S') {
      saturating_add(out.seconds, whole_from_float(v));
      const std::int32_t nanos = fraction_nanos(number);
      // The number text excludes its minus, so the sign is applied here: PT-1.5S gives -500000000.
      out.nanos = negative ? -nanos : nanos;
    }
  }
};

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::int64_t> parse_date_text(std::string_view text) noexcept {
  Cursor c{text};
  Civil d;
  if (!read_date(c, d) || !c.done()) return std::nullopt;
  return date_millis(d);
}

std::optional<std::int64_t> parse_local_datetime_text(std::string_view text, bool fraction) noexcept {
  Cursor c{text};
  Civil d;
  std::int64_t time = 0;
  if (!read_date(c, d) || !c.take('T') || !read_time(c, fraction, time) || !c.done()) return std::nullopt;
  const std::optional<std::int64_t> day = date_millis(d);
  if (!day) return std::nullopt;
  // The time is less than a day, so the sum stays on the same date.
  return *day + time;
}

std::optional<std::int64_t> parse_rfc3339_text(std::string_view text) noexcept {
  Cursor c{text};
  Civil d;
  std::int64_t time = 0;
  if (!read_date(c, d)) return std::nullopt;
  if (!c.take('T') && !c.take('t') && !c.take(' ')) return std::nullopt;
  if (!read_time(c, true, time)) return std::nullopt;
  std::int64_t offset = 0;
  if (!c.take('Z') && !c.take('z')) {
    if (!c.peek('+') && !c.peek('-')) return std::nullopt;
    const bool behind = c.s[c.i++] == '-';
    std::int64_t oh = 0, om = 0;
    if (!c.digits(2, oh) || !c.take(':') || !c.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 60 + om) * 60'000;
    // An offset ahead of UTC is subtracted from the local time: 2024-01-01T00:30:00+01:00 is
    // 2023-12-31T23:30:00 in UTC.
    if (behind) offset = -offset;
  }
  if (!c.done()) return std::nullopt;
  const std::optional<std::int64_t> day = date_millis(d);
  if (!day) return std::nullopt;
  // The local instant lies within the calendar, so shifting it by less than
  // a day cannot overflow; the result must still be in the calendar.
  const std::int64_t utc = *day + time - offset;
  if (!split_datetime(utc)) return std::nullopt;
  return utc;
}

std::optional<std::int64_t> parse_time_text(std::string_view text, bool fraction) noexcept {
  Cursor c{text};
  std::int64_t time = 0;
  if (!read_time(c, fraction, time) || !c.done()) return std::nullopt;
  return time;
}

ExecResult<graph::Duration> parse_iso_duration(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  const std::string_view t = text.substr(b, e - b);
  auto invalid = [&] { return std::unexpected(ExecutionError::runtime("Invalid duration format: " + std::string(t))); };
  if (t.empty() || (t[0] != 'P' && t[0] != 'p')) return invalid();
  const std::string_view body = t.substr(1);
  const std::size_t split = body.find_first_of("Tt");
  DurationReader reader;
  // Without a T the split is npos and this takes the whole body. For PT1H the date half is empty,
  // which is accepted.
  if (!reader.part(body.substr(0, split), false)) return invalid();
  if (split != std::string_view::npos && !reader.part(body.substr(split + 1), true)) return invalid();
  return reader.out;
}

}  // namespace tavrisk::executor
