// RelocatingArray: a growable array for element types whose objects may be
// moved by moving their bytes (no pointer into themselves, nothing that
// tracks their address), grown by realloc.
//
// The store's per-node tables (adjacency lists, flags, label-set numbers)
// grow with every bulk load. A vector that doubles copies every element into
// fresh memory and frees the old block, so each page is written twice and
// the fresh ones fault in one by one; a large block that realloc grows is
// remapped by the kernel, its pages kept where they are.
// Thread safety: a plain container.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "base/prefault.h"

namespace tavrisk {

template <class T>
class RelocatingArray {
  static_assert(alignof(T) <= alignof(std::max_align_t));

 public:
  RelocatingArray() noexcept = default;
  ~RelocatingArray() {
    destroy(0, size_);
    std::free(data_);
  }
  RelocatingArray(RelocatingArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        prefaulted_(std::exchange(other.prefaulted_, 0)) {}
  RelocatingArray& operator=(RelocatingArray&& other) noexcept {
    if (this != &other) {
      destroy(0, size_);
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      prefaulted_ = std::exchange(other.prefaulted_, 0);
    }
    return *this;
  }
  RelocatingArray(const RelocatingArray& other) {
    reserve(other.size_);
    try {
      for (; size_ < other.size_; ++size_) ::new (static_cast<void*>(data_ + size_)) T(other.data_[size_]);
    } catch (...) {
      destroy(0, size_);
      std::free(data_);
      throw;
    }
  }
  RelocatingArray& operator=(const RelocatingArray& other) {
    if (this != &other) {
      RelocatingArray copy(other);
      *this = std::move(copy);
    }
    return *this;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }

  void reserve(std::size_t n) {
    if (n > capacity_) relocate(n);
  }
  // New elements are value-initialised (or copies of `fill`).
  void resize(std::size_t n) { resize_with(n, [](T* p) { ::new (static_cast<void*>(p)) T(); }); }
  void resize(std::size_t n, const T& fill) {
    resize_with(n, [&fill](T* p) { ::new (static_cast<void*>(p)) T(fill); });
  }
  void clear() noexcept {
    destroy(0, size_);
    size_ = 0;
  }
  // Every element a copy of `fill`.
  void assign(std::size_t n, const T& fill) {
    clear();
    resize(n, fill);
  }
  // Gives back the room past the elements, for an array that shrank for
  // good. Keeps the room when the smaller block cannot be had.
  void shrink_to_fit() noexcept {
    if (capacity_ == size_) return;
    if (size_ == 0) {
      std::free(data_);
      data_ = nullptr;
      capacity_ = prefaulted_ = 0;
      return;
    }
    if (void* shrunk = std::realloc(static_cast<void*>(data_), size_ * sizeof(T))) {
      data_ = static_cast<T*>(shrunk);
      capacity_ = size_;
      prefaulted_ = std::min(prefaulted_, size_);
    }
  }
  std::size_t capacity() const noexcept { return capacity_; }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) relocate(std::max<std::size_t>(4, capacity_ * 2));
    T* p = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
    ++size_;
    return *p;
  }
  void push_back(const T& v) { emplace_back(v); }
  void pop_back() noexcept {
    --size_;
    if constexpr (!std::is_trivially_destructible_v<T>) data_[size_].~T();
  }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

 private:
  template <class Make>
  void resize_with(std::size_t n, Make&& make) {
    if (n > size_) {
      if (n > capacity_) relocate(std::max(n, capacity_ * 2));
      if (n > prefaulted_) prefault_ahead(n);
      // Elements are made only after the room exists: a failed growth leaves
      // the array as it was.
      for (std::size_t i = size_; i < n; ++i) make(data_ + i);
    } else {
      destroy(n, size_);
    }
    size_ = n;
  }
  void relocate(std::size_t capacity) {
    if (capacity > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    // Moving the bytes is this array's premise (see the top of the file).
    void* grown = std::realloc(static_cast<void*>(data_), capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
    // Past the elements, a block realloc copied is fresh memory.
    prefaulted_ = std::min(prefaulted_, size_);
  }
  // The pages of a large array are asked for a stretch ahead of its end at
  // a time, so that a resize by one element at a time (a column's growth)
  // is served as well as a batch's growth. At most the stretch is asked for
  // beyond what the array holds.
  void prefault_ahead(std::size_t n) noexcept {
    constexpr std::size_t kAhead = 2 * kPrefaultMinimum / sizeof(T) + 1;
    if (capacity_ * sizeof(T) < 4 * kPrefaultMinimum) {
      prefaulted_ = capacity_;
      return;
    }
    const std::size_t to = std::min(capacity_, std::max(n, prefaulted_ + kAhead));
    prefault_for_write(data_ + prefaulted_, (to - prefaulted_) * sizeof(T));
    prefaulted_ = to;
  }
  void destroy(std::size_t from, std::size_t to) noexcept {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (std::size_t i = from; i < to; ++i) data_[i].~T();
    }
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t prefaulted_ = 0;  // elements whose pages are known to be there
};

}  // namespace tavrisk
