/*
 * Merges the family tables into one name index, resolves names against it and runs calls under the
 * library's null and arity rules, with the argument and float helpers the families share. A name
 * goes through resolve_function once to become a FunctionDef pointer; call_function then takes
 * that pointer, pulls the arguments, checks them and enters the function's impl. The only shared
 * state is the catalogue, which is built on first use and only read afterwards.
 */
#include "query/executor/eval/functions.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "query/executor/eval/function_library.h"
#include "query/executor/eval/unicode_text.h"

namespace tavrisk::executor {

namespace {

using FamilyTable = std::span<const FunctionDef> (*)();

// Every family of the catalogue.
constexpr FamilyTable kFamilies[] = {
    math_functions, general_functions, string_functions, conversion_functions, list_functions,
    temporal_functions, graph_functions, hierarchy_functions,
};

// Both members borrow: the keys are views of each def's own name and the pointers lead into the
// family tables, so those tables must have static storage. A def whose name is already taken
// enters neither member, which keeps `all` and `by_name` in step.
struct Catalogue {
  std::vector<const FunctionDef*> all;
  absl::flat_hash_map<std::string_view, const FunctionDef*> by_name;

  Catalogue() {
    for (FamilyTable family : kFamilies) {
      for (const FunctionDef& def : family()) {
        // The first table to name a function keeps it.
        if (by_name.emplace(def.name, &def).second) all.push_back(&def);
      }
    }
  }
};

// A function-local static is initialised exactly once even when several threads arrive together,
// and not before the first lookup.
const Catalogue& catalogue() {
  static const Catalogue c;
  return c;
}

// Up to this many arguments live on the stack.
using ArgBuffer = absl::InlinedVector<Value, 4>;

// With no fixed text, a min_args of 2 and display "atan2" gives "atan2() requires 2 arguments".
ExecutionError arity_error(const FunctionDef& def) {
  if (!def.arity_message.empty()) return runtime_error(std::string(def.arity_message));
  std::string message(def.display);
  message += "() requires ";
  message += std::to_string(def.min_args);
  message += def.min_args == 1 ? " argument" : " arguments";
  return runtime_error(std::move(message));
}

}  // namespace

const FunctionDef* resolve_function(std::string_view name) {
  // Names are short; matching needs the lower-cased form only for the lookup.
  std::string lower;
  // A name that cannot be lower-cased is handled as an unknown one.
  if (!append_lower(lower, name)) return nullptr;
  const auto& by_name = catalogue().by_name;
  const auto it = by_name.find(std::string_view(lower));
  return it == by_name.end() ? nullptr : it->second;
}

namespace detail {
// Only its address matters. It lets resolve_call tell "looked up and not found" from the null
// pointer that means "not looked up yet", so an unknown name is not searched again for every row.
const char kUnknownFunction = 0;
}

std::span<const FunctionDef* const> all_functions() { return catalogue().all; }

ExecResult<Value> call_function(const FunctionDef* function, std::string_view written, FunctionArguments& args,
                                const graph::GraphStore* store) {
  const std::size_t count = args.size();
  // The count is checked before anything is evaluated here, whereas the other paths evaluate first
  // and check the count last.
  if (function != nullptr && function->lazy) {
    if (count < function->min_args) return std::unexpected(arity_error(*function));
    FunctionCall call{written, {}, &args, store};
    return function->impl(call);
  }
  // Must keep the same order of checks as the general path below: error, null, unknown name,
  // arity. So a two-argument function called with a single null gives null, not an arity error.
  if (count == 1) {
    // The commonest call: the argument stays where its evaluation put it.
    auto v = args.evaluate(0);
    if (!v || v->is_null()) return v.has_value() ? ExecResult<Value>(Value::null()) : v;
    if (function == nullptr) return std::unexpected(runtime_error("Unknown function: " + std::string(written)));
    if (function->min_args > 1) return std::unexpected(arity_error(*function));
    FunctionCall call{written, std::span<Value>(&*v, 1), nullptr, store};
    return function->impl(call);
  }
  ArgBuffer values;
  values.reserve(count);
  bool any_null = false;
  // A null does not stop the loop: an error in a later argument still has to win over the null
  // result.
  for (std::size_t i = 0; i < count; ++i) {
    auto v = args.evaluate(i);
    if (!v) return v;
    any_null = any_null || v->is_null();
    values.push_back(std::move(*v));
  }
  if (any_null) return Value::null();
  if (function == nullptr) return std::unexpected(runtime_error("Unknown function: " + std::string(written)));
  if (count < function->min_args) return std::unexpected(arity_error(*function));
  FunctionCall call{written, std::span<Value>(values.data(), values.size()), nullptr, store};
  return function->impl(call);
}

// The arguments are const and EvaluatedArguments hands out copies, so a function that moves out of
// its arguments leaves the caller's values intact.
ExecResult<Value> eval_function(std::string_view name, std::span<const Value> args, const graph::GraphStore* store) {
  EvaluatedArguments evaluated(args);
  return call_function(resolve_function(name), name, evaluated, store);
}

ExecResult<std::int64_t> extract_int(const Value& value) {
  const PropertyValue* p = value.as_property();
  if (p && p->is(graph::PropertyKind::Integer)) return p->as_integer();
  return std::unexpected(ExecutionError::type("Expected integer argument"));
}

// Integers beyond 2^53 may round when widened: 9007199254740993 becomes 9007199254740992.
ExecResult<double> extract_float(const Value& value) {
  const PropertyValue* p = value.as_property();
  if (p && p->is(graph::PropertyKind::Integer)) return static_cast<double>(p->as_integer());
  if (p && p->is(graph::PropertyKind::Float)) return p->as_float();
  return std::unexpected(ExecutionError::type("Expected numeric argument"));
}

// Returns an owned copy, for callers that need the text after `value` is gone; extract_text only
// lends a view.
ExecResult<std::string> extract_string(const Value& value) {
  auto text = extract_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

ExecResult<std::string_view> extract_text(const Value& value) {
  const PropertyValue* p = value.as_property();
  if (p && p->is(graph::PropertyKind::String)) return p->as_string();
  return std::unexpected(ExecutionError::type("Expected string argument"));
}

// Casting NaN or an out-of-range double to an integer is undefined behaviour, so these cases are
// settled before the cast. For example, -2.7 gives -2 and 1e300 gives the largest integer.
std::int64_t whole_from_float(double v) noexcept {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double; every double below it and at or above -2^63
  // converts without overflow.
  if (v >= 0x1.0p63) return std::numeric_limits<std::int64_t>::max();
  // Strictly less, because -2^63 itself fits and converts exactly.
  if (v < -0x1.0p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

void append_float_text(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // Fixed notation of the shortest round trip: at most 309 integer digits or
  // about 340 fractional ones (the subnormals), plus sign and point.
  char buf[512];
  // to_chars writes no terminating zero, so the length comes from r.ptr. 1e21 is written out as a
  // 1 and 21 zeros.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

}  // namespace tavrisk::executor
