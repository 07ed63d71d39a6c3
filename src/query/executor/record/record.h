// Record (one row) and RecordBatch (rows handed upward).
//
// Ownership: a record owns its values; binding names are shared, immutable,
// reference-counted strings, so copying a row copies values but no names.
// A record belongs to the operator that holds it; no lock. Name's reference
// count is atomic, so rows may be handed between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "query/executor/record/value.h"

namespace tavrisk::executor {

// Byte equality tuned for the short names of variables and properties.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.size() <= 8) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  return a == b;
}

// An immutable, shared string: copies share one heap block.
class Name {
 public:
  Name() noexcept = default;
  explicit Name(std::string_view text);
  Name(const Name& other) noexcept : rep_(other.rep_) {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Name(Name&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  Name& operator=(const Name& other) noexcept {
    Name copy(other);
    std::swap(rep_, copy.rep_);
    return *this;
  }
  Name& operator=(Name&& other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~Name() { release(); }

  std::string_view view() const noexcept {
    return rep_ ? std::string_view(reinterpret_cast<const char*>(rep_ + 1), rep_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  // Whether two names share one block (then they are certainly equal).
  bool same_block(const Name& other) const noexcept { return rep_ == other.rep_; }
  // The shared block's identity; stable while any copy of this name lives.
  const void* block() const noexcept { return rep_; }

  friend bool operator==(const Name& a, const Name& b) noexcept {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator==(const Name& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;
  };
  void release() noexcept;
  Rep* rep_ = nullptr;
};

struct Binding {
  Name name;
  Value value;
};

using Bindings = absl::InlinedVector<Binding, 4>;

class Record {
 public:
  // In the order of first binding; names unique. Most rows bind a handful of
  // names, which then live inside the row: no heap block per row.
  Bindings bindings;
  // Relationships already used by the path pattern being matched into this row.
  std::vector<std::uint64_t> matched_edges;

  Record() = default;

  // The value of the first binding named `name`, compared byte for byte.
  const Value* get(std::string_view name) const noexcept {
    for (const Binding& b : bindings) {
      if (same_text(b.name.view(), name)) return &b.value;
    }
    return nullptr;
  }
  Value* get_mut(std::string_view name) noexcept {
    for (Binding& b : bindings) {
      if (b.name.view() == name) return &b.value;
    }
    return nullptr;
  }

  // Replaces the value of an existing binding in place (keeping its position
  // and name) or appends a new binding.
  void bind(std::string_view name, Value value);
  void bind(const Name& name, Value value);
  void bind(Name&& name, Value value);

  // A copy with room for `extra` more bindings.
  Record clone_with_capacity(std::size_t extra) const;

  bool empty() const noexcept { return bindings.empty(); }
};

struct RecordBatch {
  std::vector<Record> records;
  // Empty in batches passed between operators; the executors attach the
  // plan's output columns to the final result.
  std::vector<std::string> columns;
};

}  // namespace tavrisk::executor
