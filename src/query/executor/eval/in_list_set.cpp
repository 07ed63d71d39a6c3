#include "query/executor/eval/in_list_set.h"

#include <bit>
#include <cmath>

namespace tavrisk::executor {

using K = graph::PropertyKind;
using graph::PropertyValue;

bool operator==(const InListSet::Key& a, const InListSet::Key& b) noexcept {
  return a.cls == b.cls && a.bits == b.bits && a.text == b.text && a.duration == b.duration;
}

std::optional<InListSet::Key> InListSet::key_of(const PropView& v) {
  Key k;
  switch (v.kind) {
    case K::Integer:
    case K::Float: {
      // Two numbers are equal under IN when their float values are, so the
      // float is the key (integers beyond 2^53 that round together share it).
      double d = v.as_double();
      if (std::isnan(d)) return std::nullopt;
      if (d == 0.0) d = 0.0;
      k.cls = Key::Class::Number;
      k.bits = std::bit_cast<std::uint64_t>(d);
      return k;
    }
    case K::String:
      k.cls = Key::Class::String;
      k.text = v.s;
      return k;
    case K::Boolean:
      k.cls = Key::Class::Boolean;
      k.bits = v.b ? 1 : 0;
      return k;
    case K::DateTime:
      k.cls = Key::Class::DateTime;
      k.bits = static_cast<std::uint64_t>(v.i);
      return k;
    case K::Duration:
      k.cls = Key::Class::Duration;
      k.duration = v.full->as_duration();
      return k;
    default:
      return std::nullopt;
  }
}

InListSet::InListSet(const PropertyValue& list) {
  if (!list.is(K::Array)) return;
  empty_ = list.as_array().empty();
  for (const PropertyValue& item : list.as_array()) {
    if (item.is_null()) {
      has_null_ = true;
      continue;
    }
    // A list, map or vector item never equals a scalar, and a searched
    // list, map or vector is left to the walk: such items need no key.
    const std::optional<Key> key = key_of(PropView::of(item));
    if (key && keys_.insert(*key).second) distinct_.push_back(&item);
  }
}

std::shared_ptr<const InListSet> InListSet::build(const PropertyValue& list) {
  if (!list.is(K::Array) || list.as_array().size() < kMinItems) return nullptr;
  return std::make_shared<const InListSet>(list);
}

bool InListSet::contains(const PropView& value) const {
  const std::optional<Key> key = key_of(value);
  return key && keys_.contains(*key);
}

bool InListSet::decide(const PropView& value, PropView& out) const {
  if (value.is_null()) {
    if (empty_) {
      out.set_bool(false);
    } else {
      out.set_null();
    }
    return true;
  }
  if (value.is(K::Array) || value.is(K::Map) || value.is(K::Vector)) return false;
  const std::optional<Key> key = key_of(value);
  if (key && keys_.contains(*key)) {
    out.set_bool(true);
  } else if (has_null_) {
    out.set_null();
  } else {
    out.set_bool(false);
  }
  return true;
}

std::optional<PropertyValue> InListSet::decide(const PropertyValue& value) const {
  PropView out;
  if (!decide(PropView::of(value), out)) return std::nullopt;
  return out.materialize();
}

std::optional<PropertyValue> InListSet::decide(const Value& value) const {
  if (const PropertyValue* p = value.as_property()) return decide(*p);
  if (value.is(Value::Kind::Null)) return decide(PropertyValue::null());
  return std::nullopt;
}

}  // namespace tavrisk::executor
