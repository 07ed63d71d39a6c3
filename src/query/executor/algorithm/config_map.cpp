// ConfigMap: how every procedure reads its configuration map (arguments.h).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "query/executor/algorithm/arguments.h"

namespace tavrisk::executor::algorithm_args {

namespace {

using graph::PropertyKind;
using graph::PropertyValue;

// Each phrase carries its article so that it can follow "got" in the error texts.
std::string_view kind_name(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::String: return "a string";
    case PropertyKind::Integer: return "an integer";
    case PropertyKind::Float: return "a float";
    case PropertyKind::Boolean: return "a boolean";
    case PropertyKind::DateTime: return "a datetime";
    case PropertyKind::Array: return "a list";
    case PropertyKind::Map: return "a map";
    case PropertyKind::Vector: return "a vector";
    case PropertyKind::Duration: return "a duration";
    case PropertyKind::Null: return "null";
  }
  return "a value";
}

// The whole numbers a Float stands for exactly within the signed 64-bit
// range: -2^63 <= v < 2^63.
bool whole_integer(double v) {
  // The upper bound is strict because 2^63 is itself a double but one past the largest signed
  // 64-bit value, and converting it would be undefined. 3.0 passes; 2.5 fails the trunc
  // comparison.
  return std::isfinite(v) && v == std::trunc(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0;
}

}  // namespace

// Checks every key before any setting is read, so an unknown one fails even if the procedure would
// not have asked for it. The map is kept by reference and must outlive this object; the accepted
// list is used only here.
ConfigMap::ConfigMap(std::string_view procedure, const PropertyValue::Map& map,
                     std::initializer_list<std::string_view> accepted)
    : procedure_(procedure), map_(map) {
  for (const auto& [key, value] : map_) {
    if (std::find(accepted.begin(), accepted.end(), std::string_view(key)) != accepted.end()) continue;
    std::string text = std::string(procedure_) + ": unknown setting '" + std::string(key) + "'; the settings are ";
    bool first = true;
    for (std::string_view name : accepted) {
      if (!first) text += ", ";
      first = false;
      text += name;
    }
    // Only the first unknown key met in map order is named. With error_ set, value() returns
    // nullptr and later reads do nothing.
    error_ = ExecutionError::runtime(std::move(text));
    return;
  }
}

// The gate in front of each read: a null result means absent, null or already failed, and in each
// case the caller keeps its default.
const PropertyValue* ConfigMap::value(std::string_view key) const {
  if (error_) return nullptr;
  auto it = map_.find(key);
  if (it == map_.end() || it->second.is(PropertyKind::Null)) return nullptr;
  return &it->second;
}

// Ignores error_ and the value's kind, so it can be true for a setting whose read failed; check
// error() before relying on it.
bool ConfigMap::has(std::string_view key) const {
  auto it = map_.find(key);
  return it != map_.end() && !it->second.is(PropertyKind::Null);
}

void ConfigMap::fail_kind(std::string_view key, std::string_view wanted, const PropertyValue& got) {
  error_ = ExecutionError::type(std::string(procedure_) + ": " + std::string(key) + " must be " + std::string(wanted) +
                                ", got " + std::string(kind_name(got.kind())));
}

void ConfigMap::read(std::string_view key, double& out) {
  const PropertyValue* v = value(key);
  if (v == nullptr) return;
  if (v->is(PropertyKind::Float)) {
    out = v->as_float();
  } else if (v->is(PropertyKind::Integer)) {
    out = static_cast<double>(v->as_integer());
  } else {
    fail_kind(key, "a number", *v);
  }
}

void ConfigMap::read(std::string_view key, std::optional<double>& out) {
  // Without this test an absent key would store 0.0 and turn an empty optional into a set one.
  if (!value(key)) return;
  double v = 0.0;
  read(key, v);
  if (!error_) out = v;
}

// Accepts 20 and 20.0 alike as 20. A fraction such as 2.5 is reported by its value, since naming
// its kind would not show what is wrong; other kinds go through fail_kind.
void ConfigMap::read(std::string_view key, std::int64_t& out) {
  const PropertyValue* v = value(key);
  if (v == nullptr) return;
  if (v->is(PropertyKind::Integer)) {
    out = v->as_integer();
  } else if (v->is(PropertyKind::Float) && whole_integer(v->as_float())) {
    out = static_cast<std::int64_t>(v->as_float());
  } else if (v->is(PropertyKind::Float)) {
    // The shortest round-trip text of a double takes at most 24 characters, so the buffer suffices
    // and the error code need not be tested.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, v->as_float()).ptr;
    error_ = ExecutionError::type(std::string(procedure_) + ": " + std::string(key) + " must be a whole number, got " +
                                  std::string(digits, end));
  } else {
    fail_kind(key, "a whole number", *v);
  }
}

// The result is a view of text held elsewhere, not a copy, and must not outlive it. The
// std::string overload gives the caller its own copy.
void ConfigMap::read(std::string_view key, std::string_view& out) {
  const PropertyValue* v = value(key);
  if (v == nullptr) return;
  if (v->is(PropertyKind::String)) {
    out = v->as_string();
  } else {
    fail_kind(key, "a string", *v);
  }
}

void ConfigMap::read(std::string_view key, std::string& out) {
  std::string_view text;
  if (!value(key)) return;
  read(key, text);
  if (!error_) out = std::string(text);
}

void ConfigMap::read(std::string_view key, std::vector<std::string_view>& out) {
  const PropertyValue* v = value(key);
  if (v == nullptr) return;
  if (!v->is(PropertyKind::Array)) {
    fail_kind(key, "a list of strings", *v);
    return;
  }
  // Texts are gathered aside and moved out only when every item is a string: for ['a', 1] the read
  // fails at the second item and out keeps its former contents.
  std::vector<std::string_view> texts;
  texts.reserve(v->as_array().size());
  for (const PropertyValue& item : v->as_array()) {
    if (!item.is(PropertyKind::String)) {
      error_ = ExecutionError::type(std::string(procedure_) + ": " + std::string(key) +
                                    " must be a list of strings, got " + std::string(kind_name(item.kind())) +
                                    " in it");
      return;
    }
    texts.push_back(item.as_string());
  }
  out = std::move(texts);
}

}  // namespace tavrisk::executor::algorithm_args
