/*
 * Copies a store read into a typed vector's values and null mask; the three overloads differ only
 * in the kind they accept and the accessor they read from.
 */
#include "query/runtime/vector.h"

#include <algorithm>

namespace tavrisk::runtime {

namespace {

template <class T, class Src>
bool load_typed(const graph::PropertyColumn& read, graph::PropertyColumn::Kind kind, Src values, FlatVector<T>& out) {
  const std::size_t n = std::min(read.size(), kChunkCapacity);
  out.reserve(n);
  // This test comes before the kind comparison, which would turn an all-null read away. Only the
  // mask is written, so the values stay undefined.
  if (read.kind() == graph::PropertyColumn::Kind::Null) {
    out.validity().set_all_null();
    return true;
  }
  if (read.kind() != kind) return false;
  std::copy_n(values.begin(), n, out.data());
  // The mask copy stops at the words reserved above: 100 rows reserve two.
  out.validity().assign(read.validity());
  return true;
}

}  // namespace

bool load(const graph::PropertyColumn& read, Int64Vector& out) {
  return load_typed(read, graph::PropertyColumn::Kind::Integer, read.integers(), out);
}
bool load(const graph::PropertyColumn& read, DoubleVector& out) {
  return load_typed(read, graph::PropertyColumn::Kind::Float, read.floats(), out);
}
bool load(const graph::PropertyColumn& read, BoolVector& out) {
  return load_typed(read, graph::PropertyColumn::Kind::Boolean, read.booleans(), out);
}

}  // namespace tavrisk::runtime
