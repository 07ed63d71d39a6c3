// Schema: the names an operator's rows bind, by slot. The planner's operators
// each give their output one; expressions are compiled against the schema of
// the rows they read, so a name is looked up once per plan, not per row.
//
// Slot i of a schema is binding i of every row the operator hands up. A name
// bound again keeps its slot, so slots follow the order of first binding.
// Owned by its operator and immutable once the operator is planned; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/assert.h"
#include "query/executor/record/record.h"

namespace tavrisk::executor {

using Slot = std::uint32_t;
inline constexpr Slot kNoSlot = std::numeric_limits<Slot>::max();

class Schema {
 public:
  Schema() = default;
  explicit Schema(std::vector<Name> names) {
    for (Name& n : names) bind(std::move(n));
  }

  // The slot of `name`, or kNoSlot when the rows do not bind it.
  Slot find(std::string_view name) const noexcept {
    if (!index_.empty()) {
      auto it = index_.find(name);
      return it == index_.end() ? kNoSlot : it->second;
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (same_text(names_[i].view(), name)) return static_cast<Slot>(i);
    }
    return kNoSlot;
  }
  bool contains(std::string_view name) const noexcept { return find(name) != kNoSlot; }
  // The slot of a name the rows certainly bind (the operator bound it itself).
  Slot slot_of(std::string_view name) const noexcept {
    const Slot s = find(name);
    TAVRISK_ASSERT(s != kNoSlot);
    return s;
  }

  // The slot of `name`: its existing one, else a new last slot.
  Slot bind(std::string_view name) {
    if (Slot s = find(name); s != kNoSlot) return s;
    return append(Name(name));
  }
  Slot bind(Name name) {
    if (Slot s = find(name.view()); s != kNoSlot) return s;
    return append(std::move(name));
  }
  // Binds every name of `other` in its slot order.
  void bind_all(const Schema& other) {
    for (const Name& n : other.names_) bind(n);
  }

  const Name& name(Slot slot) const noexcept {
    TAVRISK_ASSERT(slot < names_.size());
    return names_[slot];
  }
  const std::vector<Name>& names() const noexcept { return names_; }
  std::size_t size() const noexcept { return names_.size(); }
  bool empty() const noexcept { return names_.empty(); }

  // The schema of a row's own bindings, for rows that come without a plan.
  static Schema of(const Record& row) {
    Schema s;
    s.names_.reserve(row.bindings.size());
    for (const Binding& b : row.bindings) s.bind(b.name);
    return s;
  }

  friend bool operator==(const Schema& a, const Schema& b) noexcept { return a.names_ == b.names_; }

 private:
  // Up to this many names a search is quicker than a hash; wider schemas (a
  // projection of thousands of items) keep an index, so binding stays linear.
  static constexpr std::size_t kIndexFrom = 16;

  Slot append(Name name) {
    const auto slot = static_cast<Slot>(names_.size());
    names_.push_back(std::move(name));
    if (names_.size() == kIndexFrom) {
      for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i].view(), static_cast<Slot>(i));
    } else if (names_.size() > kIndexFrom) {
      index_.emplace(names_.back().view(), slot);
    }
    return slot;
  }

  std::vector<Name> names_;
  // Name to slot once the schema is wide; the keys point into the names'
  // shared blocks, which stay put however names_ grows.
  absl::flat_hash_map<std::string_view, Slot> index_;
};

}  // namespace tavrisk::executor
