// PropertyValue: the one value type of the data model.
//
// Ownership: a value owns everything inside it and behaves as a deep copy.
// Scalars (Integer, Float, Boolean, DateTime, Null) and short strings live
// inline in the 16-byte object, so comparing or hashing them never touches
// the heap. Vectors and durations own one heap block each, copied with the
// value. A long string's bytes sit in one immutable block that every copy
// shares, counted by an atomic reference count and freed with the last
// copy: a string is never changed in place, so sharing is invisible, and a
// large text travels from the client to the store and back without being
// copied at every step. A list's items and a map's entries are shared the
// same way and copied only when a holder asks to change them (the mutable
// as_array and as_map), so a list of 10,000 pairs or rows bound as a
// parameter, planned and unwound is not copied at each of those steps.
// Thread safety: plain value, no lock; a const value may be read (and
// copied) from any thread.
#pragma once

#include "graph/model/entry_map.h"
#include "graph/model/hash.h"
#include "graph/model/small_blocks.h"

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrisk::graph {

// Kind numbers are the declaration order; they are what the hash is fed first.
enum class PropertyKind : std::uint8_t {
  String = 0,
  Integer = 1,
  Float = 2,
  Boolean = 3,
  DateTime = 4,
  Array = 5,
  Map = 6,
  Vector = 7,
  Duration = 8,
  Null = 9,
};

// Kept exactly as stored: never normalised (1 month and 30 days stay different).
struct Duration {
  std::int64_t months = 0;
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

class PropertyValue {
 public:
  using Kind = PropertyKind;
  // Small lists' items come from the per-thread block cache.
  using Array = std::vector<PropertyValue, small_blocks::Allocator<PropertyValue>>;
  using Map = EntryMap<PropertyValue>;
  using Vector = std::vector<float>;

  PropertyValue() noexcept { set_scalar(Kind::Null); }
  // Scalars and short strings, most values, are freed and copied here
  // without a call: values are made and dropped per row and per property.
  ~PropertyValue() {
    if (on_heap()) destroy();
  }
  PropertyValue(const PropertyValue& other) {
    if (other.on_heap()) {
      copy_from(other);
    } else {
      std::memcpy(static_cast<void*>(this), &other, sizeof(PropertyValue));
    }
  }
  PropertyValue(PropertyValue&& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof(PropertyValue));
    other.set_scalar(Kind::Null);
  }
  PropertyValue& operator=(const PropertyValue& other) {
    if (this != &other) {
      PropertyValue tmp(other);
      *this = std::move(tmp);
    }
    return *this;
  }
  PropertyValue& operator=(PropertyValue&& other) noexcept {
    if (this != &other) {
      if (on_heap()) destroy();
      std::memcpy(static_cast<void*>(this), &other, sizeof(PropertyValue));
      other.set_scalar(Kind::Null);
    }
    return *this;
  }

  static PropertyValue string(std::string_view s);
  static PropertyValue integer(std::int64_t v) {
    PropertyValue p;
    p.set_scalar(Kind::Integer);
    p.u_.i = v;
    return p;
  }
  static PropertyValue floating(double v) {
    PropertyValue p;
    p.set_scalar(Kind::Float);
    p.u_.f = v;
    return p;
  }
  static PropertyValue boolean(bool v) {
    PropertyValue p;
    p.set_scalar(Kind::Boolean);
    p.u_.b = v;
    return p;
  }
  static PropertyValue datetime(std::int64_t millis) {
    PropertyValue p;
    p.set_scalar(Kind::DateTime);
    p.u_.i = millis;
    return p;
  }
  static PropertyValue array(Array items);
  static PropertyValue map(Map entries);
  static PropertyValue vector(Vector elements);
  static PropertyValue duration(Duration d);
  static PropertyValue null() { return PropertyValue(); }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is(Kind k) const noexcept { return kind_ == k; }

  // Accessors require the matching kind.
  std::string_view as_string() const noexcept {
    if (small_len_ != kHeapString) return {inline_chars(), small_len_};
    return {u_.s->bytes, u_.s->size};
  }
  std::int64_t as_integer() const noexcept { return u_.i; }
  std::int64_t as_datetime() const noexcept { return u_.i; }
  double as_float() const noexcept { return u_.f; }
  bool as_bool() const noexcept { return u_.b; }
  const Array& as_array() const noexcept { return u_.a->items; }
  // The items to change: copied first when other values share them.
  Array& as_array();
  // Item i of a list, taken out: moved when this value alone holds the
  // items (the item is left null), copied when they are shared.
  PropertyValue take_item(std::size_t i);
  const Map& as_map() const noexcept { return u_.m->entries; }
  // The entries to change: copied first when other values share them.
  Map& as_map();
  const Vector& as_vector() const noexcept { return *u_.v; }
  const Duration& as_duration() const noexcept { return *u_.d; }
  // The bytes of the heap block this value holds alone (a long string's
  // text, a list's or a map's block with its slots, a vector, a duration),
  // without what the items hold in turn; 0 for a value held inline and for
  // a block other values share, whose memory another holder accounts for.
  std::size_t sole_heap_bytes() const noexcept { return on_heap() ? sole_block_bytes() : 0; }

  // Equality: same kind only, no numeric coercion; IEEE for floats (NaN != NaN).
  friend bool operator==(const PropertyValue& a, const PropertyValue& b);

  // The total order of index keys. Every NaN is one key, above every number.
  static std::weak_ordering cmp(const PropertyValue& a, const PropertyValue& b);

  // Debug text, e.g. Integer(42), String("a"), Duration { months: 1, ... }.
  std::string debug() const;
  void append_debug(std::string& out) const;

  nlohmann::json to_json() const;

  // Array: copies of the items; Vector: one Float per element; else nothing.
  std::optional<Array> as_list_items() const;
  // Vector: copy; Array of numbers: narrowed to 32-bit floats; else nothing.
  std::optional<Vector> to_vector() const;

  // Feeds the canonical hash byte sequence to `write(const void*, size_t)`.
  // -0.0 and NaN payloads are canonicalised so equal values hash alike.
  template <class Write>
  void feed_hash(Write&& write) const;

  template <typename H>
  friend H AbslHashValue(H h, const PropertyValue& v) {
    v.feed_hash([&h](const void* p, std::size_t n) {
      h = H::combine_contiguous(std::move(h), static_cast<const unsigned char*>(p), n);
    });
    return h;
  }

  std::size_t hash() const;

 private:
  static constexpr std::uint8_t kHeapString = 0xFF;
  static constexpr std::size_t kInlineCapacity = 14;

  // The shared bytes of a long string: a header and the text behind it in
  // one allocation.
  struct SharedText {
    std::atomic<std::size_t> refs;
    std::size_t size;
    char bytes[1];
  };
  static SharedText* make_text(std::string_view s);
  static void release(SharedText* text) noexcept;

  // A list's items, shared by every copy as a long string's bytes are.
  struct SharedArray {
    std::atomic<std::size_t> refs;
    Array items;
    static void* operator new(std::size_t bytes) { return small_blocks::allocate(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { small_blocks::deallocate(block, bytes); }
  };

  // A map's entries, shared by every copy as a list's items are. Taken from
  // the global allocator, not the lists' small-block cache: a load of
  // 100,000 row maps would leave megabytes of their headers kept there for a
  // size that the statements after it do not ask for, and the relationship
  // load that follows ran 5-8 % slower for it.
  struct SharedMap {
    std::atomic<std::size_t> refs;
    Map entries;
  };
  // A list's or a map's holder lets go of its block; the last one frees it.
  template <class Shared>
  static void release(Shared* block) noexcept;
  // The block a holder may change: its own when no other holds it, else a
  // copy of the contents (the member `contents`) that it holds alone.
  template <class Shared, class Contents>
  static Shared* unshared(Shared* block, Contents Shared::*contents);

  void set_scalar(Kind k) noexcept {
    kind_ = k;
    small_len_ = 0;
    u_.i = 0;
  }
  // Inline string bytes span the pad and the payload (bytes 2..15 of the object).
  char* inline_chars() noexcept { return reinterpret_cast<char*>(this) + 2; }
  const char* inline_chars() const noexcept { return reinterpret_cast<const char*>(this) + 2; }
  // Whether the value holds a block of its own or a shared one: a long
  // string's bytes, a list's items, a map's entries, a vector, a duration.
  bool on_heap() const noexcept {
    return kind_ == Kind::String ? small_len_ == kHeapString : (kind_ >= Kind::Array && kind_ <= Kind::Duration);
  }
  void destroy() noexcept;
  void copy_from(const PropertyValue& other);
  std::size_t sole_block_bytes() const noexcept;

  Kind kind_;
  std::uint8_t small_len_;
  char pad_[6];
  union Payload {
    std::int64_t i;
    double f;
    bool b;
    SharedText* s;
    SharedArray* a;
    SharedMap* m;
    Vector* v;
    Duration* d;
  } u_;
};

static_assert(sizeof(PropertyValue) == 16);

// The ORDER BY order: Map < lists < String < Boolean < numbers/temporal < Null.
std::weak_ordering cypher_order(const PropertyValue& a, const PropertyValue& b);

// Whether two values are one key of a de-duplication (DISTINCT, grouping):
// equality, except that every NaN is the same key as every other NaN, at any
// depth. Agrees with the hash, which feeds every NaN alike.
bool same_key(const PropertyValue& a, const PropertyValue& b);

// Text helpers shared by every debug form of the data model.
void append_quoted(std::string& out, std::string_view text);
void append_float(std::string& out, double v);
void append_float32(std::string& out, float v);

namespace detail {
inline std::uint64_t canonical_bits(double v) noexcept {
  if (v == 0.0) v = 0.0;
  if (v != v) return 0x7ff8000000000000ULL;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}
// The bit pattern, with every NaN read as the one quiet NaN (zeros keep
// their sign).
inline std::uint32_t canonical_nan(float v) noexcept {
  if (v != v) return 0x7fc00000U;
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}
inline std::uint32_t canonical_bits(float v) noexcept {
  if (v == 0.0f) v = 0.0f;
  return canonical_nan(v);
}
}  // namespace detail

template <class Write>
void PropertyValue::feed_hash(Write&& write) const {
  const std::uint32_t kind_number = static_cast<std::uint32_t>(kind_);
  write(&kind_number, sizeof kind_number);
  switch (kind_) {
    case Kind::String: {
      std::string_view s = as_string();
      write(s.data(), s.size());
      const unsigned char end = 0xFF;
      write(&end, 1);
      break;
    }
    case Kind::Integer:
    case Kind::DateTime:
      write(&u_.i, sizeof u_.i);
      break;
    case Kind::Float: {
      std::uint64_t bits = detail::canonical_bits(u_.f);
      write(&bits, sizeof bits);
      break;
    }
    case Kind::Boolean: {
      const unsigned char b = u_.b ? 1 : 0;
      write(&b, 1);
      break;
    }
    case Kind::Array: {
      const std::uint64_t n = u_.a->items.size();
      write(&n, sizeof n);
      for (const auto& item : u_.a->items) item.feed_hash(write);
      break;
    }
    case Kind::Map: {
      std::vector<const Map::value_type*> entries;
      entries.reserve(u_.m->entries.size());
      for (const auto& e : u_.m->entries) entries.push_back(&e);
      std::sort(entries.begin(), entries.end(),
                [](const auto* x, const auto* y) { return x->first < y->first; });
      const unsigned char end = 0xFF;
      for (const auto* e : entries) {
        write(e->first.data(), e->first.size());
        write(&end, 1);
        e->second.feed_hash(write);
      }
      break;
    }
    case Kind::Vector:
      for (float f : *u_.v) {
        std::uint32_t bits = detail::canonical_bits(f);
        write(&bits, sizeof bits);
      }
      break;
    case Kind::Duration:
      write(&u_.d->months, sizeof u_.d->months);
      write(&u_.d->days, sizeof u_.d->days);
      write(&u_.d->seconds, sizeof u_.d->seconds);
      write(&u_.d->nanos, sizeof u_.d->nanos);
      break;
    case Kind::Null:
      break;
  }
}

}  // namespace tavrisk::graph

template <>
struct std::hash<tavrisk::graph::PropertyValue> {
  std::size_t operator()(const tavrisk::graph::PropertyValue& v) const { return v.hash(); }
};
