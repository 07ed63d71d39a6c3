// The mathematical functions and the general ones (coalesce, exists,
// randomUUID).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "query/executor/eval/function_library.h"
#include "random/draws.h"
#include "random/thread_generator.h"

namespace tavrisk::executor {

namespace {

using graph::PropertyKind;

// The property value of a numeric argument, or nullptr.
const PropertyValue* numeric(const Value& v) noexcept {
  const PropertyValue* p = v.as_property();
  return p != nullptr && (p->is(PropertyKind::Integer) || p->is(PropertyKind::Float)) ? p : nullptr;
}

// Builds the shared message, so a `display` of "abs" gives "abs() requires numeric".
ExecutionError requires_numeric(std::string_view display) {
  return type_error(std::string(display) + "() requires numeric");
}

// Keeps the argument's kind: a float gives a float and an integer an integer. abs(-7) negates to
// 7, while abs(7) moves the argument out.
ExecResult<Value> fn_abs(FunctionCall& call) {
  const PropertyValue* p = numeric(call.args[0]);
  if (p == nullptr) return std::unexpected(requires_numeric("abs"));
  if (p->is(PropertyKind::Float)) return float_value(std::fabs(p->as_float()));
  const std::int64_t v = p->as_integer();
  // The most negative integer has no absolute value in 64 bits.
  if (v == std::numeric_limits<std::int64_t>::min()) return std::unexpected(runtime_error("integer overflow"));
  // A value that is already its own absolute value goes back as it came.
  if (v >= 0) return std::move(call.args[0]);
  return integer_value(-v);
}

// An integer is already whole and skips the rounding, so one too large for a double to hold
// exactly keeps every digit. A float goes through Round first and then whole_from_float, so the
// result is an integer value either way.
template <double (*Round)(double)>
ExecResult<Value> whole_function(FunctionCall& call, std::string_view display) {
  const PropertyValue* p = numeric(call.args[0]);
  if (p == nullptr) return std::unexpected(requires_numeric(display));
  if (p->is(PropertyKind::Integer)) return integer_value(p->as_integer());
  return integer_value(whole_from_float(Round(p->as_float())));
}

// These wrappers give each overloaded standard function one plain double(double) signature, which
// a template argument needs.
double ceil_of(double v) { return std::ceil(v); }
double floor_of(double v) { return std::floor(v); }
double round_of(double v) { return std::round(v); }  // halves away from zero

ExecResult<Value> fn_ceil(FunctionCall& call) { return whole_function<ceil_of>(call, "ceil"); }
ExecResult<Value> fn_floor(FunctionCall& call) { return whole_function<floor_of>(call, "floor"); }

// With one argument the result is an integer value; with a precision it is a float, even when the
// precision is 0. round(2.5) gives 3 and round(2.5, 0) gives 3.0.
ExecResult<Value> fn_round(FunctionCall& call) {
  if (call.args.size() == 1) return whole_function<round_of>(call, "round");
  auto x = extract_float(call.args[0]);
  if (!x) return std::unexpected(std::move(x.error()));
  auto precision = extract_float(call.args[1]);
  if (!precision) return std::unexpected(std::move(precision.error()));
  std::int32_t p = 0;
  // NaN is tested first because it fails both range comparisons below and would reach the cast,
  // which is undefined for NaN and for values outside 32 bits. In range, the cast drops the
  // fraction: 2.9 becomes 2 and -1.5 becomes -1.
  if (std::isnan(*precision)) {
    p = 0;
  } else if (*precision <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    p = std::numeric_limits<std::int32_t>::min();
  } else if (*precision >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    p = std::numeric_limits<std::int32_t>::max();
  } else {
    p = static_cast<std::int32_t>(*precision);
  }
  // 10^|p| by repeated multiplication; once the factor is infinite more
  // multiplications change nothing, so the loop stops there.
  const std::int64_t steps = p < 0 ? -static_cast<std::int64_t>(p) : p;
  double factor = 1.0;
  // 10^308 is the last power of ten a double holds, so even the largest precision ends after 309
  // rounds.
  for (std::int64_t i = 0; i < steps && !std::isinf(factor); ++i) factor *= 10.0;
  // A negative precision rounds to the left of the decimal point. For -2 the factor is 0.01, so
  // 1234 becomes 12.34, rounds to 12 and is divided back to 1200.
  if (p < 0) factor = 1.0 / factor;
  // With precision 2, 3.14159 is scaled to 314.159, rounded to 314 and divided back to 3.14.
  return float_value(std::round(*x * factor) / factor);
}

// The sign comes back as an integer value for floats too.
ExecResult<Value> fn_sign(FunctionCall& call) {
  const PropertyValue* p = numeric(call.args[0]);
  if (p == nullptr) return std::unexpected(requires_numeric("sign"));
  if (p->is(PropertyKind::Integer)) {
    const std::int64_t v = p->as_integer();
    return integer_value(v > 0 ? 1 : (v < 0 ? -1 : 0));
  }
  const double v = p->as_float();
  // NaN fails both comparisons and so gives 0, as 0.0 and -0.0 do.
  return integer_value(v > 0 ? 1 : (v < 0 ? -1 : 0));
}

// sqrt, exp, log: numeric or "<name>() requires numeric".
template <double (*F)(double)>
ExecResult<Value> numeric_float_function(FunctionCall& call, std::string_view display) {
  // Tests the kind itself rather than through extract_float, so a wrong argument is reported under
  // the function's own name. F's domain is not checked: sqrt(-1) yields NaN and log(0) negative
  // infinity, and both go on as floats.
  const PropertyValue* p = numeric(call.args[0]);
  if (p == nullptr) return std::unexpected(requires_numeric(display));
  // An integer beyond 2^53 may be rounded to a neighbouring double here.
  const double x = p->is(PropertyKind::Integer) ? static_cast<double>(p->as_integer()) : p->as_float();
  return float_value(F(x));
}

double sqrt_of(double v) { return std::sqrt(v); }
double exp_of(double v) { return std::exp(v); }
double log_of(double v) { return std::log(v); }

ExecResult<Value> fn_sqrt(FunctionCall& call) { return numeric_float_function<sqrt_of>(call, "sqrt"); }
ExecResult<Value> fn_exp(FunctionCall& call) { return numeric_float_function<exp_of>(call, "exp"); }
ExecResult<Value> fn_log(FunctionCall& call) { return numeric_float_function<log_of>(call, "log"); }

// Functions of one argument read through extract_float.
template <double (*F)(double)>
ExecResult<Value> float_function(FunctionCall& call) {
  auto x = extract_float(call.args[0]);
  // The error is the one extract_float gives, which does not pass through requires_numeric.
  if (!x) return std::unexpected(std::move(x.error()));
  return float_value(F(*x));
}

double log10_of(double v) { return std::log10(v); }
double sin_of(double v) { return std::sin(v); }
double cos_of(double v) { return std::cos(v); }
double tan_of(double v) { return std::tan(v); }
// At 0 the tangent is 0 and the division gives infinity rather than an error.
double cot_of(double v) { return 1.0 / std::tan(v); }
double asin_of(double v) { return std::asin(v); }
double acos_of(double v) { return std::acos(v); }
double atan_of(double v) { return std::atan(v); }
double sinh_of(double v) { return std::sinh(v); }
double cosh_of(double v) { return std::cosh(v); }
double tanh_of(double v) { return std::tanh(v); }
// Half of one minus the cosine: 0 at angle 0, 0.5 at a right angle and 1 at pi.
double haversin_of(double v) { return (1.0 - std::cos(v)) * 0.5; }
double degrees_of(double v) { return v * 57.29577951308232; }
double radians_of(double v) { return v * 0.017453292519943295; }

// The first argument is y and the second x. Both signs choose the quadrant: atan2(1, -1) is about
// 2.356, where atan(1 / -1) would give about -0.785.
ExecResult<Value> fn_atan2(FunctionCall& call) {
  auto y = extract_float(call.args[0]);
  if (!y) return std::unexpected(std::move(y.error()));
  auto x = extract_float(call.args[1]);
  if (!x) return std::unexpected(std::move(x.error()));
  return float_value(std::atan2(*y, *x));
}

ExecResult<Value> fn_isnan(FunctionCall& call) {
  auto x = extract_float(call.args[0]);
  if (!x) return std::unexpected(std::move(x.error()));
  return bool_value(std::isnan(*x));
}

ExecResult<Value> fn_e(FunctionCall&) { return float_value(2.718281828459045); }
ExecResult<Value> fn_pi(FunctionCall&) { return float_value(3.141592653589793); }

// Getting the thread's generator can fail, and that becomes a runtime error of the query. The
// first star below opens the result, the second reaches the generator itself.
ExecResult<Value> fn_rand(FunctionCall&) {
  auto generator = random::thread_generator();
  if (!generator) return std::unexpected(runtime_error(generator.error().to_string()));
  return float_value(random::unit_draw(**generator));
}

// Serves both stDev and stDevP, and does not read its arguments.
ExecResult<Value> fn_zero(FunctionCall&) { return float_value(0.0); }

// Asked per row, a percentile is its first argument.
ExecResult<Value> fn_first_argument(FunctionCall& call) { return std::move(call.args[0]); }

// Each row holds the lower-case name, the spelling for display, an argument count, an optional
// message for too few arguments, and the handler. Handlers index call.args up to that count
// without checking its size, so lowering a count can make one read past the end. It is a minimum:
// round has 1 and still looks for a second argument.
constexpr FunctionDef kMath[] = {
    {"abs", "abs", 1, {}, fn_abs},
    {"ceil", "ceil", 1, {}, fn_ceil},
    {"floor", "floor", 1, {}, fn_floor},
    {"round", "round", 1, {}, fn_round},
    {"sign", "sign", 1, {}, fn_sign},
    {"sqrt", "sqrt", 1, {}, fn_sqrt},
    {"exp", "exp", 1, {}, fn_exp},
    {"log", "log", 1, {}, fn_log},
    {"log10", "log10", 1, {}, float_function<log10_of>},
    {"sin", "sin", 1, {}, float_function<sin_of>},
    {"cos", "cos", 1, {}, float_function<cos_of>},
    {"tan", "tan", 1, {}, float_function<tan_of>},
    {"cot", "cot", 1, {}, float_function<cot_of>},
    {"asin", "asin", 1, {}, float_function<asin_of>},
    {"acos", "acos", 1, {}, float_function<acos_of>},
    {"atan", "atan", 1, {}, float_function<atan_of>},
    {"atan2", "atan2", 2, {}, fn_atan2},
    {"sinh", "sinh", 1, {}, float_function<sinh_of>},
    {"cosh", "cosh", 1, {}, float_function<cosh_of>},
    {"tanh", "tanh", 1, {}, float_function<tanh_of>},
    {"degrees", "degrees", 1, {}, float_function<degrees_of>},
    {"radians", "radians", 1, {}, float_function<radians_of>},
    {"haversin", "haversin", 1, {}, float_function<haversin_of>},
    {"isnan", "isNaN", 1, {}, fn_isnan},
    {"e", "e", 0, {}, fn_e},
    {"pi", "pi", 0, {}, fn_pi},
    {"rand", "rand", 0, {}, fn_rand},
    {"stdev", "stDev", 0, {}, fn_zero},
    {"stdevp", "stDevP", 0, {}, fn_zero},
    {"percentilecont", "percentileCont", 2, "percentileCont requires 2 arguments", fn_first_argument},
    {"percentiledisc", "percentileDisc", 2, "percentileDisc requires 2 arguments", fn_first_argument},
};

// General functions.

ExecResult<Value> fn_coalesce(FunctionCall& call) {
  // Arguments are evaluated in order, and the first error or non-null value ends the loop, so
  // those after it are never evaluated. coalesce(null, 5, 1/0) gives 5 without reaching the
  // division. With no arguments, or only nulls, the result is null.
  for (std::size_t i = 0; i < call.lazy->size(); ++i) {
    auto v = call.lazy->evaluate(i);
    if (!v || !v->is_null()) return v;
  }
  return Value::null();
}

// An error while evaluating the argument is returned as an error and does not count as absence.
ExecResult<Value> fn_exists(FunctionCall& call) {
  auto v = call.lazy->evaluate(0);
  if (!v) return v;
  return bool_value(!v->is_null());
}

// A version-4 UUID from the thread's generator: 8-4-4-4-12 lower-case hex
// digits, the version digit 4 and the variant bits 10.
ExecResult<Value> fn_random_uuid(FunctionCall&) {
  auto generator = random::thread_generator();
  if (!generator) return std::unexpected(runtime_error(generator.error().to_string()));
  std::uint64_t high = (*generator)->next_u64();
  std::uint64_t low = (*generator)->next_u64();
  high = (high & ~0xF000ULL) | 0x4000ULL;                    // version in bits 12..15
  low = (low & ~(0x3ULL << 62)) | (0x2ULL << 62);             // variant in the top two bits
  static constexpr char kHex[] = "0123456789abcdef";
  char text[36];
  std::size_t out = 0;
  // Writes the lowest `digits` hex digits of `bits`, highest first. Bits above them are ignored,
  // which lets the calls below shift a group down without masking it: put(0x12345, 4) writes 2345.
  auto put = [&](std::uint64_t bits, int digits) {
    for (int d = digits - 1; d >= 0; --d) text[out++] = kHex[(bits >> (4 * d)) & 0xF];
  };
  put(high >> 32, 8);
  text[out++] = '-';
  put(high >> 16, 4);
  text[out++] = '-';
  // The version digit in bits 12..15 leads this third group, and the variant bits lead the fourth.
  put(high, 4);
  text[out++] = '-';
  put(low >> 48, 4);
  text[out++] = '-';
  put(low, 12);
  // 32 digits and 4 hyphens fill the 36 characters exactly. There is no terminating zero, so the
  // length is passed along.
  return string_value(std::string_view(text, out));
}

// The trailing true marks a lazy function: its handler reads call.lazy and evaluates arguments
// itself, so the flag and the handler must change together.
constexpr FunctionDef kGeneral[] = {
    {"coalesce", "coalesce", 0, {}, fn_coalesce, true},
    {"exists", "exists", 1, {}, fn_exists, true},
    {"randomuuid", "randomUUID", 0, {}, fn_random_uuid},
};

}  // namespace

// The spans view constant tables that live as long as the program, so callers may keep them.
std::span<const FunctionDef> math_functions() { return kMath; }
std::span<const FunctionDef> general_functions() { return kGeneral; }

}  // namespace tavrisk::executor
