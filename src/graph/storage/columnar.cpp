/*
 * Stores property values by row in one column per name and picks each column's layout as values
 * arrive. A write goes from ColumnStore, which finds or creates the column through its name index,
 * to Column, which checks the value's kind, and on to ColumnData, which places it in a hash map or
 * a dense array. Layout changes happen on writes alone: a sparse map may be promoted at certain
 * sizes, a dense array is widened or demoted when a row falls outside its span, and a value of a
 * foreign kind turns the column Mixed. Each change builds the new container completely before
 * assigning it over the old one, so references into the old one end there. The store's three
 * tables (columns, names, index) must agree on positions.
 */
#include "graph/storage/columnar.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/hash_growth.h"

namespace tavrisk::graph::storage {

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// Clamps to the maximum instead of wrapping, since a wrapped product would make a huge span look
// cheap.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? kSaturated : out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? kSaturated : out;
}

// Rounds up: 64 positions need one word, 65 need two. Callers pass spans that dense_is_cheaper
// accepted, which are far too small for the + 63 to wrap.
std::size_t words_for(std::uint64_t positions) { return static_cast<std::size_t>((positions + 63) / 64); }

// A position past the last word reads as unset. set_bit and clear_bit have no such check, so their
// callers must size the bitmap first.
bool bit(const RelocatingArray<std::uint64_t>& words, std::uint64_t pos) {
  const std::uint64_t w = pos / 64;
  return w < words.size() && ((words[w] >> (pos % 64)) & 1) != 0;
}

void set_bit(RelocatingArray<std::uint64_t>& words, std::uint64_t pos) { words[pos / 64] |= std::uint64_t{1} << (pos % 64); }

void clear_bit(RelocatingArray<std::uint64_t>& words, std::uint64_t pos) {
  words[pos / 64] &= ~(std::uint64_t{1} << (pos % 64));
}

}  // namespace

// With 1024 integers the right side is 1024 x 1088 / 7 = 159158, so a span of 2448 rows (159120)
// is cheaper dense and one of 2449 (159185) is not. A saturated left side can never be below the
// right, which is at most a seventh of the maximum, so an enormous span stays sparse.
bool dense_is_cheaper(ColumnCost cost, std::uint64_t span, std::uint64_t values) {
  return saturating_mul(span, cost.dense_per_row) < saturating_mul(values, cost.sparse_numerator) / 7;
}

// ---------------------------------------------------------------------------
// ColumnData

template <class T>
const typename ColumnData<T>::Slot* ColumnData<T>::get(Row row) const {
  // Rows are unsigned, so a row below base has to be turned away before the subtraction, which
  // would otherwise wrap to a huge position.
  if (const Dense* d = dense()) {
    if (row < d->base) return nullptr;
    const std::uint64_t pos = row - d->base;
    if (pos >= d->values.size() || !bit(d->validity, pos)) return nullptr;
    return &d->values[pos];
  }
  const Sparse& s = std::get<Sparse>(data_);
  auto it = s.find(row);
  return it == s.end() ? nullptr : &it->second;
}

template <class T>
std::uint64_t ColumnData<T>::size() const {
  if (const Dense* d = dense()) return d->count;
  return std::get<Sparse>(data_).size();
}

// A new column starts sparse, the variant's first alternative. Once dense, it is judged on writes
// outside its span, not by promotion_due.
template <class T>
void ColumnData<T>::set(Row row, Slot value) {
  if (Dense* d = std::get_if<Dense>(&data_)) {
    set_dense(*d, row, std::move(value));
    return;
  }
  Sparse& s = std::get<Sparse>(data_);
  s.insert_or_assign(row, std::move(value));
  if (promotion_due(s.size())) promote_if_cheaper(s);
}

template <class T>
void ColumnData<T>::promote_if_cheaper(Sparse& s) {
  // The scan starts from inverted bounds, so the first entry sets both; the caller guarantees a
  // map that is not empty.
  Row lo = std::numeric_limits<Row>::max();
  Row hi = 0;
  for (const auto& entry : s) {
    lo = std::min(lo, entry.first);
    hi = std::max(hi, entry.first);
  }
  // Rows 0 and the maximum together would make the + 1 wrap to a span of 0, the cheapest of all;
  // saturating keeps such a map sparse.
  const std::uint64_t span = saturating_add(hi - lo, 1);
  if (!dense_is_cheaper(Traits::cost, span, s.size())) return;
  Dense d;
  d.values.resize(static_cast<std::size_t>(span));
  d.validity.assign(words_for(span), 0);
  d.base = lo;
  d.count = s.size();
  for (auto& [row, slot] : s) {
    const std::uint64_t pos = row - lo;
    d.values[pos] = std::move(slot);
    set_bit(d.validity, pos);
  }
  // `s` lives inside data_, so this assignment destroys it; nothing may touch it afterwards.
  data_ = std::move(d);
}

template <class T>
void ColumnData<T>::set_dense(Dense& d, Row row, Slot&& value) {
  const std::uint64_t n = d.values.size();
  if (row >= d.base) {
    const std::uint64_t pos = row - d.base;
    if (pos < n) {
      // Overwriting a held value must leave count alone, because count is the number of set
      // validity bits and feeds the cost comparison.
      if (!bit(d.validity, pos)) {
        set_bit(d.validity, pos);
        ++d.count;
      }
      d.values[pos] = std::move(value);
      return;
    }
    // Above the span, base stays and the arrays grow just far enough to include the row. The
    // comparison counts the value about to be added, and a row too far away turns the column
    // sparse instead.
    const std::uint64_t span = saturating_add(pos, 1);
    if (!dense_is_cheaper(Traits::cost, span, d.count + 1)) {
      demote(d, row, std::move(value));
      return;
    }
    d.values.resize(static_cast<std::size_t>(span));
    d.validity.resize(words_for(span), 0);
    set_bit(d.validity, pos);
    d.values[pos] = std::move(value);
    ++d.count;
    return;
  }
  // Below base: the span grows downwards and every held value moves up. It
  // grows by as much again as it spans, or by a half or a quarter of that,
  // the most of these that is still cheaper, so that rows written in
  // descending order (ids a deletion freed, taken back most recently freed
  // first) move each value a bounded number of times.
  const std::uint64_t needed = d.base - row;
  // Tested first with the smallest growth that reaches the row: if even that costs too much, no
  // wider one can pass.
  if (!dense_is_cheaper(Traits::cost, saturating_add(needed, n), d.count + 1)) {
    demote(d, row, std::move(value));
    return;
  }
  std::uint64_t shift = needed;
  // Example with integers, base 5000, n = 2000, 1200 values held, row 4999: the limit for 1201
  // values is a span of 2871, so growing by 2000 or 1000 fails and growing by 500 passes, giving
  // base 4500. The next 499 descending rows then land inside the span. Capping at d.base keeps the
  // new base from going below row 0.
  for (const std::uint64_t more : {n, n / 2, n / 4}) {
    const std::uint64_t wider = std::min(std::max(needed, more), d.base);
    if (dense_is_cheaper(Traits::cost, saturating_add(wider, n), d.count + 1)) {
      shift = wider;
      break;
    }
  }
  const std::uint64_t span = saturating_add(shift, n);
  Dense moved;
  moved.values.resize(static_cast<std::size_t>(span));
  moved.validity.assign(words_for(span), 0);
  moved.base = d.base - shift;
  moved.count = d.count;
  // Gaps are skipped, so unset positions keep a clear bit; held values keep their row because base
  // drops by the same shift that their position gains.
  for (std::uint64_t pos = 0; pos < n; ++pos) {
    if (!bit(d.validity, pos)) continue;
    moved.values[pos + shift] = std::move(d.values[pos]);
    set_bit(moved.validity, pos + shift);
  }
  const std::uint64_t at = row - moved.base;
  set_bit(moved.validity, at);
  moved.values[at] = std::move(value);
  ++moved.count;
  // Replaces the object `d` refers to, so it comes last.
  data_ = std::move(moved);
}

// Moves the held values into a map and adds the new row, which lies outside the old span and so
// cannot collide. Afterwards `d` is gone, and callers return at once. The column can turn dense
// again when a later write finds it at a size promotion_due accepts.
template <class T>
void ColumnData<T>::demote(Dense& d, Row row, Slot&& value) {
  Sparse s;
  s.reserve(static_cast<std::size_t>(d.count + 1));
  for (std::size_t w = 0; w < d.validity.size(); ++w) {
    std::uint64_t bits = d.validity[w];
    while (bits != 0) {
      const std::size_t pos = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      // Clears the lowest set bit, so the loop runs once per held value rather than once per
      // position.
      bits &= bits - 1;
      s.emplace(d.base + pos, std::move(d.values[pos]));
    }
  }
  s.insert_or_assign(row, std::move(value));
  data_ = std::move(s);
}

template <class T>
void ColumnData<T>::remove(Row row) {
  if (Dense* d = std::get_if<Dense>(&data_)) {
    if (row < d->base) return;
    const std::uint64_t pos = row - d->base;
    if (pos >= d->values.size() || !bit(d->validity, pos)) return;
    clear_bit(d->validity, pos);
    // Resetting the slot lets go of what it held, which matters for strings, whose slots share
    // their text.
    d->values[pos] = Slot{};
    --d->count;
    return;
  }
  std::get<Sparse>(data_).erase(row);
}

template <class T>
void ColumnData<T>::give_back_room() noexcept {
  Dense* d = std::get_if<Dense>(&data_);
  if (d == nullptr) return;
  std::size_t words = d->validity.size();
  while (words > 0 && d->validity[words - 1] == 0) --words;
  // The highest set bit of the last word in use gives the new length: with words = 3 and bit 5
  // highest there, 2 x 64 + (64 - 58) = 134 positions. An empty bitmap is handled apart because
  // __builtin_clzll is undefined for 0. Base is not raised, so a gap at the front remains.
  const std::size_t span =
      words == 0 ? 0 : (words - 1) * 64 + (64 - static_cast<std::size_t>(__builtin_clzll(d->validity[words - 1])));
  if (span < d->values.size()) {
    d->values.resize(span);
    d->validity.resize(words);
  }
  // Memory is returned only when more than half the capacity is idle, so a column with little
  // slack is not reallocated.
  if (d->values.capacity() > 2 * d->values.size()) {
    d->values.shrink_to_fit();
    d->validity.shrink_to_fit();
  }
}

// The member templates are defined in this source file, so other files can link only against the
// element types instantiated here.
template class ColumnData<std::int64_t>;
template class ColumnData<double>;
template class ColumnData<std::string>;
template class ColumnData<bool>;

// ---------------------------------------------------------------------------
// Column

Column::Column(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Integer: data_.emplace<ColumnData<std::int64_t>>(); break;
    case ColumnKind::Float: data_.emplace<ColumnData<double>>(); break;
    case ColumnKind::String: data_.emplace<ColumnData<std::string>>(); break;
    case ColumnKind::Boolean: data_.emplace<ColumnData<bool>>(); break;
    case ColumnKind::Mixed: data_.emplace<MixedData>(); break;
  }
}

ColumnKind Column::kind() const {
  return std::visit(
      [](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, MixedData>) {
          return ColumnKind::Mixed;
        } else {
          return D::Traits::kind;
        }
      },
      data_);
}

ColumnForm Column::form() const {
  return std::visit(
      [](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, MixedData>) {
          return ColumnForm::Mixed;
        } else {
          return d.is_dense() ? ColumnForm::Dense : ColumnForm::Sparse;
        }
      },
      data_);
}

// In a Mixed column a missing row and a stored Null both come back as Null; has() tells them
// apart.
PropertyValue Column::get(Row row) const {
  return std::visit(
      [row](const auto& d) -> PropertyValue {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, MixedData>) {
          auto it = d.find(row);
          return it == d.end() ? PropertyValue() : it->second;
        } else {
          const auto* slot = d.get(row);
          return slot == nullptr ? PropertyValue() : D::Traits::to(*slot);
        }
      },
      data_);
}

bool Column::has(Row row) const {
  return std::visit(
      [row](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, MixedData>) {
          return d.contains(row);
        } else {
          return d.get(row) != nullptr;
        }
      },
      data_);
}

std::uint64_t Column::size() const {
  return std::visit([](const auto& d) -> std::uint64_t { return d.size(); }, data_);
}

// `typed` is the alternative currently held by data_, so its values are copied out before the
// assignment destroys it.
template <class T>
void Column::become_mixed(ColumnData<T>& typed, Row row, PropertyValue value) {
  MixedData mixed;
  mixed.reserve(static_cast<std::size_t>(typed.size() + 1));
  typed.for_each([&mixed](Row r, const auto& slot) { mixed.emplace(r, ColumnTraits<T>::to(slot)); });
  // The row may already hold a value of the old kind, just copied in; the new value has to replace
  // it, which emplace would not do.
  mixed.insert_or_assign(row, std::move(value));
  data_ = std::move(mixed);
}

void Column::set(Row row, PropertyValue value) {
  if (MixedData* m = std::get_if<MixedData>(&data_)) {
    m->insert_or_assign(row, std::move(value));
    return;
  }
  std::visit(
      [&](auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (!std::is_same_v<D, MixedData>) {
          // Kinds must match exactly: an Integer written to a Float column is not converted but
          // turns the whole column Mixed.
          if (value.kind() == D::Traits::property_kind) {
            d.set(row, D::Traits::from(value));
          } else {
            // `d` dies inside; become_mixed touches it only before replacing it.
            become_mixed(d, row, std::move(value));
          }
        }
      },
      data_);
}

void Column::give_back_room() noexcept {
  std::visit(
      [](auto& d) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(d)>, MixedData>) d.give_back_room();
      },
      data_);
}

void Column::remove(Row row) {
  std::visit(
      [row](auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, MixedData>) {
          d.erase(row);
        } else {
          d.remove(row);
        }
      },
      data_);
}

// ---------------------------------------------------------------------------
// ColumnStore

namespace {

ColumnKind kind_for(const PropertyValue& v) {
  switch (v.kind()) {
    case PropertyKind::String: return ColumnKind::String;
    case PropertyKind::Integer: return ColumnKind::Integer;
    case PropertyKind::Float: return ColumnKind::Float;
    case PropertyKind::Boolean: return ColumnKind::Boolean;
    // Kinds with no unboxed form start out Mixed, so they never go through become_mixed.
    default: return ColumnKind::Mixed;
  }
}

}  // namespace

PropertyValue ColumnStore::get_property(Row row, std::string_view name) const {
  const Column* c = column(name);
  return c == nullptr ? PropertyValue() : c->get(row);
}

void ColumnStore::set_property(Row row, std::string_view name, PropertyValue value) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    columns_[it->second].set(row, std::move(value));
    return;
  }
  // A new key: everything that takes memory first, then the column enters
  // the three tables at once, so that running out of memory leaves them
  // agreeing (the statement's undo drops columns by their count).
  Column c(kind_for(value));
  c.set(row, std::move(value));
  std::string column_name(name);
  std::string key(name);
  // Reserving by hand (capacity 0 to 1, 1 to 3, 3 to 7) keeps growth geometric and leaves the
  // push_back calls below nothing to allocate.
  if (columns_.size() == columns_.capacity()) columns_.reserve(columns_.size() * 2 + 1);
  if (names_.size() == names_.capacity()) names_.reserve(names_.size() * 2 + 1);
  base::grow_beside(index_);
  // The size is read before the push_back, so it is the position the new column is about to take.
  index_.emplace(std::move(key), columns_.size());
  columns_.push_back(std::move(c));
  names_.push_back(std::move(column_name));
}

std::size_t ColumnStore::exchange_property(Row row, std::string_view name, PropertyValue value, bool& had,
                                          PropertyValue& old) {
  auto it = index_.find(name);
  if (it == index_.end()) {
    had = false;
    set_property(row, name, std::move(value));
    // set_property has just appended the column, so it is the last one. `old` is left untouched
    // here, and also when an existing column has no value for the row.
    return columns_.size() - 1;
  }
  Column& c = columns_[it->second];
  had = c.has(row);
  // Read before the set below, which overwrites the value and may change the column's kind.
  if (had) old = c.get(row);
  c.set(row, std::move(value));
  return it->second;
}

void ColumnStore::remove_property(Row row, std::string_view name) {
  auto it = index_.find(name);
  if (it != index_.end()) columns_[it->second].remove(row);
}

// Columns left without values stay in place, so positions handed out earlier remain valid.
void ColumnStore::remove_row(Row row) {
  for (Column& c : columns_) c.remove(row);
}

std::optional<std::size_t> ColumnStore::find(std::string_view name) const {
  auto it = index_.find(name);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// Appends to `out` without clearing it; the lambda selects the template overload, so this does not
// call itself.
void ColumnStore::take_row(Row row, std::vector<std::pair<std::uint32_t, PropertyValue>>& out) {
  take_row(row, [&out](std::uint32_t i, PropertyValue value) { out.emplace_back(i, std::move(value)); });
}

void ColumnStore::give_back_room() noexcept {
  for (Column& c : columns_) c.give_back_room();
}

void ColumnStore::drop_columns_from(std::size_t count) {
  while (columns_.size() > count) {
    // The index entry goes first, while names_ still holds its key. Dropping from the end keeps
    // the positions of the remaining columns right, and a count at or above the current size does
    // nothing.
    index_.erase(names_.back());
    names_.pop_back();
    columns_.pop_back();
  }
}

// The pointer refers into columns_, so adding a column may invalidate it.
const Column* ColumnStore::column(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &columns_[it->second];
}

}  // namespace tavrisk::graph::storage
