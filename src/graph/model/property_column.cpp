/*
 * Holds one value per row in an array of a single kind, with a validity bitmap that tells written
 * rows from null ones. A column starts with no kind after a reset; the first non-null write claims
 * one and sizes its array. A later write of another kind turns the column into general values, and
 * it stays that way until the next reset. Writers must keep the row below the size given to reset,
 * as only reading checks it.
 */
#include "graph/model/property_column.h"

#include <algorithm>
#include <bit>

namespace tavrisk::graph {

std::size_t PropertyColumn::valid_count() const {
  std::size_t n = 0;
  for (std::uint64_t w : validity_) n += static_cast<std::size_t>(std::popcount(w));
  return n;
}

PropertyValue PropertyColumn::get(std::size_t row) const {
  if (row >= size_ || !valid(row)) return PropertyValue::null();
  switch (kind_) {
    case Kind::Integer:
      return PropertyValue::integer(integers_[row]);
    case Kind::Float:
      return PropertyValue::floating(floats_[row]);
    case Kind::Boolean:
      return PropertyValue::boolean(booleans_[row] != 0);
    case Kind::String:
      return PropertyValue::string(strings_[row]);
    case Kind::Value:
      return values_[row];
    case Kind::Null:
      break;
  }
  return PropertyValue::null();
}

// One bit per row, rounded up to whole words: 130 rows take (130 + 63) / 64 = 3 words. The typed
// arrays keep their old contents, which claim overwrites before use.
void PropertyColumn::reset(std::size_t rows) {
  kind_ = Kind::Null;
  size_ = rows;
  validity_.assign((rows + 63) / 64, 0);
}

bool PropertyColumn::claim(Kind k) {
  if (kind_ == k) return true;
  if (kind_ != Kind::Null) return false;
  kind_ = k;
  // Null rows read as zero, false or empty in a typed array.
  switch (k) {
    case Kind::Integer:
      integers_.assign(size_, 0);
      break;
    case Kind::Float:
      floats_.assign(size_, 0.0);
      break;
    case Kind::Boolean:
      booleans_.assign(size_, 0);
      break;
    case Kind::String:
      strings_.assign(size_, std::string_view());
      break;
    case Kind::Value:
      // Cleared first because resize alone would keep values left from before a reset.
      values_.clear();
      values_.resize(size_);
      break;
    case Kind::Null:
      break;
  }
  return true;
}

// The kind changes last, since get reads the old typed array through it.
void PropertyColumn::widen() {
  if (kind_ == Kind::Value) return;
  std::vector<PropertyValue> out(size_);
  for (std::size_t i = 0; i < size_; ++i) {
    if (valid(i)) out[i] = get(i);
  }
  values_ = std::move(out);
  kind_ = Kind::Value;
}

// An integer 7 put into a Float column fails the claim, so the floats are widened and 7 is stored
// as an Integer, not coerced.
template <class T, class Wide>
void PropertyColumn::put_typed(std::size_t row, Kind k, std::vector<T>& typed, T v, Wide wide) {
  if (claim(k)) {
    typed[row] = v;
  } else {
    widen();
    values_[row] = wide(v);
  }
  mark(row);
}

void PropertyColumn::put_integer(std::size_t row, std::int64_t v) {
  put_typed(row, Kind::Integer, integers_, v, PropertyValue::integer);
}
void PropertyColumn::put_float(std::size_t row, double v) {
  put_typed(row, Kind::Float, floats_, v, PropertyValue::floating);
}
void PropertyColumn::put_boolean(std::size_t row, bool v) {
  put_typed(row, Kind::Boolean, booleans_, std::uint8_t{v ? std::uint8_t{1} : std::uint8_t{0}},
            [](std::uint8_t b) { return PropertyValue::boolean(b != 0); });
}
// Only the view is stored while the column is of kind String, so the bytes must outlive its use;
// widening makes owned copies.
void PropertyColumn::put_string(std::size_t row, std::string_view v) {
  put_typed(row, Kind::String, strings_, v, PropertyValue::string);
}

// A null writes nothing, so a row already set keeps its value. A short string's view points into
// `v` itself, which must then stay alive and in place.
void PropertyColumn::put_value(std::size_t row, const PropertyValue& v) {
  switch (v.kind()) {
    case PropertyKind::Null:
      return;
    case PropertyKind::Integer:
      return put_integer(row, v.as_integer());
    case PropertyKind::Float:
      return put_float(row, v.as_float());
    case PropertyKind::Boolean:
      return put_boolean(row, v.as_bool());
    case PropertyKind::String:
      return put_string(row, v.as_string());
    default:
      break;
  }
  if (!claim(Kind::Value)) widen();
  values_[row] = v;
  mark(row);
}

}  // namespace tavrisk::graph
