// The string functions. Positions and counts are in characters (Unicode
// scalar values); case mapping and white space follow Unicode.
//
// Results are built in a per-thread scratch text that keeps its capacity, so
// a function that makes a new text allocates only for the value it returns.
#include <cstdint>
#include <algorithm>
#include <string>

#include "query/executor/eval/function_library.h"
#include "query/executor/eval/unicode_text.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/memory.h"

namespace tavrisk::executor {

namespace {

using graph::PropertyKind;

std::string& scratch() {
  thread_local std::string text;
  text.clear();
  return text;
}

// Most texts held by a thread's scratch before it gives its memory back.
constexpr std::size_t kScratchKeep = 1 << 16;

Value take_scratch(std::string& text) {
  Value v = string_value(text);
  if (text.capacity() > kScratchKeep) std::string().swap(text);
  return v;
}

ExecResult<Value> fn_to_string(FunctionCall& call);  // with the conversions

// How a result built piece by piece (replace, split) meets the deadline and
// the memory budget: each time it has grown by another stretch, the clock
// is read and its size checked.
class Growth {
 public:
  std::expected<void, ExecutionError> at(std::uint64_t bytes) {
    if (bytes < next_) [[likely]] return {};
    next_ = bytes + kStretch;
    if (auto t = tick_expression(kStretch / kBytesPerTick); !t) return t;
    return check_value_memory(bytes);
  }

 private:
  static constexpr std::uint64_t kStretch = std::uint64_t{1} << 16;
  std::uint64_t next_ = kStretch;
};

// A scratch text that a failure left long goes back to the heap.
std::unexpected<ExecutionError> fail_scratch(std::string& text, ExecutionError error) {
  std::string().swap(text);
  return std::unexpected(std::move(error));
}

using CaseFn = bool (*)(std::string&, std::string_view);

template <CaseFn Map>
ExecResult<Value> case_function(FunctionCall& call) {
  auto text = extract_text(call.args[0]);
  if (!text) return std::unexpected(std::move(text.error()));
  std::string& out = scratch();
  if (!Map(out, *text)) return std::unexpected(runtime_error("Cannot change the letter case of the text"));
  return take_scratch(out);
}

template <bool Leading, bool Trailing>
ExecResult<Value> trim_function(FunctionCall& call) {
  auto text = extract_text(call.args[0]);
  if (!text) return std::unexpected(std::move(text.error()));
  return string_value(trim_white(*text, Leading, Trailing));
}

ExecResult<Value> fn_left(FunctionCall& call) {
  auto text = extract_text(call.args[0]);
  if (!text) return std::unexpected(std::move(text.error()));
  auto n = extract_int(call.args[1]);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n < 0) return std::move(call.args[0]);
  return string_value(text->substr(0, char_offset(*text, static_cast<std::size_t>(*n))));
}

ExecResult<Value> fn_right(FunctionCall& call) {
  auto text = extract_text(call.args[0]);
  if (!text) return std::unexpected(std::move(text.error()));
  auto n = extract_int(call.args[1]);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n < 0) return std::move(call.args[0]);
  const std::size_t count = char_count(*text);
  const auto keep = static_cast<std::size_t>(*n);
  if (keep >= count) return std::move(call.args[0]);
  return string_value(text->substr(char_offset(*text, count - keep)));
}

ExecResult<Value> fn_substring(FunctionCall& call) {
  auto text = extract_text(call.args[0]);
  if (!text) return std::unexpected(std::move(text.error()));
  auto start = extract_int(call.args[1]);
  if (!start) return std::unexpected(std::move(start.error()));
  // A negative start, read as an unsigned count, lies beyond every text.
  const auto first = static_cast<std::uint64_t>(*start);
  const std::size_t begin = char_offset(*text, first);
  if (*start < 0 || begin >= text->size()) return string_value("");
  std::string_view rest = text->substr(begin);
  if (call.args.size() >= 3) {
    auto length = extract_int(call.args[2]);
    if (!length) return std::unexpected(std::move(length.error()));
    // A negative length takes nothing.
    const std::size_t take = *length < 0 ? 0 : static_cast<std::size_t>(*length);
    rest = rest.substr(0, char_offset(rest, take));
  }
  return string_value(rest);
}

ExecResult<Value> fn_replace(FunctionCall& call) {
  auto text = extract_text(call.args[0]);
  if (!text) return std::unexpected(std::move(text.error()));
  auto search = extract_text(call.args[1]);
  if (!search) return std::unexpected(std::move(search.error()));
  auto replacement = extract_text(call.args[2]);
  if (!replacement) return std::unexpected(std::move(replacement.error()));
  std::string& out = scratch();
  // A short text with a long replacement can make a text of any size.
  Growth growth;
  if (search->empty()) {
    // The replacement goes before every character and once at the end.
    for (std::size_t pos = 0; pos < text->size();) {
      if (auto g = growth.at(out.size() + replacement->size()); !g) return fail_scratch(out, std::move(g.error()));
      const std::size_t len = char_length_at(*text, pos);
      out += *replacement;
      out.append(*text, pos, len);
      pos += len;
    }
    out += *replacement;
    return take_scratch(out);
  }
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text->find(*search, pos)) != std::string_view::npos; pos = hit + search->size()) {
    if (auto g = growth.at(out.size() + hit - pos + replacement->size()); !g) {
      return fail_scratch(out, std::move(g.error()));
    }
    out.append(*text, pos, hit - pos);
    out += *replacement;
  }
  out.append(*text, pos);
  return take_scratch(out);
}

// Lists read as lists everywhere: arrays, vectors and runtime lists reverse.
ExecResult<Value> fn_reverse(FunctionCall& call) {
  Value& x = call.args[0];
  if (x.is(Value::Kind::List)) {
    Value::List items = x.take_list();
    std::reverse(items.begin(), items.end());
    return Value(std::move(items));
  }
  if (const PropertyValue* p = x.as_property()) {
    if (p->is(PropertyKind::String)) {
      std::string& out = scratch();
      append_reversed_chars(out, p->as_string());
      return take_scratch(out);
    }
    if (p->is(PropertyKind::Array) || p->is(PropertyKind::Vector)) {
      PropertyValue::Array items = *p->as_list_items();
      std::reverse(items.begin(), items.end());
      return Value(PropertyValue::array(std::move(items)));
    }
  }
  return std::unexpected(type_error("Expected string argument"));
}

ExecResult<Value> fn_split(FunctionCall& call) {
  auto text = extract_text(call.args[0]);
  if (!text) return std::unexpected(std::move(text.error()));
  auto delimiter = extract_text(call.args[1]);
  if (!delimiter) return std::unexpected(std::move(delimiter.error()));
  PropertyValue::Array pieces;
  // A piece takes a slot of its own, many times the character it may hold.
  Growth growth;
  auto grow = [&] { return growth.at((pieces.size() + 1) * sizeof(PropertyValue)); };
  if (delimiter->empty()) {
    for (std::size_t pos = 0; pos < text->size();) {
      if (auto g = grow(); !g) return std::unexpected(std::move(g.error()));
      const std::size_t len = char_length_at(*text, pos);
      pieces.push_back(PropertyValue::string(text->substr(pos, len)));
      pos += len;
    }
  } else {
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text->find(*delimiter, pos)) != std::string_view::npos;
         pos = hit + delimiter->size()) {
      if (auto g = grow(); !g) return std::unexpected(std::move(g.error()));
      pieces.push_back(PropertyValue::string(text->substr(pos, hit - pos)));
    }
    pieces.push_back(PropertyValue::string(text->substr(pos)));
  }
  return Value(PropertyValue::array(std::move(pieces)));
}

ExecResult<Value> fn_size(FunctionCall& call) {
  const Value& x = call.args[0];
  if (const Value::List* list = x.as_list()) return integer_value(static_cast<std::int64_t>(list->size()));
  if (const PathValue* path = x.as_path()) return integer_value(static_cast<std::int64_t>(path->edges.size()));
  if (const PropertyValue* p = x.as_property()) {
    switch (p->kind()) {
      case PropertyKind::String:
        return integer_value(static_cast<std::int64_t>(char_count(p->as_string())));
      case PropertyKind::Array:
        return integer_value(static_cast<std::int64_t>(p->as_array().size()));
      case PropertyKind::Vector:
        return integer_value(static_cast<std::int64_t>(p->as_vector().size()));
      default:
        break;
    }
  }
  return std::unexpected(type_error("size() requires string, list, or path"));
}

constexpr FunctionDef kStrings[] = {
    {"tostring", "toString", 1, {}, fn_to_string},
    {"toupper", "toUpper", 1, {}, case_function<append_upper>},
    {"touppercase", "toUpperCase", 1, {}, case_function<append_upper>},
    {"tolower", "toLower", 1, {}, case_function<append_lower>},
    {"tolowercase", "toLowerCase", 1, {}, case_function<append_lower>},
    {"trim", "trim", 1, {}, trim_function<true, true>},
    {"ltrim", "lTrim", 1, {}, trim_function<true, false>},
    {"rtrim", "rTrim", 1, {}, trim_function<false, true>},
    {"left", "left", 2, {}, fn_left},
    {"right", "right", 2, {}, fn_right},
    {"substring", "substring", 2, "substring() requires at least 2 arguments", fn_substring},
    {"replace", "replace", 3, "replace() requires 3 arguments", fn_replace},
    {"reverse", "reverse", 1, {}, fn_reverse},
    {"split", "split", 2, "split() requires 2 arguments: split(string, delimiter)", fn_split},
    {"size", "size", 1, {}, fn_size},
    {"length", "length", 1, {}, fn_size},
};

ExecResult<Value> fn_to_string(FunctionCall& call) {
  auto text = value_text(call.args[0], true);
  if (!text) return std::unexpected(type_error("Cannot convert to string"));
  return std::move(*text);
}

}  // namespace

std::span<const FunctionDef> string_functions() { return kStrings; }

}  // namespace tavrisk::executor
