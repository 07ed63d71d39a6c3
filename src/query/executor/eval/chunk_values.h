// ChunkValues: what one expression gives for the rows of one chunk, held as
// a column: a typed array (integers, floats, Booleans, date-times, texts)
// when every row that holds a value holds one of that kind, else one view
// of a property value per row. A constant (a literal, or a part computed
// from literals only) is held once, for every row.
//
// Each row is in one of three states: a value, the null property value (what
// operators give for null), or the variant Null (what a CASE without a
// branch taken, or an index that finds nothing, gives). Consumers that keep
// the two nulls apart (a projected cell) see the same form the row-at-a-time
// evaluator gives.
//
// Ownership: the arrays belong to the ChunkExpression that fills them and
// keep their room from chunk to chunk. Texts and views borrow from the
// expression's literals, the store's column reads, the chunk's cells or
// `owned` (results that hold memory, built during this evaluation): they are
// valid until the same expression evaluates its next chunk. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "graph/model/property.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/record/value.h"

namespace tavrisk::executor {

class ChunkValues {
 public:
  enum class Type : std::uint8_t { Int, Float, Bool, DateTime, String, View };
  // Per-row state.
  static constexpr std::uint8_t kValue = 0;
  static constexpr std::uint8_t kNullProperty = 1;
  static constexpr std::uint8_t kNull = 2;
  // What a row's view points at (View rows only): a value the rows did not
  // build (read, a literal), one built for this row alone, or one built once
  // and seen by every row (a constant).
  static constexpr std::uint8_t kBorrowed = 0;
  static constexpr std::uint8_t kBuilt = 1;
  static constexpr std::uint8_t kBuiltShared = 2;

  Type type = Type::View;
  // Row 0 stands for every row.
  bool constant = false;
  // Rows held (1 when constant).
  std::size_t size = 0;

  std::vector<std::uint8_t> state;
  std::vector<std::int64_t> ints;  // Int, DateTime
  std::vector<double> floats;
  std::vector<std::uint8_t> bools;
  std::vector<std::string_view> texts;
  std::vector<PropView> views;
  std::vector<std::uint8_t> built;  // View: per row, kBorrowed, kBuilt or kBuiltShared
  // Results built here that hold memory; room for every row is reserved
  // before the first is added, so the views into them stay where they are.
  std::vector<graph::PropertyValue> owned;
  // Texts built here, end to end; room is taken before the first is added.
  std::vector<char> chars;

  // Empties the column for `n` rows of `t` (their states unset), keeping room.
  void reset(Type t, std::size_t n, bool is_constant = false);
  // Row i of the result (row 0 when constant).
  std::size_t at(std::size_t i) const noexcept { return constant ? 0 : i; }
  bool valid(std::size_t i) const noexcept { return state[at(i)] == kValue; }

  // Row i as a view (a null of either form as the null view).
  PropView view(std::size_t i) const noexcept;
  // Row i as the row-at-a-time evaluator gives it.
  Value value(std::size_t i) const;
  // The same, handed over as the row evaluator hands it over: a value built
  // for the row alone is moved out (so it holds its memory alone, as there),
  // one built once for every row is copied afresh, and anything else is a
  // copy sharing what it shares there. Once per row: a row taken is spent.
  Value take(std::size_t i);
  // Whether row i's view points at a built value, and how (kBorrowed for
  // typed columns).
  std::uint8_t built_at(std::size_t i) const noexcept {
    if (type != Type::View) return kBorrowed;
    const std::uint8_t b = built[at(i)];
    return b != kBorrowed && constant ? kBuiltShared : b;
  }
  // Keeps a value built for row `row` for the rest of this evaluation and
  // views it in `out`; false when the room of one value per row is used up.
  bool keep(std::size_t row, graph::PropertyValue v, PropView& out);
  // Room for `bytes` of texts built in this evaluation (texts viewed so far
  // are dropped).
  void reserve_text(std::size_t bytes);
  // Keeps a built text within the room reserved; false when it does not fit.
  bool keep_text(std::string_view text, std::string_view& out);
  // Whether some row holds a value.
  bool any_value() const noexcept;
};

}  // namespace tavrisk::executor
