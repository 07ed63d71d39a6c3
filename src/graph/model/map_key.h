// MapKey: the key of a property map's entry, in 16 bytes.
//
// A std::string takes 32 bytes, and every node carries its own map with a
// copy of each of its keys, so that half of what a node's four properties
// cost in memory was their key strings. Keys are nearly always short names:
// up to 15 bytes sit inside the key itself (the last byte holds 15 minus the
// length, so that it is also the terminating zero of a 15-byte key); a longer
// key owns one block with its bytes and a terminating zero.
// A key converts to std::string_view and std::string, and compares with
// either, so that it serves where a std::string key was read.
// Thread safety: a plain value; a const key may be read from any thread.
#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tavrisk {

class MapKey {
 public:
  static constexpr std::size_t kInline = 15;

  MapKey() noexcept { set_empty(); }
  MapKey(std::string_view text) { assign_new(text.data(), text.size()); }
  MapKey(const std::string& text) { assign_new(text.data(), text.size()); }
  MapKey(const char* text) { assign_new(text, std::strlen(text)); }
  MapKey(const MapKey& other) {
    if (other.on_heap()) {
      assign_new(other.heap_.ptr, other.heap_size());
    } else {
      std::memcpy(static_cast<void*>(this), &other, sizeof(MapKey));
    }
  }
  MapKey(MapKey&& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof(MapKey));
    other.set_empty();
  }
  MapKey& operator=(const MapKey& other) {
    if (this != &other) {
      MapKey copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  MapKey& operator=(MapKey&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(static_cast<void*>(this), &other, sizeof(MapKey));
      other.set_empty();
    }
    return *this;
  }
  ~MapKey() { release(); }

  std::size_t size() const noexcept {
    return on_heap() ? heap_size() : kInline - static_cast<std::size_t>(bytes_[kInline]);
  }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept { return on_heap() ? heap_.ptr : bytes_; }
  const char* c_str() const noexcept { return data(); }

  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  explicit operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }
  int compare(std::string_view other) const noexcept { return view().compare(other); }

  void swap(MapKey& other) noexcept {
    if (this == &other) return;
    unsigned char tmp[sizeof(MapKey)];
    std::memcpy(tmp, static_cast<void*>(this), sizeof(MapKey));
    std::memcpy(static_cast<void*>(this), &other, sizeof(MapKey));
    std::memcpy(static_cast<void*>(&other), tmp, sizeof(MapKey));
  }

  friend bool operator==(const MapKey& a, const MapKey& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const MapKey& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const MapKey& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
  friend bool operator==(const MapKey& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const MapKey& a, const MapKey& b) noexcept { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const MapKey& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const MapKey& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const MapKey& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const MapKey& k) { return out << k.view(); }
  template <class H>
  friend H AbslHashValue(H h, const MapKey& k) {
    return H::combine(std::move(h), k.view());
  }

 private:
  static constexpr std::uint64_t kHeapBit = std::uint64_t{1} << 63;

  // The last byte's high bit marks the heap form (it is the size's top bit there).
  bool on_heap() const noexcept { return (static_cast<unsigned char>(bytes_[kInline]) & 0x80) != 0; }
  std::size_t heap_size() const noexcept { return static_cast<std::size_t>(heap_.size & ~kHeapBit); }
  void set_empty() noexcept {
    std::memset(bytes_, 0, sizeof bytes_);
    bytes_[kInline] = static_cast<char>(kInline);
  }
  void assign_new(const char* text, std::size_t n) {
    if (n > kInline) [[unlikely]] {
      assign_heap(text, n);
      return;
    }
    std::memset(bytes_, 0, sizeof bytes_);
    // Keys are a few bytes long: two overlapping fixed-size copies instead
    // of a call.
    if (n >= 8) {
      std::memcpy(bytes_, text, 8);
      std::memcpy(bytes_ + n - 8, text + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(bytes_, text, 4);
      std::memcpy(bytes_ + n - 4, text + n - 4, 4);
    } else if (n != 0) {
      bytes_[0] = text[0];
      bytes_[n / 2] = text[n / 2];
      bytes_[n - 1] = text[n - 1];
    }
    bytes_[kInline] = static_cast<char>(kInline - n);
  }
  [[gnu::noinline]] void assign_heap(const char* text, std::size_t n) {
    char* block = new char[n + 1];
    std::memcpy(block, text, n);
    block[n] = '\0';
    heap_.ptr = block;
    heap_.size = static_cast<std::uint64_t>(n) | kHeapBit;
  }
  void release() noexcept {
    if (on_heap()) delete[] heap_.ptr;
  }

  struct Heap {
    char* ptr;
    std::uint64_t size;
  };
  union {
    char bytes_[16];
    Heap heap_;
  };
};

static_assert(sizeof(MapKey) == 16);
// The heap form's size shares its top byte with the inline form's last byte.
static_assert(std::endian::native == std::endian::little);

}  // namespace tavrisk
