/*
 * Fills the flat cell storage behind results and converts it to and from JSON. from_json appends
 * an array's or object's block and then its contents, returning one cell that refers to them by
 * index; to_json walks the same layout back. Cells hold offsets, not pointers, so they survive
 * growth of the storage but have meaning only with the Records that made them.
 */
#include "tavrisk-sdk/src/models.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tavrisk::sdk {

void detail::advise_huge_pages(void* start, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  (void)madvise(start, bytes, MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
#endif
}

namespace models {

// While all rows share one width, ends_ stays empty and row r starts at r * width_. The first row
// of another width writes out the earlier ends before its own: after rows of 2 and 2 cells, a row
// of 3 leaves ends_ as 2, 4, 7.
void Records::end_row() {
  const std::size_t end = cells_.size();
  if (ends_.empty()) {
    const std::size_t width = end - rows_ * width_;
    if (rows_ == 0) {
      width_ = width;
    } else if (width != width_) {
      ends_.reserve(rows_ + 1);
      for (std::size_t r = 1; r <= rows_; ++r) ends_.push_back(r * width_);
    }
  }
  if (!ends_.empty()) ends_.push_back(end);
  ++rows_;
}

// The text must not lie in this same arena, since room may move the arena and free the bytes being
// copied.
Cell Records::string(std::string_view s) {
  if (s.empty()) return {text_.size(), 0, CellKind::String};
  if (s.size() < Cell::kLongText) {
    std::memcpy(text_.room(s.size()), s.data(), s.size());
    text_.commit(s.size());
    return {text_.size() - s.size(), static_cast<std::uint32_t>(s.size()), CellKind::String};
  }
  const std::uint64_t length = s.size();
  char* at = text_.room(sizeof length + s.size());
  // Copied bytewise because the arena gives no alignment; the cell's offset points past this
  // length, where text() looks back for it.
  std::memcpy(at, &length, sizeof length);
  std::memcpy(at + sizeof length, s.data(), s.size());
  text_.commit(sizeof length + s.size());
  return {text_.size() - s.size(), Cell::kLongText, CellKind::String};
}

JsonValue to_json(const Records& records, const Cell& cell) {
  switch (cell.kind()) {
    case CellKind::Null: return nullptr;
    case CellKind::Bool: return cell.as_bool();
    case CellKind::Int: return cell.as_int();
    case CellKind::UInt: return cell.as_uint();
    case CellKind::Float: return cell.as_float();
    case CellKind::String: return std::string(records.text(cell));
    case CellKind::Array: {
      JsonValue out = JsonValue::array();
      for (const Cell& item : records.block(cell)) out.push_back(to_json(records, item));
      return out;
    }
    case CellKind::Object: {
      JsonValue out = JsonValue::object();
      const std::span<const Cell> members = records.block(cell);
      for (std::size_t i = 0; i + 1 < members.size(); i += 2) {
        out[std::string(records.text(members[i]))] = to_json(records, members[i + 1]);
      }
      return out;
    }
  }
  return nullptr;
}

Cell from_json(Records& records, const JsonValue& value) {
  using T = JsonValue::value_t;
  switch (value.type()) {
    case T::boolean: return Cell::boolean(value.get_ref<const bool&>());
    case T::number_integer: return Cell::integer(value.get_ref<const JsonValue::number_integer_t&>());
    case T::number_unsigned: return Cell::unsigned_integer(value.get_ref<const JsonValue::number_unsigned_t&>());
    case T::number_float: return Cell::floating(value.get_ref<const JsonValue::number_float_t&>());
    case T::string: return records.string(value.get_ref<const std::string&>());
    case T::array: {
      const auto& items = value.get_ref<const JsonValue::array_t&>();
      const std::size_t at = records.add_block(items.size());
      // The right side runs first, so the reference is taken only after nested blocks have grown
      // and perhaps moved the storage. For [1, [2, 3]] in empty records, the outer items take
      // cells 0 and 1, the inner ones 2 and 3.
      for (std::size_t i = 0; i < items.size(); ++i) records.block_cell(at + i) = from_json(records, items[i]);
      return Records::array(at, items.size());
    }
    case T::object: {
      const auto& members = value.get_ref<const JsonObject&>();
      const std::size_t at = records.add_block(members.size() * 2);
      std::size_t i = at;
      for (const auto& [key, member] : members) {
        records.block_cell(i++) = records.string(key);
        records.block_cell(i++) = from_json(records, member);
      }
      return Records::object(at, members.size());
    }
    default: return Cell::null();
  }
}

}  // namespace models
}  // namespace tavrisk::sdk
