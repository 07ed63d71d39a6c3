// The conversion functions and the texts of integers, floats and booleans
// that they and toString share.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "query/executor/eval/function_library.h"
#include "query/executor/eval/temporal_math.h"
#include "query/executor/eval/unicode_text.h"

namespace tavrisk::executor {

namespace {

using graph::PropertyKind;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Lengths are compared first, so a longer text such as "infinite" never matches on a shared
// prefix.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because std::tolower is undefined for a negative char, which any byte
    // above 127 is where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Takes an optional sign followed by digits alone, over the whole text: spaces, a point or an
// exponent give nothing, and so do the empty text and a lone sign. A number past 64 bits gives
// nothing too, rather than being clamped: "9223372036854775807" is read, "9223372036854775808" is
// not.
std::optional<std::int64_t> parse_integer_text(std::string_view text) noexcept {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // This return also guards text.front() below, which needs a text that is not empty.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  // from_chars reads a '-' but not a '+'.
  const char* begin = text.front() == '+' ? text.data() + 1 : text.data();
  const char* end = text.data() + text.size();
  // The '-' is left for from_chars to read along with the digits, so the lowest integer, whose
  // magnitude has no positive counterpart, still parses.
  std::int64_t value = 0;
  const auto r = std::from_chars(begin, end, value);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;  // out of range
  return value;
}

// Sets the sign aside, checks the rest against a fixed grammar, converts it and puts the sign back
// at the end. The grammar is checked by hand because from_chars stops quietly at the first
// character it can't use. "5.", ".5" and "1e+3" are read; "1e", "." and " 1" give nothing. Unlike
// parse_integer_text, a number out of range still gives a result.
std::optional<double> parse_float_text(std::string_view text) noexcept {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // The named values are settled before the digit scan, which would turn them away for having no
  // digits.
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  // digits [. digits] [e [sign] digits], with digits on at least one side of the point.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  // Also stops a second sign: in "+-1" the body left is "-1", where the scan finds no digit at the
  // start.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over after the number, a trailing space included, makes the whole text no
  // number.
  if (i != body.size()) return std::nullopt;
  // from_chars reads this grammar except a leading '+' (removed above) and an
  // exponent's '+', which it accepts.
  double value = 0.0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // from_chars leaves `value` unchanged when the result is out of range and doesn't tell which end
  // was passed, so that is worked out from the text.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the nearest is infinity or zero.
    // The magnitude follows from where the first non-zero digit sits.
    long long exponent = 0;
    const std::size_t e = body.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view exp_text = body.substr(e + 1);
      bool exp_negative = false;
      if (!exp_text.empty() && (exp_text.front() == '+' || exp_text.front() == '-')) {
        exp_negative = exp_text.front() == '-';
        exp_text.remove_prefix(1);
      }
      for (char c : exp_text) {
        // The cap keeps a very long exponent from overflowing: once at 1'000'000'000 the next step
        // reaches about ten times that, which fits, and is cut back again.
        exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
      }
      if (exp_negative) exponent = -exponent;
    }
    // Counted so that the number is 0.d... times ten to the power `first`: "123" gives 3, and
    // "0.001" gives 1 - 3 = -2, since three zeros are seen before the 1.
    long long first = 0;  // position of the first non-zero digit relative to the point
    std::size_t seen = 0;
    bool found = false;
    for (std::size_t k = 0; k < mantissa_end && !found; ++k) {
      if (body[k] == '.') continue;
      if (body[k] != '0') {
        found = true;
        first = static_cast<long long>(int_digits) - static_cast<long long>(seen);
      }
      ++seen;
    }
    // The number is known to be out of range, so the side of 1 it lies on decides: "1e400" has 1 +
    // 400 > 0 and becomes infinity, "0.001e-400" has -2 - 400 and becomes zero.
    value = (found && first + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // Negating here gives "-0" and a negative number too small to hold a negative zero.
  return negative ? -value : value;
}

// Nothing means the value has no text here, as for nodes, lists and nulls; the caller decides what
// that becomes. `temporal` says whether date-times and durations count as having one.
std::optional<Value> value_text(const Value& value, bool temporal) {
  const PropertyValue* p = value.as_property();
  if (p == nullptr) return std::nullopt;
  switch (p->kind()) {
    case PropertyKind::String:
      return value;
    case PropertyKind::Integer: {
      // The longest 64-bit integer takes 20 characters with its sign, so to_chars can't run out of
      // room. It writes no terminator, hence the length taken from r.ptr.
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, p->as_integer());
      return string_value(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }
    case PropertyKind::Float: {
      std::string text;
      append_float_text(text, p->as_float());
      return string_value(text);
    }
    case PropertyKind::Boolean:
      return string_value(p->as_bool() ? "true" : "false");
    case PropertyKind::DateTime:
      if (!temporal) return std::nullopt;
      return string_value(datetime_text(p->as_datetime()));
    case PropertyKind::Duration:
      if (!temporal) return std::nullopt;
      return string_value(duration_text(p->as_duration()));
    default:
      return std::nullopt;
  }
}

namespace {

// `or_null` changes two things: a kind that can't be converted gives the variant Null instead of
// an error, and unreadable text gives the variant Null instead of the null property value.
// Unreadable text is an error in neither mode.
ExecResult<Value> to_integer(const Value& x, bool or_null) {
  if (const PropertyValue* p = x.as_property()) {
    switch (p->kind()) {
      case PropertyKind::String: {
        const auto v = parse_integer_text(p->as_string());
        if (!v) return or_null ? Value::null() : Value(PropertyValue::null());
        return integer_value(*v);
      }
      case PropertyKind::Integer:
        return x;
      case PropertyKind::Float:
        return integer_value(whole_from_float(p->as_float()));
      default:
        break;
    }
  }
  if (or_null) return Value::null();
  return std::unexpected(type_error("Cannot convert to integer"));
}

// Follows to_integer in its nulls and errors, but text out of range gives infinity or zero where
// to_integer gives null.
ExecResult<Value> to_float(const Value& x, bool or_null) {
  if (const PropertyValue* p = x.as_property()) {
    switch (p->kind()) {
      case PropertyKind::String: {
        const auto v = parse_float_text(p->as_string());
        if (!v) return or_null ? Value::null() : Value(PropertyValue::null());
        return float_value(*v);
      }
      case PropertyKind::Integer:
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return float_value(static_cast<double>(p->as_integer()));
      case PropertyKind::Float:
        return x;
      default:
        break;
    }
  }
  if (or_null) return Value::null();
  return std::unexpected(type_error("Cannot convert to float"));
}

// "true" or "false" after full Unicode lower-casing, or nothing.
std::optional<bool> boolean_text(std::string_view text) {
  std::string lower;
  // No trimming is done, so " true" is no boolean, and neither is a text append_lower fails on.
  if (!append_lower(lower, text)) return std::nullopt;
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

ExecResult<Value> fn_to_integer(FunctionCall& call) { return to_integer(call.args[0], false); }
ExecResult<Value> fn_to_integer_or_null(FunctionCall& call) { return to_integer(call.args[0], true); }
ExecResult<Value> fn_to_float(FunctionCall& call) { return to_float(call.args[0], false); }
ExecResult<Value> fn_to_float_or_null(FunctionCall& call) { return to_float(call.args[0], true); }

// Stricter than toInteger and toFloat: text that is neither "true" nor "false" is an error, not a
// null. Any integer but 0 is true, -1 included.
ExecResult<Value> fn_to_boolean(FunctionCall& call) {
  if (const PropertyValue* p = call.args[0].as_property()) {
    switch (p->kind()) {
      case PropertyKind::String: {
        const auto b = boolean_text(p->as_string());
        if (!b) return std::unexpected(type_error("Cannot convert '" + std::string(p->as_string()) + "' to boolean"));
        return bool_value(*b);
      }
      case PropertyKind::Integer:
        return bool_value(p->as_integer() != 0);
      case PropertyKind::Boolean:
        // Moves the argument out, so call.args[0] must not be read afterwards.
        return std::move(call.args[0]);
      default:
        break;
    }
  }
  return std::unexpected(type_error("toBoolean() requires a boolean, string, or integer"));
}

// Integers aren't converted here: 1 gives null, where fn_to_boolean gives true.
ExecResult<Value> fn_to_boolean_or_null(FunctionCall& call) {
  if (const PropertyValue* p = call.args[0].as_property()) {
    if (p->is(PropertyKind::String)) {
      const auto b = boolean_text(p->as_string());
      return b ? bool_value(*b) : Value::null();
    }
    if (p->is(PropertyKind::Boolean)) return std::move(call.args[0]);
  }
  return Value::null();
}

// Passes false for `temporal`, so a date-time or a duration gives null.
ExecResult<Value> fn_to_string_or_null(FunctionCall& call) {
  auto text = value_text(call.args[0], false);
  return text ? std::move(*text) : Value::null();
}

// The names are string literals, so the view returned outlives the value. Property kinds without a
// case of their own, such as date-times, durations and vectors, are "ANY".
std::string_view type_name(const Value& x) noexcept {
  switch (x.kind()) {
    case Value::Kind::Node:
    case Value::Kind::NodeRef:
      return "NODE";
    case Value::Kind::Edge:
    case Value::Kind::EdgeRef:
      return "RELATIONSHIP";
    case Value::Kind::Path:
      return "PATH";
    case Value::Kind::Property:
      switch (x.as_property()->kind()) {
        case PropertyKind::String:
          return "STRING";
        case PropertyKind::Integer:
          return "INTEGER";
        case PropertyKind::Float:
          return "FLOAT";
        case PropertyKind::Boolean:
          return "BOOLEAN";
        case PropertyKind::Array:
          return "LIST";
        case PropertyKind::Map:
          return "MAP";
        default:
          return "ANY";
      }
    default:
      return "ANY";
  }
}

ExecResult<Value> fn_value_type(FunctionCall& call) { return string_value(type_name(call.args[0])); }

// Both spellings of the integer conversion share one handler, so a change to fn_to_integer reaches
// toInteger and toInt alike.
constexpr FunctionDef kConversions[] = {
    {"tointeger", "toInteger", 1, {}, fn_to_integer},
    {"toint", "toInt", 1, {}, fn_to_integer},
    {"tofloat", "toFloat", 1, {}, fn_to_float},
    {"toboolean", "toBoolean", 1, {}, fn_to_boolean},
    {"tostringornull", "toStringOrNull", 1, {}, fn_to_string_or_null},
    {"tointegerornull", "toIntegerOrNull", 1, {}, fn_to_integer_or_null},
    {"tofloatornull", "toFloatOrNull", 1, {}, fn_to_float_or_null},
    {"tobooleanornull", "toBooleanOrNull", 1, {}, fn_to_boolean_or_null},
    {"valuetype", "valueType", 1, {}, fn_value_type},
};

}  // namespace

// The span views a constant table with static storage, so callers may keep it.
std::span<const FunctionDef> conversion_functions() { return kConversions; }

}  // namespace tavrisk::executor
