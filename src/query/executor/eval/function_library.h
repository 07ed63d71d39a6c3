// What a family of built-in functions (maths, strings, lists, conversions,
// general, and any later family) provides to the catalogue, and the helpers
// they share. A family is a file that defines a table of FunctionDefs and
// returns it from a function declared at the end of this header; the
// catalogue (functions.cpp) merges the tables listed in `kFamilies` there.
//
// Tables are static data: a FunctionDef lives for the whole process.
// Stateless; every function may run on many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "query/executor/eval/functions.h"

namespace tavrisk::executor {

// One call as a function sees it.
struct FunctionCall {
  // The name as the query wrote it.
  std::string_view written;
  // The evaluated arguments, all of them (empty for a lazy function, which
  // reads `lazy` instead). A function may move out of them.
  std::span<Value> args;
  // Lazy functions only (coalesce, exists): the unevaluated arguments.
  FunctionArguments* lazy = nullptr;
  // Null for callers without graph context.
  const graph::GraphStore* store = nullptr;
};

using FunctionImpl = ExecResult<Value> (*)(FunctionCall& call);

struct FunctionDef {
  // Lower case, as matched; aliases are entries of their own.
  std::string_view name;
  // The name in messages, e.g. "toUpper" in "toUpper() requires 1 argument".
  std::string_view display;
  // How many arguments the function reads at least.
  std::uint8_t min_args = 0;
  // The text for fewer than `min_args` arguments, when one is fixed; otherwise
  // "<display>() requires N argument(s)".
  std::string_view arity_message = {};
  FunctionImpl impl = nullptr;
  // Exempt from the null rule; evaluates its arguments itself through `lazy`.
  bool lazy = false;
};

// The families. A new family adds its table here and in kFamilies.
std::span<const FunctionDef> math_functions();
std::span<const FunctionDef> general_functions();
std::span<const FunctionDef> string_functions();
std::span<const FunctionDef> conversion_functions();
std::span<const FunctionDef> list_functions();
std::span<const FunctionDef> temporal_functions();
std::span<const FunctionDef> graph_functions();
std::span<const FunctionDef> hierarchy_functions();

// The whole catalogue, in family order (for tests and tools).
std::span<const FunctionDef* const> all_functions();

// Shared helpers.

// The text of a string argument, borrowed; "Expected string argument" otherwise.
ExecResult<std::string_view> extract_text(const Value& value);

inline ExecutionError type_error(std::string message) { return ExecutionError::type(std::move(message)); }
inline ExecutionError runtime_error(std::string message) { return ExecutionError::runtime(std::move(message)); }

inline Value integer_value(std::int64_t v) noexcept { return Value(PropertyValue::integer(v)); }
inline Value float_value(double v) noexcept { return Value(PropertyValue::floating(v)); }
inline Value bool_value(bool v) noexcept { return Value(PropertyValue::boolean(v)); }
inline Value string_value(std::string_view v) { return Value(PropertyValue::string(v)); }

// Rule for making a float whole: NaN gives 0, values beyond the 64-bit range
// saturate, anything else is truncated toward zero.
std::int64_t whole_from_float(double v) noexcept;

// The text of a float: the shortest decimal that reads back as the same
// value, never in exponent form, without a point when whole (3.0 is "3",
// -0.0 is "-0"); "NaN", "inf", "-inf".
void append_float_text(std::string& out, double v);

// Integer text: an optional sign and ASCII digits only, within 64 bits.
std::optional<std::int64_t> parse_integer_text(std::string_view text) noexcept;
// Float text: an optional sign, digits with an optional point (digits on at
// least one side) and an optional exponent, or inf, infinity, nan in any
// letter case; no white space. The nearest double.
std::optional<double> parse_float_text(std::string_view text) noexcept;

// The text of a string, integer, float or boolean (and, when `temporal`, of
// a date-time or duration), or nothing for any other value.
std::optional<Value> value_text(const Value& value, bool temporal);

}  // namespace tavrisk::executor
