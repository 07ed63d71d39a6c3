// The built-in function library's entry points. Stateless, apart from the
// per-thread generator behind rand() and randomUUID().
//
// A call site resolves its name once (`resolve_function`: the name lower-cased
// with full Unicode case mapping and looked up in the catalogue) and then runs
// the resolved function for every row (`call_function`), handing it the
// arguments through a `FunctionArguments`, which evaluates argument i when the
// call first asks for it. What the call does with its arguments:
//
//   1. Unless the function is coalesce or exists, every argument is evaluated
//      in position order (the first error ends the call), and if any of them
//      is null (either null form) the result is null. An unknown name goes
//      through this step too, so it gives null when an argument is null.
//   2. An unknown name fails with "Unknown function: " and the name as written.
//   3. A call with fewer arguments than the function reads fails with a
//      runtime error naming the function (some functions have fixed texts,
//      such as "replace() requires 3 arguments").
//   4. The function runs. coalesce evaluates its arguments one by one and
//      stops at the first that is not null; exists evaluates only its first.
//
// Families of functions live in files of their own (function_library.h); each
// contributes a table that the catalogue merges.
//
// Thread safety: every entry point may run on many threads at once; they only
// read their arguments and the store (under the caller's lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "query/executor/record/execution_error.h"
#include "query/executor/record/value.h"
#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

// One function of the catalogue (defined in function_library.h). Lives for the
// whole process, so call sites may keep the pointer.
struct FunctionDef;

// The catalogue entry for `name` as written (letter case ignored, full
// Unicode), or nullptr for a name the library does not know. Resolving costs a
// case mapping and a hash lookup: do it once per call site, not per row.
const FunctionDef* resolve_function(std::string_view name);

namespace detail {
// What a call site caches for a name the library does not know.
extern const char kUnknownFunction;
}

// resolve_function for a call site of the query, resolved on its first
// evaluation and remembered in the call's expression.
inline const FunctionDef* resolve_call(const query::Expression::Function& call) {
  const void* target = call.resolved.load();
  if (target == nullptr) {
    const FunctionDef* def = resolve_function(call.name);
    target = def != nullptr ? static_cast<const void*>(def) : &detail::kUnknownFunction;
    call.resolved.store(target);
  }
  return target == &detail::kUnknownFunction ? nullptr : static_cast<const FunctionDef*>(target);
}

// The arguments of one call, evaluated on request.
class FunctionArguments {
 public:
  virtual std::size_t size() const noexcept = 0;
  // Evaluates argument i (i < size()); asked at most once per argument.
  virtual ExecResult<Value> evaluate(std::size_t i) = 0;

 protected:
  ~FunctionArguments() = default;
};

// Arguments already evaluated.
class EvaluatedArguments final : public FunctionArguments {
 public:
  explicit EvaluatedArguments(std::span<const Value> values) noexcept : values_(values) {}
  std::size_t size() const noexcept override { return values_.size(); }
  ExecResult<Value> evaluate(std::size_t i) override { return values_[i]; }

 private:
  std::span<const Value> values_;
};

// Arguments evaluated by `eval(i)`, a callable returning ExecResult<Value>.
template <class Eval>
class LazyArguments final : public FunctionArguments {
 public:
  LazyArguments(std::size_t count, Eval& eval) noexcept : count_(count), eval_(eval) {}
  std::size_t size() const noexcept override { return count_; }
  ExecResult<Value> evaluate(std::size_t i) override { return eval_(i); }

 private:
  std::size_t count_;
  Eval& eval_;
};

// Runs a resolved function (`function` may be nullptr: an unknown name, see
// step 1). `written` is the name as the query wrote it, for messages. `store`
// is null for callers without graph context.
ExecResult<Value> call_function(const FunctionDef* function, std::string_view written, FunctionArguments& args,
                                const graph::GraphStore* store);

// Resolves and calls in one step: for callers that meet a name once.
ExecResult<Value> eval_function(std::string_view name, std::span<const Value> args, const graph::GraphStore* store);

// Argument extraction shared by the functions.
ExecResult<std::int64_t> extract_int(const Value& value);
ExecResult<double> extract_float(const Value& value);
ExecResult<std::string> extract_string(const Value& value);

}  // namespace tavrisk::executor
