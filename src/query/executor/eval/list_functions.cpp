// The list functions. A list is an array property, a vector (its elements
// read as floats) or a runtime list, wherever a function expects a list.
#include <cstdint>
#include <string>
#include <utility>

#include "query/executor/eval/function_library.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/memory.h"

namespace tavrisk::executor {

namespace {

using graph::PropertyKind;

// head and last: the item at the front or the back.
template <bool Last>
ExecResult<Value> end_item(FunctionCall& call, const char* message) {
  Value& x = call.args[0];
  if (const Value::List* list = std::as_const(x).as_list()) {
    if (list->empty()) return Value::null();
    return x.take_list_item(Last ? list->size() - 1 : 0);
  }
  if (PropertyValue* p = x.as_property()) {
    if (p->is(PropertyKind::Array)) {
      const std::size_t n = std::as_const(*p).as_array().size();
      if (n == 0) return Value::null();
      return Value(p->take_item(Last ? n - 1 : 0));
    }
    if (p->is(PropertyKind::Vector)) {
      const PropertyValue::Vector& elements = p->as_vector();
      if (elements.empty()) return Value::null();
      return float_value(static_cast<double>(Last ? elements.back() : elements.front()));
    }
  }
  return std::unexpected(type_error(message));
}

ExecResult<Value> fn_head(FunctionCall& call) { return end_item<false>(call, "head() requires list"); }
ExecResult<Value> fn_last(FunctionCall& call) { return end_item<true>(call, "last() requires list"); }

ExecResult<Value> fn_tail(FunctionCall& call) {
  Value& x = call.args[0];
  if (x.is(Value::Kind::List)) {
    Value::List items = x.take_list();
    if (!items.empty()) items.erase(items.begin());
    return Value(std::move(items));
  }
  if (PropertyValue* p = x.as_property(); p != nullptr && p->is(PropertyKind::Array)) {
    PropertyValue::Array& items = p->as_array();
    if (!items.empty()) items.erase(items.begin());
    return std::move(x);
  }
  return std::unexpected(type_error("tail() requires list"));
}

}  // namespace

// Most values one range() call may produce: an array of this many integers
// takes 1.6 GB, and a query that wants more is better refused than left to
// exhaust memory.
inline constexpr std::int64_t kMaxRangeLength = 100'000'000;

namespace {

ExecResult<Value> fn_range(FunctionCall& call) {
  auto start = extract_int(call.args[0]);
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = extract_int(call.args[1]);
  if (!end) return std::unexpected(std::move(end.error()));
  std::int64_t step = 1;
  if (call.args.size() >= 3) {
    auto s = extract_int(call.args[2]);
    if (!s) return std::unexpected(std::move(s.error()));
    step = *s;
  }
  if (step == 0) return std::unexpected(runtime_error("range() step cannot be 0"));
  // Counted in 128 bits, so the values never pass the 64-bit limits: the
  // last one is the last that reaches no further than `end`.
  const __int128 span = static_cast<__int128>(*end) - *start;
  __int128 count = 0;
  if ((step > 0 && span >= 0) || (step < 0 && span <= 0)) count = span / step + 1;
  if (count > kMaxRangeLength) {
    return std::unexpected(
        runtime_error("range() would produce more than " + std::to_string(kMaxRangeLength) + " values"));
  }
  if (auto m = check_value_memory(static_cast<std::uint64_t>(count) * sizeof(PropertyValue)); !m) {
    return std::unexpected(std::move(m.error()));
  }
  PropertyValue::Array items;
  items.reserve(static_cast<std::size_t>(count));
  __int128 v = *start;
  for (__int128 i = 0; i < count; ++i, v += step) {
    if (auto t = tick_expression(); !t) return std::unexpected(std::move(t.error()));
    items.push_back(PropertyValue::integer(static_cast<std::int64_t>(v)));
  }
  return Value(PropertyValue::array(std::move(items)));
}

ExecResult<Value> fn_is_empty(FunctionCall& call) {
  const Value& x = call.args[0];
  if (const Value::List* list = x.as_list()) return bool_value(list->empty());
  if (const ValueMap* map = x.as_map()) return bool_value(map->empty());
  if (const PropertyValue* p = x.as_property()) {
    switch (p->kind()) {
      case PropertyKind::String:
        return bool_value(p->as_string().empty());
      case PropertyKind::Array:
        return bool_value(p->as_array().empty());
      case PropertyKind::Map:
        return bool_value(p->as_map().empty());
      default:
        break;
    }
  }
  return std::unexpected(type_error("isEmpty() requires a string, list, or map"));
}

constexpr FunctionDef kLists[] = {
    {"head", "head", 1, {}, fn_head},
    {"last", "last", 1, {}, fn_last},
    {"tail", "tail", 1, {}, fn_tail},
    {"range", "range", 2, "range() requires at least 2 arguments", fn_range},
    {"isempty", "isEmpty", 1, {}, fn_is_empty},
};

}  // namespace

std::span<const FunctionDef> list_functions() { return kLists; }

}  // namespace tavrisk::executor
