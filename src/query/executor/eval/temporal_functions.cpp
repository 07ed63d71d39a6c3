/*
 * Makes DateTime and Duration values from the clock, from text or from a map of integer
 * components, and measures the span between two DateTimes. The constructors of dates and times
 * share one path: no argument reads the clock, a string goes to a parser, a map is read through
 * MapArg, and anything else is a type error. Times of day are DateTime values too, counted in
 * milliseconds from the epoch, while timestamp gives a plain integer. Sums over the caller's
 * integers use overflow-checked builtins, so a huge component ends as an ExecutionError. The table
 * near the end ties the functions to their query names through call_plain.
 */
#include "query/executor/eval/temporal_functions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/executor/eval/plain_function.h"
#include "query/executor/eval/temporal_math.h"
#include "query/executor/eval/temporal_parse.h"

namespace tavrisk::executor {

namespace {

using K = graph::PropertyKind;
using PropertyMap = PropertyValue::Map;

// Reads the wall clock afresh on each call and caches nothing, so two calls within one query can
// differ, and a clock that is set back shows here.
std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t time_of_day(std::int64_t millis) {
  // The remainder takes the sign of the dividend, so an instant before 1970 needs a day added to
  // land in 0 to 86,399,999: -1 becomes 86,399,999, the last millisecond of a day.
  const std::int64_t r = millis % 86'400'000;
  return r < 0 ? r + 86'400'000 : r;
}

// Dates, times and date-times all leave through here with the same kind, which is why
// fn_duration_between accepts the result of any of them.
Value datetime_value(std::int64_t millis) { return Value(PropertyValue::datetime(millis)); }

ExecutionError overflow() { return ExecutionError::runtime("integer overflow"); }

// The first argument as a string; nullptr otherwise.
const PropertyValue* string_arg(std::span<const Value> args) {
  // A null result covers no arguments, a value that is no property and a property of another kind,
  // so callers may ask before they know what they were given. The pointer borrows from args.
  const PropertyValue* p = args.empty() ? nullptr : args[0].as_property();
  return p && p->is(K::String) ? p : nullptr;
}

// A map argument: a map literal arrives as a property map, a map built as the
// query runs (from properties, parameters, expressions) as a runtime map.
// Both are read through this one view, so they follow the same rules.
class MapArg {
 public:
  // The first argument as a map; nothing for any other argument.
  static std::optional<MapArg> of(std::span<const Value> args) {
    if (args.empty()) return std::nullopt;
    // A property value of another kind ends the search here; the runtime map is tried only when
    // the argument is no property at all.
    if (const PropertyValue* p = args[0].as_property()) {
      if (p->is(K::Map)) return MapArg(&p->as_map(), nullptr);
      return std::nullopt;
    }
    if (const ValueMap* m = args[0].as_map()) return MapArg(nullptr, m);
    return std::nullopt;
  }

  // A key counts only when it holds an integer.
  std::optional<std::int64_t> int_key(std::string_view key) const {
    const PropertyValue* v = nullptr;
    if (property_) {
      auto it = property_->find(key);
      if (it != property_->end()) v = &it->second;
    } else if (const Value* found = runtime_->find(key)) {
      v = found->as_property();
    }
    // A missing key and a key with a non-integer value look the same to callers, which then use
    // their default: {year: "2020"} reads as year 1970.
    if (!v || !v->is(K::Integer)) return std::nullopt;
    return v->as_integer();
  }

  // Every key, whatever its value, in no particular order.
  template <class F>
  void for_each_key(F&& f) const {
    if (property_) {
      for (const auto& entry : *property_) f(std::string_view(entry.first));
    } else {
      for (const auto& entry : runtime_->entries()) f(std::string_view(entry.first));
    }
  }

  std::size_t size() const { return property_ ? property_->size() : runtime_->size(); }

 private:
  // Private so that of() is the one way in. It passes exactly one non-null pointer, and the
  // methods rely on that: when property_ is null they use runtime_ without a test.
  MapArg(const PropertyMap* property, const ValueMap* runtime) : property_(property), runtime_(runtime) {}

  // Both pointers borrow from the call's arguments, so a MapArg, and any key view it hands out,
  // must not outlive them.
  const PropertyMap* property_;
  const ValueMap* runtime_;
};

struct Components {
  std::int64_t year, month, day, hour, minute, second;
};

Components read_components(const MapArg& m) {
  // The defaults add up to the epoch, so a map need name only the parts that differ: {year: 2000}
  // means midnight on 1 January 2000. No range is tested here; that is left to the conversion.
  return Components{m.int_key("year").value_or(1970), m.int_key("month").value_or(1), m.int_key("day").value_or(1),
                    m.int_key("hour").value_or(0),    m.int_key("minute").value_or(0), m.int_key("second").value_or(0)};
}

std::optional<std::int64_t> components_millis(const Components& c) {
  // Empty when the conversion refuses the components; each caller then words its own error.
  return civil_to_millis(c.year, c.month, c.day, c.hour, c.minute, c.second);
}

ExecutionError wants_string_or_map(std::string_view fn) {
  // A type error marks an argument of the wrong kind. Text or components that cannot be used give
  // a runtime error instead.
  return ExecutionError::type(std::string(fn) + "() requires string or map argument");
}

// Hours, minutes and seconds of a map as milliseconds, without range tests.
ExecResult<Value> time_of_map(const MapArg& m) {
  const std::int64_t h = m.int_key("hour").value_or(0);
  const std::int64_t mi = m.int_key("minute").value_or(0);
  const std::int64_t s = m.int_key("second").value_or(0);
  std::int64_t total = 0;
  std::int64_t part = 0;
  // The sum is kept in seconds and scaled last: hour 1 and minute 30 give 3600 + 1800 = 5400, then
  // 5,400,000 ms. The chain stops at the first overflow, so a wrapped total is never returned.
  if (__builtin_mul_overflow(h, 3600, &total) || __builtin_mul_overflow(mi, 60, &part) ||
      __builtin_add_overflow(total, part, &total) ||
      __builtin_add_overflow(total, s, &total) || __builtin_mul_overflow(total, 1000, &total)) {
    return std::unexpected(overflow());
  }
  // The result may lie outside one day: hour 25 gives 90,000,000, and negative parts give a
  // negative value.
  return datetime_value(total);
}

}  // namespace

ExecResult<Value> fn_date(std::span<const Value> args, const graph::GraphStore*) {
  if (args.empty()) return datetime_value(now_millis());
  if (const PropertyValue* s = string_arg(args)) {
    if (auto millis = parse_date_text(s->as_string())) return datetime_value(*millis);
    return std::unexpected(ExecutionError::runtime("Cannot parse date: " + std::string(s->as_string())));
  }
  if (const std::optional<MapArg> m = MapArg::of(args)) {
    const std::int64_t y = m->int_key("year").value_or(1970);
    const std::int64_t mo = m->int_key("month").value_or(1);
    const std::int64_t d = m->int_key("day").value_or(1);
    if (auto millis = civil_to_millis(y, mo, d)) return datetime_value(*millis);
    // The message shows the values used, defaults included, so a refused {month: 13} reads
    // 1970-13-1.
    return std::unexpected(ExecutionError::runtime("Invalid date: " + std::to_string(y) + "-" + std::to_string(mo) +
                                                   "-" + std::to_string(d)));
  }
  return std::unexpected(wants_string_or_map("date"));
}

ExecResult<Value> fn_datetime(std::span<const Value> args, const graph::GraphStore*) {
  if (args.empty()) return datetime_value(now_millis());
  if (const PropertyValue* s = string_arg(args)) {
    const std::string_view text = s->as_string();
    // RFC 3339 text carries its own offset, so that parser goes first; text it refuses gets a
    // second try as a local date-time before the call fails.
    if (auto millis = parse_rfc3339_text(text)) return datetime_value(*millis);
    if (auto millis = parse_local_datetime_text(text, false)) return datetime_value(*millis);
    return std::unexpected(ExecutionError::runtime("Cannot parse datetime: " + std::string(text)));
  }
  const std::optional<MapArg> m = MapArg::of(args);
  if (!m) return std::unexpected(wants_string_or_map("datetime"));
  // An epoch key decides the result alone: epochMillis wins over epochSeconds, and either wins
  // over year, month and the rest, which are then ignored. An epoch key without an integer is
  // passed over.
  if (auto millis = m->int_key("epochMillis")) return datetime_value(*millis);
  if (auto secs = m->int_key("epochSeconds")) {
    std::int64_t millis = 0;
    if (__builtin_mul_overflow(*secs, 1000, &millis)) return std::unexpected(overflow());
    return datetime_value(millis);
  }
  static constexpr std::array<std::string_view, 8> kKnown = {"year",   "month",  "day",         "hour",
                                                             "minute", "second", "epochMillis", "epochSeconds"};
  // Every component has a default, so without this test a map of misspelt keys, or an empty one,
  // would quietly become 1970-01-01. One known key is enough to pass, whatever its value and
  // whatever stands beside it.
  bool any_known = false;
  m->for_each_key([&](std::string_view key) {
    any_known = any_known || std::find(kKnown.begin(), kKnown.end(), key) != kKnown.end();
  });
  if (!any_known) {
    std::vector<std::string_view> keys;
    keys.reserve(m->size());
    m->for_each_key([&](std::string_view key) { keys.push_back(key); });
    // The map yields its keys in no fixed order; sorting keeps the message the same for the same
    // map. The views stay valid because the map outlives this block.
    std::sort(keys.begin(), keys.end());
    std::string msg = "datetime() understands none of the keys given (";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) msg += ", ";
      msg += keys[i];
    }
    msg += "); expected one of ";
    for (std::size_t i = 0; i < kKnown.size(); ++i) {
      if (i) msg += ", ";
      msg += kKnown[i];
    }
    return std::unexpected(ExecutionError::runtime(std::move(msg)));
  }
  const Components c = read_components(*m);
  if (auto millis = components_millis(c)) return datetime_value(*millis);
  return std::unexpected(ExecutionError::runtime(
      "Invalid datetime components: year=" + std::to_string(c.year) + ", month=" + std::to_string(c.month) +
      ", day=" + std::to_string(c.day) + ", hour=" + std::to_string(c.hour) + ", minute=" + std::to_string(c.minute) +
      ", second=" + std::to_string(c.second)));
}

ExecResult<Value> fn_localdatetime(std::span<const Value> args, const graph::GraphStore*) {
  if (args.empty()) return datetime_value(now_millis());
  if (const PropertyValue* s = string_arg(args)) {
    const std::string_view text = s->as_string();
    if (auto millis = parse_local_datetime_text(text, true)) return datetime_value(*millis);
    return std::unexpected(ExecutionError::runtime("Cannot parse localdatetime: " + std::string(text) +
                                                   ". Expected YYYY-MM-DDTHH:MM:SS"));
  }
  if (const std::optional<MapArg> m = MapArg::of(args)) {
    // Unlike fn_datetime, this reads neither epoch key and does not test for unknown keys, so a
    // map without any component key gives the epoch.
    if (auto millis = components_millis(read_components(*m))) return datetime_value(*millis);
    return std::unexpected(ExecutionError::runtime("Invalid localdatetime components"));
  }
  return std::unexpected(wants_string_or_map("localdatetime"));
}

ExecResult<Value> fn_time(std::span<const Value> args, const graph::GraphStore*) {
  if (args.empty()) return datetime_value(time_of_day(now_millis()));
  if (const PropertyValue* s = string_arg(args)) {
    const std::string_view text = s->as_string();
    // An offset after the time is dropped, not applied.
    std::string_view cut = text.substr(0, text.find('+'));
    // Cutting at the first plus and then the first minus turns 12:30:00+02:00 into 12:30:00. When
    // a sign is absent, find gives npos and substr keeps the whole text. The error below still
    // quotes the full text.
    cut = cut.substr(0, cut.find('-'));
    if (auto millis = parse_time_text(cut, true)) return datetime_value(*millis);
    return std::unexpected(
        ExecutionError::runtime("Cannot parse time: " + std::string(text) + ". Expected HH:MM:SS"));
  }
  if (const std::optional<MapArg> m = MapArg::of(args)) return time_of_map(*m);
  return std::unexpected(wants_string_or_map("time"));
}

ExecResult<Value> fn_localtime(std::span<const Value> args, const graph::GraphStore*) {
  if (args.empty()) return datetime_value(time_of_day(now_millis()));
  if (const PropertyValue* s = string_arg(args)) {
    const std::string_view text = s->as_string();
    // The text goes to the parser whole, without the cut at an offset that fn_time makes.
    if (auto millis = parse_time_text(text, false)) return datetime_value(*millis);
    return std::unexpected(
        ExecutionError::runtime("Cannot parse localtime: " + std::string(text) + ". Expected HH:MM:SS"));
  }
  if (const std::optional<MapArg> m = MapArg::of(args)) return time_of_map(*m);
  return std::unexpected(wants_string_or_map("localtime"));
}

ExecResult<Value> fn_timestamp(std::span<const Value>, const graph::GraphStore*) {
  // An Integer, not a DateTime, so fn_duration_between refuses it as an argument.
  return Value(PropertyValue::integer(now_millis()));
}

ExecResult<Value> fn_duration(std::span<const Value> args, const graph::GraphStore*) {
  if (args.empty()) return std::unexpected(ExecutionError::runtime("duration() requires an argument"));
  if (const PropertyValue* s = string_arg(args)) {
    auto d = parse_iso_duration(s->as_string());
    if (!d) return std::unexpected(std::move(d.error()));
    return Value(PropertyValue::duration(*d));
  }
  const std::optional<MapArg> m = MapArg::of(args);
  if (!m) return std::unexpected(wants_string_or_map("duration"));
  // Absent and non-integer keys count as zero, and keys not named below are ignored without an
  // error.
  auto key = [&](std::string_view k) { return m->int_key(k).value_or(0); };
  graph::Duration d;
  std::int64_t part = 0;
  // Years fold into months: {years: 1, months: 2} gives 14. The multiplication must come first,
  // since it fills part for the addition.
  bool bad = __builtin_mul_overflow(key("years"), 12, &part) || __builtin_add_overflow(key("months"), part, &d.months);
  // Days keep a field of their own and are not turned into seconds.
  d.days = key("days");
  // Hours and minutes fold into seconds: 1 hour, 2 minutes and 3 seconds give 3600 + 120 + 3 =
  // 3723. An earlier overflow skips these steps and leaves fields unset, so bad must be tested
  // before d is used.
  bad = bad || __builtin_mul_overflow(key("hours"), 3600, &d.seconds) ||
        __builtin_mul_overflow(key("minutes"), 60, &part) || __builtin_add_overflow(d.seconds, part, &d.seconds) ||
        __builtin_add_overflow(d.seconds, key("seconds"), &d.seconds);
  if (bad) return std::unexpected(overflow());
  return Value(PropertyValue::duration(d));
}

ExecResult<Value> fn_duration_between(std::span<const Value> args, const graph::GraphStore*) {
  if (args.size() < 2) return std::unexpected(ExecutionError::runtime("duration.between() requires 2 arguments"));
  const PropertyValue* a = args[0].as_property();
  const PropertyValue* b = args[1].as_property();
  if (!a || !b || !a->is(K::DateTime) || !b->is(K::DateTime)) {
    return std::unexpected(ExecutionError::type("duration.between() requires two datetime arguments"));
  }
  std::int64_t d = 0;
  // Second minus first, so the span is positive when the second argument is the later one.
  if (__builtin_sub_overflow(b->as_datetime(), a->as_datetime(), &d)) return std::unexpected(overflow());
  graph::Duration out;
  // Division truncates toward zero, so days, seconds and nanos share the sign of d. 90,061,500 ms
  // gives 1 day, 90,061 - 86,400 = 3661 seconds and 500,000,000 nanos; -1500 ms gives 0 days, -1
  // second and -500,000,000 nanos. Months are not set here.
  out.days = d / 86'400'000;
  out.seconds = d / 1000 - out.days * 86'400;
  // The remainder stays within 999 either way, so the product is at most 999,000,000 in size and
  // fits 32 bits.
  out.nanos = static_cast<std::int32_t>(d % 1000 * 1'000'000);
  return Value(PropertyValue::duration(out));
}

namespace {

// Both spellings of the between function run the same code and share one message, so a change to
// one entry usually belongs in the other.
constexpr FunctionDef kTemporal[] = {
    {"date", "date", 0, {}, call_plain<fn_date>},
    {"time", "time", 0, {}, call_plain<fn_time>},
    {"localtime", "localtime", 0, {}, call_plain<fn_localtime>},
    {"datetime", "datetime", 0, {}, call_plain<fn_datetime>},
    {"localdatetime", "localdatetime", 0, {}, call_plain<fn_localdatetime>},
    {"timestamp", "timestamp", 0, {}, call_plain<fn_timestamp>},
    {"duration", "duration", 1, "duration() requires an argument", call_plain<fn_duration>},
    {"duration.between", "duration.between", 2, "duration.between() requires 2 arguments", call_plain<fn_duration_between>},
    {"duration_between", "duration_between", 2, "duration.between() requires 2 arguments", call_plain<fn_duration_between>},
};

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const FunctionDef> temporal_functions() { return kTemporal; }

}  // namespace tavrisk::executor
