#include "query/executor/eval/chunk_values.h"

#include "query/runtime/vector.h"

namespace tavrisk::executor {

namespace {
using K = graph::PropertyKind;
}

void ChunkValues::reset(Type t, std::size_t n, bool is_constant) {
  type = t;
  constant = is_constant;
  size = is_constant ? 1 : n;
  if (state.size() < size) state.resize(size);
  switch (t) {
    case Type::Int:
    case Type::DateTime:
      if (ints.size() < size) ints.resize(size);
      break;
    case Type::Float:
      if (floats.size() < size) floats.resize(size);
      break;
    case Type::Bool:
      if (bools.size() < size) bools.resize(size);
      break;
    case Type::String:
      if (texts.size() < size) texts.resize(size);
      break;
    case Type::View:
      if (views.size() < size) views.resize(size);
      built.assign(size, kBorrowed);
      break;
  }
  owned.clear();
}

PropView ChunkValues::view(std::size_t i) const noexcept {
  const std::size_t r = at(i);
  if (state[r] != kValue) return PropView::null();
  switch (type) {
    case Type::Int:
      return PropView::integer(ints[r]);
    case Type::Float:
      return PropView::floating(floats[r]);
    case Type::Bool:
      return PropView::boolean(bools[r] != 0);
    case Type::DateTime: {
      PropView v;
      v.kind = K::DateTime;
      v.i = ints[r];
      return v;
    }
    case Type::String:
      return PropView::string(texts[r]);
    case Type::View:
      return views[r];
  }
  return PropView::null();
}

Value ChunkValues::value(std::size_t i) const {
  const std::uint8_t s = state[at(i)];
  if (s == kNull) return Value();
  if (s == kNullProperty) return Value(graph::PropertyValue::null());
  return Value(view(i).materialize());
}

namespace {

// A value with blocks of its own at the top (its items still shared as the
// original's are): what building it again for another row gives.
graph::PropertyValue fresh_copy(const graph::PropertyValue& p) {
  switch (p.kind()) {
    case K::String:
      return graph::PropertyValue::string(p.as_string());
    case K::Array:
      return graph::PropertyValue::array(p.as_array());
    case K::Map:
      return graph::PropertyValue::map(p.as_map());
    case K::Vector:
      return graph::PropertyValue::vector(p.as_vector());
    case K::Duration:
      return graph::PropertyValue::duration(p.as_duration());
    default:
      return p;
  }
}

}  // namespace

Value ChunkValues::take(std::size_t i) {
  const std::size_t r = at(i);
  if (state[r] != kValue || type != Type::View || views[r].full == nullptr) return value(i);
  switch (built_at(i)) {
    case kBuilt:
      // Built for this row and viewed by it alone.
      return Value(std::move(*const_cast<graph::PropertyValue*>(views[r].full)));
    case kBuiltShared:
      return Value(fresh_copy(*views[r].full));
    default:
      return value(i);
  }
}

bool ChunkValues::keep(std::size_t row, graph::PropertyValue v, PropView& out) {
  // Views point into `owned`: it must never move. Room for a chunk's rows
  // is taken while it is empty; a result past that room is refused.
  if (owned.empty() && owned.capacity() < runtime::kChunkCapacity) owned.reserve(runtime::kChunkCapacity);
  if (owned.size() == owned.capacity()) return false;
  owned.push_back(std::move(v));
  out = PropView::of(owned.back());
  if (type == Type::View) built[at(row)] = kBuilt;
  return true;
}

void ChunkValues::reserve_text(std::size_t bytes) {
  chars.clear();
  if (chars.capacity() < bytes) chars.reserve(bytes);
}

bool ChunkValues::keep_text(std::string_view text, std::string_view& out) {
  // The views point into `chars`: it must never move.
  if (chars.capacity() - chars.size() < text.size()) return false;
  const std::size_t at = chars.size();
  chars.insert(chars.end(), text.begin(), text.end());
  out = std::string_view(chars.data() + at, text.size());
  return true;
}

bool ChunkValues::any_value() const noexcept {
  for (std::size_t i = 0; i < size; ++i) {
    if (state[i] == kValue) return true;
  }
  return false;
}

}  // namespace tavrisk::executor
