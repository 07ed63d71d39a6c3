// The client layer's result records: QueryResult with its SdkNode and SdkEdge
// entries, ServerStatus with its StorageStats, and the values they hold.
//
// A result's rows are JSON-shaped values kept flat (Records): one 16-byte
// Cell per value, texts in one arena, the items of arrays and the members of
// objects in blocks of cells beside the rows. Millions of rows cost a few
// large allocations, not one per row or per text, and are read straight into
// Python objects.
//
// Ownership: plain values, moved from the producer (a client) to the caller;
// no lock.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrisk::sdk {

namespace detail {

// Asks for huge pages over [start, start + bytes); a hint only, nothing when
// the system has no such pages.
void advise_huge_pages(void* start, std::size_t bytes) noexcept;

// Allocates arrays of a few megabytes and more on transparent huge pages
// where the system grants them on request: a result of millions of rows
// otherwise takes a page fault every 4 KiB as it is first written, which
// costs more than writing the rows. Smaller arrays come from the heap as
// usual. Stateless; any two compare equal.
template <class T>
struct LargeArrayAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  LargeArrayAllocator() noexcept = default;
  template <class U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) / 2) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < 2 * kHugePage) return std::allocator<T>().allocate(n);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    advise_huge_pages(p, rounded);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < 2 * kHugePage) {
      std::allocator<T>().deallocate(p, n);
    } else {
      std::free(p);
    }
  }
  template <class U>
  friend bool operator==(const LargeArrayAllocator&, const LargeArrayAllocator<U>&) noexcept {
    return true;
  }
};

// A growable array of cells on LargeArrayAllocator that adds cells inline,
// a block at a time: a large result adds hundreds of thousands of small
// blocks, which would otherwise cost a call each. Copies are deep.
template <class T>
class GrowArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowArray() = default;
  GrowArray(const GrowArray& other) {
    if (other.size_ == 0) return;
    data_ = LargeArrayAllocator<T>().allocate(other.size_);
    capacity_ = size_ = other.size_;
    std::memcpy(static_cast<void*>(data_), other.data_, size_ * sizeof(T));
  }
  GrowArray(GrowArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowArray& operator=(GrowArray other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~GrowArray() {
    if (data_ != nullptr) LargeArrayAllocator<T>().deallocate(data_, capacity_);
  }

  std::size_t size() const noexcept { return size_; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }

  // n more default values; the index of the first.
  std::size_t grow(std::size_t n) {
    T* p = room(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = T{};
    size_ += n;
    return size_ - n;
  }
  // Room for n more values past the end, to be written and then taken in
  // with commit.
  T* room(std::size_t n) {
    if (capacity_ - size_ < n) reallocate(std::max({size_ + n, 2 * capacity_, std::size_t{16}}));
    return data_ + size_;
  }
  void commit(std::size_t n) noexcept { size_ += n; }
  // Capacity for at least n values in all.
  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }

 private:
  void reallocate(std::size_t capacity) {
    T* fresh = LargeArrayAllocator<T>().allocate(capacity);
    if (size_ != 0) std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(T));
    if (data_ != nullptr) LargeArrayAllocator<T>().deallocate(data_, capacity_);
    data_ = fresh;
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace detail

// A JSON value. Integers stay signed (negative) or unsigned (from 0 up),
// other numbers are 64-bit floats; an object keeps its members in ascending
// byte order of their keys (std::map over std::string), whatever order they
// were inserted in.
using JsonValue = nlohmann::json;
using JsonObject = JsonValue::object_t;

namespace models {

// The kinds of a result value: JSON's. Int holds every integer that fits a
// signed 64-bit integer, UInt only the larger ones (which come back to Python
// as floats). A Float read from JSON is finite; one the embedded client
// builds may be infinite or NaN, which Python gets as such and JSON writes
// as null.
enum class CellKind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

// One value. `bits` holds the number (a double's bits for Float), or for a
// String the text's offset in the arena, for an Array or Object the index of
// its first item in the blocks; size() gives the text's bytes (kLongText:
// the length sits in the 8 bytes before the text), the items, or the members
// (an object's block holds key, value, key, value...; keys are Strings in
// ascending byte order, each once).
//
// Two 64-bit words, the size and kind packed in the second: a cell is made
// and copied in registers, where fields of 4 and 1 bytes are written to
// memory one by one and read back whole, which stalls the processor on
// every cell.
struct Cell {
  std::uint64_t bits = 0;
  std::uint64_t tag = 0;  // size in the low 32 bits, kind in the next 8

  constexpr Cell() noexcept = default;
  constexpr Cell(std::uint64_t b, std::uint32_t size, CellKind kind) noexcept
      : bits(b), tag(std::uint64_t{size} | (std::uint64_t{static_cast<std::uint8_t>(kind)} << 32)) {}

  constexpr std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(tag); }
  constexpr CellKind kind() const noexcept { return static_cast<CellKind>(static_cast<std::uint8_t>(tag >> 32)); }

  static constexpr std::uint32_t kLongText = std::numeric_limits<std::uint32_t>::max();

  static Cell null() noexcept { return {}; }
  static Cell boolean(bool b) noexcept { return {b ? 1u : 0u, 0, CellKind::Bool}; }
  static Cell integer(std::int64_t i) noexcept { return {static_cast<std::uint64_t>(i), 0, CellKind::Int}; }
  // A number from 0 up: Int while it fits, else UInt.
  static Cell unsigned_integer(std::uint64_t u) noexcept {
    return {u, 0, u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? CellKind::UInt
                                                                                           : CellKind::Int};
  }
  // A float as JSON has it: one that is not finite has no JSON form, null.
  static Cell floating(double f) noexcept {
    if (!(f - f == 0)) return {};
    return real(f);
  }
  // Any float, infinities and NaN included: the embedded road hands results
  // to Python without passing through JSON text.
  static Cell real(double f) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return {bits, 0, CellKind::Float};
  }

  bool as_bool() const noexcept { return bits != 0; }
  std::int64_t as_int() const noexcept { return static_cast<std::int64_t>(bits); }
  std::uint64_t as_uint() const noexcept { return bits; }
  double as_float() const noexcept {
    double f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};
static_assert(sizeof(Cell) == 16);

// The rows of a result, one cell per column, and the texts and blocks their
// values refer to. Rows are as wide as the result's columns when a client
// builds them; a server's answer may hold rows of other widths, which are
// kept as they came.
class Records {
 public:
  std::size_t size() const noexcept { return rows_; }
  bool empty() const noexcept { return rows_ == 0; }

  // Row r's cells.
  std::span<const Cell> row(std::size_t r) const noexcept {
    if (ends_.empty()) return {cells_.data() + r * width_, width_};
    const std::size_t begin = r == 0 ? 0 : ends_[r - 1];
    return {cells_.data() + begin, ends_[r] - begin};
  }
  std::string_view text(const Cell& cell) const noexcept {
    if (cell.size() != Cell::kLongText) return {text_.data() + cell.bits, cell.size()};
    std::uint64_t length;
    std::memcpy(&length, text_.data() + cell.bits - sizeof length, sizeof length);
    return {text_.data() + cell.bits, length};
  }
  // An array's items, or an object's keys and values in turn.
  std::span<const Cell> block(const Cell& cell) const noexcept {
    const std::size_t n = cell.kind() == CellKind::Object ? std::size_t{cell.size()} * 2 : cell.size();
    return {blocks_.data() + cell.bits, n};
  }

  // ---- Building ----

  // Rows of `width` cells from here on (the width of the rows before must
  // agree, or none were added yet).
  void set_width(std::size_t width) noexcept { width_ = width; }
  // `n` more rows of nulls; the index of the first one's first cell.
  std::size_t add_rows(std::size_t n) {
    const std::size_t at = cells_.size();
    cells_.resize(at + n * width_);
    if (!ends_.empty()) {
      for (std::size_t i = 1; i <= n; ++i) ends_.push_back(at + i * width_);
    }
    rows_ += n;
    return at;
  }
  Cell& cell_at(std::size_t index) noexcept { return cells_[index]; }
  // Ends a row of whatever cells were pushed since the last row (rows of
  // mixed widths).
  void push_cell(Cell cell) { cells_.push_back(cell); }
  void end_row();

  // A text in the arena.
  Cell string(std::string_view s);
  // The decimal text of a number in the arena.
  Cell decimal(std::uint64_t n) {
    constexpr std::size_t kDigits = 20;
    char* at = text_.room(kDigits);
    const std::size_t length = static_cast<std::size_t>(std::to_chars(at, at + kDigits, n).ptr - at);
    text_.commit(length);
    return {text_.size() - length, static_cast<std::uint32_t>(length), CellKind::String};
  }
  // A block of n null cells for an array's items (n) or an object's members
  // (2n); filled through block_cell(index + i), since building the items may
  // add further blocks behind it.
  std::size_t add_block(std::size_t n) { return blocks_.grow(n); }
  Cell& block_cell(std::size_t index) noexcept { return blocks_[index]; }
  static Cell array(std::size_t at, std::size_t n) noexcept {
    return {at, static_cast<std::uint32_t>(n), CellKind::Array};
  }
  static Cell object(std::size_t at, std::size_t members) noexcept {
    return {at, static_cast<std::uint32_t>(members), CellKind::Object};
  }
  // Room for this many more rows.
  void reserve_rows(std::size_t n) { cells_.reserve(cells_.size() + n * width_); }
  // Room for this many cells of blocks and bytes of texts in all.
  void reserve_blocks(std::size_t cells) { blocks_.reserve(cells); }
  void reserve_text(std::size_t bytes) { text_.reserve(bytes); }
  std::size_t block_cells() const noexcept { return blocks_.size(); }
  std::size_t text_bytes() const noexcept { return text_.size(); }

 private:
  std::size_t rows_ = 0;
  std::size_t width_ = 0;
  std::vector<Cell, detail::LargeArrayAllocator<Cell>> cells_;  // row-major
  std::vector<std::size_t> ends_;  // each row's end in cells_, kept only once rows differ in width
  detail::GrowArray<Cell> blocks_;
  detail::GrowArray<char> text_;
};

// The JSON value of a cell (tests, and anything that writes results as JSON);
// a float that is not finite is kept as the float, which JSON text writes as
// null.
JsonValue to_json(const Records& records, const Cell& cell);
// A cell of a JSON value: objects' members in key order.
Cell from_json(Records& records, const JsonValue& value);

// A node of the result: the object {"id": the identifier in decimal,
// "labels": [texts], "properties": {...}} among the result's cells.
struct SdkNode {
  Cell object;
};

// An edge of the result: the object {"id", "properties", "source", "target",
// "type"} (identifiers in decimal, the type's name) among the result's cells.
struct SdkEdge {
  Cell object;
};

struct QueryResult {
  // The nodes and edges that the result's columns hold directly, each once;
  // their objects are cells of `records`.
  std::vector<SdkNode> nodes;
  std::vector<SdkEdge> edges;
  std::vector<std::string> columns;
  // One row per record, one value per column in column order.
  Records records;
};

struct StorageStats {
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
};

struct ServerStatus {
  std::string status;
  std::string version;
  StorageStats storage;
};

}  // namespace models
}  // namespace tavrisk::sdk
