// PropView: a non-owning view of one property value, the currency of the
// evaluator's hot path.
//
// Scalars are copied into the view; a string is a string_view into whoever
// owns the bytes (a literal of the expression tree, a row's value, a column of
// the store); Arrays, Maps, Vectors and Durations are reached through `full`,
// which is always set for those kinds. A view is valid only while the owner
// of what it points at is unchanged: within one evaluation, with the store
// borrowed read-only. Plain value, no lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "graph/model/property.h"

namespace tavrisk::executor {

struct PropView {
  graph::PropertyKind kind;
  union {
    std::int64_t i;  // Integer, DateTime
    double f;        // Float
    bool b;          // Boolean
  };
  std::string_view s;              // String
  const graph::PropertyValue* full;  // the viewed value itself, when there is one

  PropView() noexcept : kind(graph::PropertyKind::Null), i(0), full(nullptr) {}
  // For a view that is always written before it is read.
  struct Unset {};
  explicit PropView(Unset) noexcept {}

  static PropView of(const graph::PropertyValue& v) noexcept {
    PropView out;
    out.kind = v.kind();
    out.full = &v;
    switch (v.kind()) {
      case graph::PropertyKind::String:
        out.s = v.as_string();
        break;
      case graph::PropertyKind::Integer:
      case graph::PropertyKind::DateTime:
        out.i = v.as_integer();
        break;
      case graph::PropertyKind::Float:
        out.f = v.as_float();
        break;
      case graph::PropertyKind::Boolean:
        out.b = v.as_bool();
        break;
      default:
        break;
    }
    return out;
  }
  static PropView null() noexcept { return PropView(); }
  static PropView integer(std::int64_t v) noexcept {
    PropView out;
    out.kind = graph::PropertyKind::Integer;
    out.i = v;
    return out;
  }
  static PropView floating(double v) noexcept {
    PropView out;
    out.kind = graph::PropertyKind::Float;
    out.f = v;
    return out;
  }
  static PropView boolean(bool v) noexcept {
    PropView out;
    out.kind = graph::PropertyKind::Boolean;
    out.b = v;
    return out;
  }
  static PropView string(std::string_view v) noexcept {
    PropView out;
    out.kind = graph::PropertyKind::String;
    out.s = v;
    return out;
  }

  // In-place setters: hot paths write a view field by field where it lives
  // instead of building and copying a temporary.
  void set_null() noexcept {
    kind = graph::PropertyKind::Null;
    full = nullptr;
  }
  void set_int(std::int64_t v) noexcept {
    kind = graph::PropertyKind::Integer;
    i = v;
    full = nullptr;
  }
  void set_float(double v) noexcept {
    kind = graph::PropertyKind::Float;
    f = v;
    full = nullptr;
  }
  void set_bool(bool v) noexcept {
    kind = graph::PropertyKind::Boolean;
    b = v;
    full = nullptr;
  }
  void set_string(std::string_view v) noexcept {
    kind = graph::PropertyKind::String;
    s = v;
    full = nullptr;
  }
  void assign(const graph::PropertyValue& v) noexcept {
    kind = v.kind();
    full = &v;
    switch (v.kind()) {
      case graph::PropertyKind::String:
        s = v.as_string();
        break;
      case graph::PropertyKind::Integer:
      case graph::PropertyKind::DateTime:
        i = v.as_integer();
        break;
      case graph::PropertyKind::Float:
        f = v.as_float();
        break;
      case graph::PropertyKind::Boolean:
        b = v.as_bool();
        break;
      default:
        break;
    }
  }

  bool is_null() const noexcept { return kind == graph::PropertyKind::Null; }
  bool is(graph::PropertyKind k) const noexcept { return kind == k; }
  bool is_numeric() const noexcept {
    return kind == graph::PropertyKind::Integer || kind == graph::PropertyKind::Float;
  }
  double as_double() const noexcept { return kind == graph::PropertyKind::Float ? f : static_cast<double>(i); }

  // An owned copy of the viewed value.
  graph::PropertyValue materialize() const {
    if (full) return *full;
    switch (kind) {
      case graph::PropertyKind::String:
        return graph::PropertyValue::string(s);
      case graph::PropertyKind::Integer:
        return graph::PropertyValue::integer(i);
      case graph::PropertyKind::DateTime:
        return graph::PropertyValue::datetime(i);
      case graph::PropertyKind::Float:
        return graph::PropertyValue::floating(f);
      case graph::PropertyKind::Boolean:
        return graph::PropertyValue::boolean(b);
      default:
        return graph::PropertyValue::null();
    }
  }
};

// PropertyValue equality over views: kinds must agree, floats by IEEE.
inline bool views_equal(const PropView& a, const PropView& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case graph::PropertyKind::String:
      return a.s == b.s;
    case graph::PropertyKind::Integer:
    case graph::PropertyKind::DateTime:
      return a.i == b.i;
    case graph::PropertyKind::Float:
      return a.f == b.f;
    case graph::PropertyKind::Boolean:
      return a.b == b.b;
    case graph::PropertyKind::Null:
      return true;
    default:
      return *a.full == *b.full;
  }
}

}  // namespace tavrisk::executor
