/*
 * Implements PropertyValue: making, copying, comparing, printing and converting it. kind_ tells
 * which member of u_ is in use; long strings, arrays and maps sit in counted blocks that copies
 * share, while a vector or duration belongs to one value. Writing to an array or map goes through
 * unshared, which gives the value a block of its own first. Two orders exist: PropertyValue::cmp
 * for index keys, and cypher_order, which settles what differs for ORDER BY and leaves the rest to
 * cmp. same_key is an equality that, unlike operator==, takes one NaN for another.
 */
#include "graph/model/property.h"

#include <absl/hash/hash.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstddef>
#include <new>
#include <cmath>

namespace tavrisk::graph {

namespace {

using Kind = PropertyKind;

// Rank of the index-key order.
int key_rank(Kind k) {
  // Integer and Float share a rank so that cmp goes on to compare them as numbers. Between
  // different ranks the contents are not looked at: Boolean true sorts before Integer 0.
  switch (k) {
    case Kind::Boolean: return 0;
    case Kind::Integer:
    case Kind::Float: return 1;
    case Kind::String: return 2;
    case Kind::DateTime: return 3;
    case Kind::Array: return 4;
    case Kind::Map: return 5;
    case Kind::Vector: return 6;
    case Kind::Duration: return 7;
    case Kind::Null: return 8;
  }
  return 8;
}

std::weak_ordering to_weak(std::strong_ordering o) {
  if (o < 0) return std::weak_ordering::less;
  if (o > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// IEEE total order on bit patterns, every NaN read as the one positive
// quiet NaN: arithmetic hands out NaNs of either sign (0.0 / 0.0 sets the
// sign bit on x86), and where a NaN sorts must not depend on how it was made.
std::weak_ordering float_total(double a, double b) {
  std::int64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  // Only a NaN differs from itself, so this test needs no library call.
  if (a != a) x = 0x7ff8000000000000LL;
  if (b != b) y = 0x7ff8000000000000LL;
  // Read as integers, negative doubles run backwards, since a larger magnitude gives a larger
  // pattern. Flipping every bit but the sign turns them round: -2.0 becomes 0xBFFFFFFFFFFFFFFF and
  // -1.0 becomes 0xC00FFFFFFFFFFFFF, so -2.0 sorts first. -0.0 becomes -1 and lands just below
  // 0.0.
  if (x < 0) x ^= 0x7fffffffffffffffLL;
  if (y < 0) y ^= 0x7fffffffffffffffLL;
  return to_weak(x <=> y);
}

// Integer against Float: the Integer goes first on a numeric tie, and below
// every NaN whatever its sign.
std::weak_ordering int_vs_float(std::int64_t i, double f) {
  if (std::isnan(f)) return std::weak_ordering::less;
  const double converted = static_cast<double>(i);
  // The result is never equivalent, which keeps Integer 3 and Float 3.0 apart as index keys: 3
  // against 3.0 gives less, 4 against 3.5 gives greater.
  return converted > f ? std::weak_ordering::greater : std::weak_ordering::less;
}

// Lets a Float on the left reuse int_vs_float with the sides swapped: Float 3.0 against Integer 3
// asks for 3 against 3.0, gets less and returns greater.
std::weak_ordering invert(std::weak_ordering o) {
  if (o < 0) return std::weak_ordering::greater;
  if (o > 0) return std::weak_ordering::less;
  return o;
}

// The pointers refer to the keys inside the map, so they hold only while the map is neither
// changed nor destroyed.
std::vector<const MapKey*> sorted_keys(const PropertyValue::Map& m) {
  std::vector<const MapKey*> keys;
  keys.reserve(m.size());
  for (const auto& e : m) keys.push_back(&e.first);
  std::sort(keys.begin(), keys.end(), [](const MapKey* a, const MapKey* b) { return *a < *b; });
  return keys;
}

using CompareFn = std::weak_ordering (*)(const PropertyValue&, const PropertyValue&);

// The first differing item decides; if one array is the start of the other, the shorter goes
// first. So [1, 2] comes before [1, 2, 0], and [1, 3] after it. item_cmp is passed in so that
// nested arrays keep to the order their caller is using.
std::weak_ordering compare_arrays(const PropertyValue::Array& a, const PropertyValue::Array& b, CompareFn item_cmp) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto o = item_cmp(a[i], b[i]);
    if (o != 0) return o;
  }
  return to_weak(a.size() <=> b.size());
}

// The sorted key lists are compared before any value, so {a: 9} comes before {b: 1}, and also
// before {a: 1, b: 0}, whose keys merely continue its own. Sorting makes the result independent of
// the maps' iteration order.
std::weak_ordering compare_maps(const PropertyValue::Map& a, const PropertyValue::Map& b) {
  auto ka = sorted_keys(a);
  auto kb = sorted_keys(b);
  const std::size_t n = std::min(ka.size(), kb.size());
  for (std::size_t i = 0; i < n; ++i) {
    int c = ka[i]->compare(*kb[i]);
    if (c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (ka.size() != kb.size()) return to_weak(ka.size() <=> kb.size());
  // Both maps now have the same keys, so neither find can miss and the results are used unchecked.
  // The smallest key with differing values decides.
  for (const MapKey* k : ka) {
    auto o = PropertyValue::cmp(a.find(*k)->second, b.find(*k)->second);
    if (o != 0) return o;
  }
  return std::weak_ordering::equivalent;
}

// Elements are compared as the unsigned 32-bit values canonical_nan returns, not as floats: a
// float comparison with a NaN is false both ways and would break the order a sort depends on.
std::weak_ordering compare_vectors(const PropertyValue::Vector& a, const PropertyValue::Vector& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Every NaN element is one: the canonical pattern the hash feeds.
    const std::uint32_t x = detail::canonical_nan(a[i]), y = detail::canonical_nan(b[i]);
    if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return to_weak(a.size() <=> b.size());
}

// Fields are compared from the largest unit down, with no conversion between units: 1 month sorts
// after 0 months and 40 days.
std::weak_ordering compare_durations(const Duration& a, const Duration& b) {
  if (a.months != b.months) return to_weak(a.months <=> b.months);
  if (a.days != b.days) return to_weak(a.days <=> b.days);
  if (a.seconds != b.seconds) return to_weak(a.seconds <=> b.seconds);
  return to_weak(a.nanos <=> b.nanos);
}

// Rank of the ORDER BY order.
int cypher_rank(Kind k) {
  // Kinds that share a rank here are told apart later: arrays and vectors in cypher_order itself,
  // numbers and temporal values by cypher_subrank.
  switch (k) {
    case Kind::Map: return 0;
    case Kind::Array:
    case Kind::Vector: return 1;
    case Kind::String: return 2;
    case Kind::Boolean: return 3;
    case Kind::Integer:
    case Kind::Float:
    case Kind::DateTime:
    case Kind::Duration: return 4;
    case Kind::Null: return 5;
  }
  return 5;
}

// Inside the numeric/temporal rank: plain numbers, then NaNs, then DateTime, then Duration.
int cypher_subrank(const PropertyValue& v) {
  // Called only for the kinds that cypher_rank puts at 4, so the default case stands for Duration.
  switch (v.kind()) {
    case Kind::Integer: return 0;
    case Kind::Float: return std::isnan(v.as_float()) ? 1 : 0;
    case Kind::DateTime: return 2;
    default: return 3;
  }
}

void append_int(std::string& out, std::int64_t v) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room and its error code is not looked at.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shared float text: plain decimal for zero and magnitudes in [lo, hi), else
// scientific, both with the fewest digits that read back as the same value.
template <class F>
void append_float_text(std::string& out, F v, F lo, F hi) {
  // NaN and the infinities leave early because the scientific branch below cuts its text at an
  // 'e', which theirs does not contain.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  const F mag = std::fabs(v);
  // Zero is tested by itself, being smaller than lo. Negative zero passes too and keeps its sign,
  // giving "-0.0".
  if (v == 0 || (mag >= lo && mag < hi)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string_view s(buf, r.ptr - buf);
    out += s;
    // Whole numbers get a fraction so that they still read as floats: 3 is written as "3.0".
    if (s.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // to_chars writes the exponent with a sign and at least two digits. The rest drops a plus and
  // leading zeros: "1e+16" becomes "1e16" and "1e-05" becomes "1e-5".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  const auto e = s.find('e');
  out += s.substr(0, e);
  out += 'e';
  std::string_view exp = s.substr(e + 1);
  if (!exp.empty() && exp[0] == '-') {
    out += '-';
    exp.remove_prefix(1);
  } else if (!exp.empty() && exp[0] == '+') {
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  out += exp;
}

// Decodes one UTF-8 code point; invalid bytes come back as themselves (len 1, valid=false).
struct Decoded {
  char32_t cp;
  std::size_t len;
  bool valid;
};

Decoded decode_utf8(std::string_view s, std::size_t i) {
  // `i` must be inside the text, since this byte is read unchecked. The bytes after it go through
  // cont, which returns the six payload bits, or -1 at the end of the text or for a byte that is
  // no continuation.
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) return {b0, 1, true};
  // Lead bytes C0 and C1 could only spell ASCII in two bytes, an overlong form UTF-8 forbids. For
  // C3 A9 the parts are 3 << 6 and 0x29, giving U+00E9.
  if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2) {
    int c1 = cont(1);
    if (c1 >= 0) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2, true};
  } else if ((b0 & 0xF0) == 0xE0) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      char32_t cp = ((b0 & 0x0F) << 12) | (c1 << 6) | c2;
      // Turns down values that fit in two bytes and the surrogate range, neither of which is valid
      // in three-byte UTF-8.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3, true};
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      char32_t cp = ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
      if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4, true};
    }
  }
  // Just the one byte is used up, so the caller resumes at the next: in E2 28 the E2 is invalid,
  // and the 28 is then read as an ordinary "(".
  return {b0, 1, false};
}

// Code points printed escaped: control characters, non-printables and the
// common combining-mark blocks.
bool needs_unicode_escape(char32_t cp) {
  // Tab, newline, carriage return and zero have shorter escapes in append_quoted and do not get
  // this far.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;
  if (cp == 0xAD) return true;                                   // soft hyphen
  if (cp >= 0x0300 && cp <= 0x036F) return true;                 // combining diacritical marks
  if (cp >= 0x1AB0 && cp <= 0x1AFF) return true;
  if (cp >= 0x1DC0 && cp <= 0x1DFF) return true;
  if (cp >= 0x20D0 && cp <= 0x20FF) return true;
  if (cp >= 0xFE20 && cp <= 0xFE2F) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;                 // zero-width and direction marks
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x206F) return true;
  if (cp == 0xFEFF) return true;
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;                 // private use
  if (cp >= 0xFFF0 && cp <= 0xFFFF) return true;
  if (cp >= 0xE0000) return true;
  return false;
}

// Eight digits are the most a 32-bit value needs. They come out in lower case without leading
// zeros: 0x0301 gives "301".
void append_hex(std::string& out, std::uint32_t v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}

}  // namespace

PropertyValue::SharedText* PropertyValue::make_text(std::string_view s) {
  // Counter, length and characters share one allocation. No terminating zero is stored, so readers
  // must go by size. The count starts at 1, the reference handed to the caller.
  void* block = ::operator new(offsetof(SharedText, bytes) + s.size());
  auto* text = static_cast<SharedText*>(block);
  new (&text->refs) std::atomic<std::size_t>(1);
  text->size = s.size();
  std::memcpy(text->bytes, s.data(), s.size());
  return text;
}

void PropertyValue::release(SharedText* text) noexcept {
  // The last owner must see every other owner's reads finished.
  if (text->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The block came from a plain ::operator new, so the counter built in place is also destroyed by
  // hand before the memory goes back.
  text->refs.~atomic();
  ::operator delete(static_cast<void*>(text));
}

PropertyValue PropertyValue::string(std::string_view s) {
  PropertyValue p;
  p.kind_ = Kind::String;
  // small_len_ has two uses: the length of a text kept inside the value, or the mark kHeapString
  // when u_.s points to a shared block.
  if (s.size() <= kInlineCapacity) {
    p.small_len_ = static_cast<std::uint8_t>(s.size());
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!s.empty()) std::memcpy(p.inline_chars(), s.data(), s.size());
  } else {
    // The block first: should it fail, p must still read as a null to its
    // destructor.
    SharedText* text = make_text(s);
    p.small_len_ = kHeapString;
    p.u_.s = text;
  }
  return p;
}

// Serves the array and map blocks, which are made with new. A SharedText picks the non-template
// overload above, because its memory must go back through ::operator delete.
template <class Shared>
void PropertyValue::release(Shared* block) noexcept {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  delete block;
}

// Copy on write: returns a block that only the caller holds, either the given one or a fresh copy.
// The caller must store the result, as its reference to the old block may be gone.
template <class Shared, class Contents>
Shared* PropertyValue::unshared(Shared* block, Contents Shared::*contents) {
  // A sole holder sees every other holder's release, so nobody reads the
  // contents it is about to change.
  if (block->refs.load(std::memory_order_acquire) == 1) return block;
  // The copy is made before the old reference is dropped, so a failed allocation leaves the value
  // as it was. Items copied here share their own nested blocks, which separate later when they are
  // written to.
  Shared* own = new Shared{1, block->*contents};
  release(block);
  return own;
}

PropertyValue PropertyValue::array(Array items) {
  PropertyValue p;
  // The block comes before kind_: if the allocation throws, p's destructor must not find an Array
  // with no block behind it. map, vector and duration below keep the same order.
  p.u_.a = new SharedArray{1, std::move(items)};
  p.kind_ = Kind::Array;
  return p;
}

// The value must be an Array; nothing here checks. Write through the reference only until the
// value is next copied: the copy shares the block and would see later writes too.
PropertyValue::Array& PropertyValue::as_array() {
  u_.a = unshared(u_.a, &SharedArray::items);
  return u_.a->items;
}

// Moves the item out when no other value shares the array, and copies it otherwise, so other
// holders do not see their item vanish. The array keeps its length, with a moved-from value at
// `i`. The kind and the index are the caller's to check.
PropertyValue PropertyValue::take_item(std::size_t i) {
  if (u_.a->refs.load(std::memory_order_acquire) != 1) return u_.a->items[i];
  return std::move(u_.a->items[i]);
}

// Estimates the memory that would come back if this value were dropped. A block with other holders
// counts as 0, and blocks owned by nested items are not added. The counter is read relaxed, as no
// contents are touched on the strength of it.
std::size_t PropertyValue::sole_block_bytes() const noexcept {
  auto alone = [](const auto* block) { return block->refs.load(std::memory_order_relaxed) == 1; };
  // What the allocator keeps beside each block it hands out.
  constexpr std::size_t kBlock = 16;
  switch (kind_) {
    case Kind::String:
      return small_len_ == kHeapString && alone(u_.s) ? kBlock + offsetof(SharedText, bytes) + u_.s->size : 0;
    case Kind::Array:
      // Two allocations are counted, the shared block and the item buffer, hence twice kBlock. The
      // vector case does likewise: with a capacity of 100 it gives 32 + sizeof(Vector) + 400.
      return alone(u_.a) ? 2 * kBlock + sizeof(SharedArray) + u_.a->items.capacity() * sizeof(PropertyValue) : 0;
    case Kind::Map:
      return alone(u_.m) ? 2 * kBlock + sizeof(SharedMap) + u_.m->entries.size() * sizeof(Map::value_type) : 0;
    case Kind::Vector:
      return 2 * kBlock + sizeof(Vector) + u_.v->capacity() * sizeof(float);
    case Kind::Duration:
      return kBlock + sizeof(Duration);
    default:
      return 0;
  }
}

// As with as_array, a shared block is replaced by a copy, so iterators taken before this call may
// belong to the old block.
PropertyValue::Map& PropertyValue::as_map() {
  u_.m = unshared(u_.m, &SharedMap::entries);
  return u_.m->entries;
}

PropertyValue PropertyValue::map(Map entries) {
  PropertyValue p;
  p.u_.m = new SharedMap{1, std::move(entries)};
  p.kind_ = Kind::Map;
  return p;
}

PropertyValue PropertyValue::vector(Vector elements) {
  PropertyValue p;
  p.u_.v = new Vector(std::move(elements));
  p.kind_ = Kind::Vector;
  return p;
}

PropertyValue PropertyValue::duration(Duration d) {
  PropertyValue p;
  p.u_.d = new Duration(d);
  p.kind_ = Kind::Duration;
  return p;
}

// Drops one reference to a shared block, or frees a vector or duration outright. The value ends as
// Null, so destroying it again finds nothing to free.
void PropertyValue::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
      if (small_len_ == kHeapString) release(u_.s);
      break;
    case Kind::Array: release(u_.a); break;
    case Kind::Map: release(u_.m); break;
    case Kind::Vector: delete u_.v; break;
    case Kind::Duration: delete u_.d; break;
    default: break;
  }
  set_scalar(Kind::Null);
}

void PropertyValue::copy_from(const PropertyValue& other) {
  // What the value held before is overwritten, not released, so the caller must have destroyed it
  // already. Starting from Null also means that a failed allocation below leaves a value its
  // destructor can handle.
  set_scalar(Kind::Null);
  switch (other.kind_) {
    case Kind::String:
      if (other.small_len_ == kHeapString) {
        // Taking another reference needs no ordering: the copy is made from
        // a value the caller already holds.
        other.u_.s->refs.fetch_add(1, std::memory_order_relaxed);
      }
      break;
    case Kind::Array:
      // As for a string: the caller already holds a reference.
      other.u_.a->refs.fetch_add(1, std::memory_order_relaxed);
      break;
    case Kind::Map:
      // As for a list: the caller already holds a reference.
      other.u_.m->refs.fetch_add(1, std::memory_order_relaxed);
      break;
    // Vectors and durations have no counter, so they are duplicated. The return matters: the byte
    // copy below would put the other value's pointer in place of the new one, and both would
    // delete it.
    case Kind::Vector: u_.v = new Vector(*other.u_.v); kind_ = other.kind_; return;
    case Kind::Duration: u_.d = new Duration(*other.u_.d); kind_ = other.kind_; return;
    default: break;
  }
  // Copies kind, length mark and either the inline characters or the block pointer in one go. For
  // a shared block the reference was counted above.
  std::memcpy(static_cast<void*>(this), &other, sizeof(PropertyValue));
}

// Values of different kinds are unequal even when they match as numbers: Integer 1 is not Float
// 1.0. Floats follow the language's ==, so a NaN differs from itself and 0.0 equals -0.0.
bool operator==(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Integer:
    case Kind::DateTime: return a.u_.i == b.u_.i;
    case Kind::Float: return a.u_.f == b.u_.f;
    case Kind::Boolean: return a.u_.b == b.u_.b;
    case Kind::Array: return a.u_.a->items == b.u_.a->items;
    case Kind::Map: {
      // Copies of one map share its block and are settled here without a walk.
      if (a.u_.m == b.u_.m) return true;
      // With equal sizes and unique keys, finding each entry of a in b is enough; b cannot hold an
      // extra one.
      if (a.u_.m->entries.size() != b.u_.m->entries.size()) return false;
      for (const auto& [k, v] : a.u_.m->entries) {
        auto it = b.u_.m->entries.find(k);
        if (it == b.u_.m->entries.end() || !(v == it->second)) return false;
      }
      return true;
    }
    case Kind::Vector: return *a.u_.v == *b.u_.v;
    case Kind::Duration: return *a.u_.d == *b.u_.d;
    case Kind::Null: return true;
  }
  return false;
}

std::weak_ordering PropertyValue::cmp(const PropertyValue& a, const PropertyValue& b) {
  const int ra = key_rank(a.kind_), rb = key_rank(b.kind_);
  if (ra != rb) return to_weak(ra <=> rb);
  switch (a.kind_) {
    case Kind::Boolean: return to_weak(a.u_.b <=> b.u_.b);
    case Kind::Integer:
      // Equal ranks with different kinds happen only for an Integer and a Float, so a `b` that is
      // no Integer must be a Float, and u_.f is the member to read. The Float case relies on the
      // same.
      if (b.kind_ == Kind::Integer) return to_weak(a.u_.i <=> b.u_.i);
      return int_vs_float(a.u_.i, b.u_.f);
    case Kind::Float:
      if (b.kind_ == Kind::Float) return float_total(a.u_.f, b.u_.f);
      return invert(int_vs_float(b.u_.i, a.u_.f));
    case Kind::String: {
      int c = a.as_string().compare(b.as_string());
      return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
    case Kind::DateTime: return to_weak(a.u_.i <=> b.u_.i);
    case Kind::Array: return compare_arrays(a.u_.a->items, b.u_.a->items, &PropertyValue::cmp);
    case Kind::Map: return compare_maps(a.u_.m->entries, b.u_.m->entries);
    case Kind::Vector: return compare_vectors(*a.u_.v, *b.u_.v);
    case Kind::Duration: return compare_durations(*a.u_.d, *b.u_.d);
    case Kind::Null: return std::weak_ordering::equivalent;
  }
  return std::weak_ordering::equivalent;
}

std::weak_ordering cypher_order(const PropertyValue& a, const PropertyValue& b) {
  const int ra = cypher_rank(a.kind()), rb = cypher_rank(b.kind());
  if (ra != rb) return to_weak(ra <=> rb);
  if (ra == 1) {
    // An Array goes before a Vector whatever they contain.
    if (a.kind() != b.kind()) return a.kind() == Kind::Array ? std::weak_ordering::less : std::weak_ordering::greater;
    // Passing cypher_order down makes nested items follow the ORDER BY rules as well.
    if (a.kind() == Kind::Array) return compare_arrays(a.as_array(), b.as_array(), &cypher_order);
  }
  if (ra == 4) {
    const int sa = cypher_subrank(a), sb = cypher_subrank(b);
    // Subranks keep kinds apart before any value is read: Integer 5 has 0 and a DateTime has 2, so
    // the Integer goes first however large it is.
    if (sa != sb) return to_weak(sa <=> sb);
    if (sa == 1) return std::weak_ordering::equivalent;  // two NaNs
  }
  // By now both values are of one kind, or an Integer and a Float, which key_rank also puts
  // together, so cmp compares contents. Values inside maps are therefore ordered by cmp, not by
  // cypher_order.
  return PropertyValue::cmp(a, b);
}

std::size_t PropertyValue::hash() const { return absl::Hash<PropertyValue>{}(*this); }

// Differs from operator== in that NaN matches NaN at any depth, so that a key containing one can
// be found again. Kinds must still agree: Integer 1 and Float 1.0 are two keys.
bool same_key(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Float: {
      const double x = a.as_float(), y = b.as_float();
      return x == y || (x != x && y != y);
    }
    case Kind::Array: {
      const PropertyValue::Array& x = a.as_array();
      const PropertyValue::Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_key(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::Map: {
      const PropertyValue::Map& x = a.as_map();
      const PropertyValue::Map& y = b.as_map();
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        auto it = y.find(k);
        if (it == y.end() || !same_key(v, it->second)) return false;
      }
      return true;
    }
    case Kind::Vector: {
      const PropertyValue::Vector& x = a.as_vector();
      const PropertyValue::Vector& y = b.as_vector();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i] || (x[i] != x[i] && y[i] != y[i]))) return false;
      }
      return true;
    }
    // The remaining kinds hold no floating-point numbers, so plain equality already gives the
    // right answer.
    default:
      return a == b;
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  // The step is at the bottom of the loop, because a character takes one to four bytes.
  // decode_utf8 returns a length of at least 1, so the loop ends.
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    switch (d.cp) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      default:
        if (!d.valid) {
          // Not UTF-8: show the byte's value rather than emit broken text.
          out += "\\u{";
          append_hex(out, d.cp);
          out += '}';
        } else if (needs_unicode_escape(d.cp)) {
          out += "\\u{";
          append_hex(out, static_cast<std::uint32_t>(d.cp));
          out += '}';
        } else {
          // Printable characters are copied as their original bytes, not encoded again.
          out.append(text.substr(i, d.len));
        }
    }
    i += d.len;
  }
  out += '"';
}

// The bounds set where plain decimals stop: 0.0001 stays "0.0001", while 0.00001 becomes "1e-5"
// and ten to the sixteenth "1e16".
void append_float(std::string& out, double v) { append_float_text<double>(out, v, 1e-4, 1e16); }
// Formats as a float without widening, so 0.1f prints "0.1" and not the longer digits of its
// double.
void append_float32(std::string& out, float v) { append_float_text<float>(out, v, 1e-4f, 1e16f); }

void PropertyValue::append_debug(std::string& out) const {
  switch (kind_) {
    case Kind::String:
      out += "String(";
      append_quoted(out, as_string());
      out += ')';
      return;
    case Kind::Integer:
      out += "Integer(";
      append_int(out, u_.i);
      out += ')';
      return;
    case Kind::Float:
      out += "Float(";
      append_float(out, u_.f);
      out += ')';
      return;
    case Kind::Boolean:
      out += u_.b ? "Boolean(true)" : "Boolean(false)";
      return;
    case Kind::DateTime:
      out += "DateTime(";
      append_int(out, u_.i);
      out += ')';
      return;
    case Kind::Array: {
      out += "Array([";
      bool first = true;
      for (const auto& item : u_.a->items) {
        if (!first) out += ", ";
        first = false;
        item.append_debug(out);
      }
      out += "])";
      return;
    }
    case Kind::Map: {
      out += "Map({";
      bool first = true;
      // Entries appear in the map's iteration order, not sorted as compare_maps does, so equal
      // maps need not give equal text.
      for (const auto& [k, v] : u_.m->entries) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, k);
        out += ": ";
        v.append_debug(out);
      }
      out += "})";
      return;
    }
    case Kind::Vector: {
      out += "Vector([";
      bool first = true;
      for (float f : *u_.v) {
        if (!first) out += ", ";
        first = false;
        append_float32(out, f);
      }
      out += "])";
      return;
    }
    case Kind::Duration:
      out += "Duration { months: ";
      append_int(out, u_.d->months);
      out += ", days: ";
      append_int(out, u_.d->days);
      out += ", seconds: ";
      append_int(out, u_.d->seconds);
      out += ", nanos: ";
      append_int(out, u_.d->nanos);
      out += " }";
      return;
    case Kind::Null:
      out += "Null";
      return;
  }
}

std::string PropertyValue::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

nlohmann::json PropertyValue::to_json() const {
  switch (kind_) {
    case Kind::String: return nlohmann::json(std::string(as_string()));
    case Kind::Integer:
    case Kind::DateTime: return nlohmann::json(u_.i);
    // JSON has no NaN or infinity, so these become null.
    case Kind::Float: return std::isfinite(u_.f) ? nlohmann::json(u_.f) : nlohmann::json(nullptr);
    case Kind::Boolean: return nlohmann::json(u_.b);
    case Kind::Array: {
      // Begun as an array rather than a default value, so that an empty one is written as [] and
      // not null.
      auto arr = nlohmann::json::array();
      for (const auto& item : u_.a->items) arr.push_back(item.to_json());
      return arr;
    }
    case Kind::Map: {
      // nlohmann's object keeps members sorted by key bytes.
      auto obj = nlohmann::json::object();
      for (const auto& [k, v] : u_.m->entries) obj[k] = v.to_json();
      return obj;
    }
    case Kind::Vector: {
      auto arr = nlohmann::json::array();
      for (float f : *u_.v) {
        // Widening to double is exact but shows more digits: 0.1f appears as 0.10000000149011612.
        if (std::isfinite(f)) arr.push_back(static_cast<double>(f));
        else arr.push_back(nullptr);
      }
      return arr;
    }
    case Kind::Duration: {
      auto obj = nlohmann::json::object();
      obj["months"] = u_.d->months;
      obj["days"] = u_.d->days;
      obj["seconds"] = u_.d->seconds;
      obj["nanos"] = u_.d->nanos;
      return obj;
    }
    case Kind::Null: return nlohmann::json(nullptr);
  }
  return nlohmann::json(nullptr);
}

// Returns a list of its own in either case. No value at all means the kind is not a list, which
// the caller can tell from an empty list.
std::optional<PropertyValue::Array> PropertyValue::as_list_items() const {
  if (kind_ == Kind::Array) return u_.a->items;
  if (kind_ == Kind::Vector) {
    Array out;
    out.reserve(u_.v->size());
    for (float f : *u_.v) out.push_back(floating(static_cast<double>(f)));
    return out;
  }
  return std::nullopt;
}

// All or nothing: a single item that is neither Integer nor Float gives no vector, while an empty
// Array gives an empty one. Narrowing to float rounds, so Integer 16777217 becomes 16777216.
std::optional<PropertyValue::Vector> PropertyValue::to_vector() const {
  if (kind_ == Kind::Vector) return *u_.v;
  if (kind_ != Kind::Array) return std::nullopt;
  Vector out;
  out.reserve(u_.a->items.size());
  for (const auto& item : u_.a->items) {
    if (item.kind_ == Kind::Integer) out.push_back(static_cast<float>(item.u_.i));
    else if (item.kind_ == Kind::Float) out.push_back(static_cast<float>(item.u_.f));
    else return std::nullopt;
  }
  return out;
}

}  // namespace tavrisk::graph
