// What the hash join, the left outer join and the Cartesian product share:
// the joined row of two rows, the key of a row, a hash table of rows by key,
// and the draining of a writing left input.
//
// Every piece is owned by one operator and used on its thread; no locks.
#pragma once

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

// A copy of `left` into which each binding of `right` is bound in order (a
// name bound on both sides takes the right value). The matched
// relationships are the left row's alone.
inline Record join_rows(const Record& left, const Record& right) {
  Record out = left.clone_with_capacity(right.bindings.size());
  for (const Binding& b : right.bindings) out.bind(b.name, b.value);
  return out;
}

// Row indices grouped by the values of the join variables. Rows of one key
// are kept in arrival order. A key is the list of the row's values of the
// join variables; a row that leaves one unbound, or binds one to null, has no
// key and joins nothing.
class JoinKeyTable {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  explicit JoinKeyTable(const std::vector<std::string>& vars)
      : width_(vars.size()), set_(0, Hash{this}, Eq{this}) {
    names_.reserve(vars.size());
    for (const std::string& v : vars) names_.emplace_back(v);
  }
  JoinKeyTable(const JoinKeyTable&) = delete;
  JoinKeyTable& operator=(const JoinKeyTable&) = delete;

  // The row's key values (pointers into the row); false when it has none.
  bool key_of(const Record& row, std::vector<const Value*>& key) const {
    key.clear();
    for (const Name& name : names_) {
      const Value* v = row.get(name.view());
      if (v == nullptr || v->is_null()) return false;
      key.push_back(v);
    }
    return true;
  }

  // Files row number `row` under the key (row numbers are given in
  // increasing order).
  void insert(std::span<const Value* const> key, std::size_t row) {
    if (next_.size() <= row) next_.resize(row + 1, kNone);
    const std::size_t hash = hash_of(key);
    auto it = set_.find(Probe{key, hash});
    if (it == set_.end()) {
      const std::size_t index = heads_.size();
      for (const Value* v : key) values_.push_back(*v);
      hashes_.push_back(hash);
      heads_.push_back(row);
      tails_.push_back(row);
      set_.insert(index);
      return;
    }
    next_[tails_[*it]] = row;
    tails_[*it] = row;
  }

  // The first row under the key, or kNone.
  std::size_t find(std::span<const Value* const> key) const {
    auto it = set_.find(Probe{key, hash_of(key)});
    return it == set_.end() ? kNone : heads_[*it];
  }
  // The row after `row` under the same key, or kNone.
  std::size_t next(std::size_t row) const { return row < next_.size() ? next_[row] : kNone; }

  void clear() {
    set_.clear();
    values_.clear();
    hashes_.clear();
    heads_.clear();
    tails_.clear();
    next_.clear();
  }

 private:
  struct Probe {
    std::span<const Value* const> key;
    std::size_t hash;
  };
  struct Hash {
    using is_transparent = void;
    const JoinKeyTable* table = nullptr;
    std::size_t operator()(const Probe& p) const { return p.hash; }
    std::size_t operator()(std::size_t index) const { return table->hashes_[index]; }
  };
  struct Eq {
    using is_transparent = void;
    const JoinKeyTable* table;
    bool operator()(std::size_t a, std::size_t b) const { return a == b; }
    bool operator()(const Probe& p, std::size_t index) const {
      const Value* stored = table->values_.data() + index * table->width_;
      for (std::size_t i = 0; i < p.key.size(); ++i) {
        if (!(*p.key[i] == stored[i])) return false;
      }
      return true;
    }
    bool operator()(std::size_t index, const Probe& p) const { return (*this)(p, index); }
  };

  static std::size_t hash_of(std::span<const Value* const> key) {
    std::size_t h = absl::HashOf(key.size());
    for (const Value* v : key) h = absl::HashOf(h, v->hash());
    return h;
  }

  std::vector<Name> names_;
  std::size_t width_;
  // Distinct keys, flat: key i's values are values_[i * width_, (i + 1) * width_).
  std::vector<Value> values_;
  std::vector<std::size_t> hashes_;
  std::vector<std::size_t> heads_;
  std::vector<std::size_t> tails_;
  // Per row number: the next row of the same key.
  std::vector<std::size_t> next_;
  absl::flat_hash_set<std::size_t, Hash, Eq> set_;
};

// Drains `input` through its writing pull into rows, consulting the query
// deadline every 10,000 rows.
inline ExecResult<std::vector<Record>> drain_writing_input(PhysicalOperator& input, GraphStore& store,
                                                           std::string_view tenant) {
  std::vector<Record> rows;
  while (true) {
    RecordResult r = input.next_mut(store, tenant);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return rows;
    rows.push_back(std::move(**r));
    if (rows.size() % 10000 == 0) {
      if (auto s = check_query_deadline(); !s) return std::unexpected(std::move(s.error()));
    }
  }
}

}  // namespace tavrisk::executor
