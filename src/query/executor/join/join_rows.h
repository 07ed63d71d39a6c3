// What the hash join, the left outer join and the Cartesian product share:
// the joined row of two rows, the key of a row, a hash table of rows by key,
// the filling of a batch from single rows and the plan entry of a keyed join.
//
// Every piece is owned by one operator and used on its thread; no locks.
#pragma once

#include <absl/hash/hash.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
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

// The keys of a list of rows, one entry per row: the values of the join
// variables (copies, flat: entry i's values are values[i * width, (i + 1) *
// width)), their hash, and whether the row has a key at all. A row that
// leaves a join variable unbound, or binds one to null, has no key and joins
// nothing.
struct JoinKeys {
  std::vector<Value> values;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint8_t> keyed;

  std::size_t size() const { return hashes.size(); }
  void clear() {
    values.clear();
    hashes.clear();
    keyed.clear();
  }
};

// Rows grouped by key: an open-addressing table of distinct keys, each with
// the chain of its rows in arrival order. Built once over all rows of one
// side, then probed with the keys of the other side; both passes prefetch a
// few rows ahead, since a large join spends its time waiting on memory.
class JoinKeyTable {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  explicit JoinKeyTable(const std::vector<std::string>& vars) {
    names_.reserve(vars.size());
    for (const std::string& v : vars) names_.emplace_back(v);
  }

  // Appends the row's entry to `keys`; whether the row has a key.
  bool add_key(const Record& row, JoinKeys& keys) const {
    std::uint64_t h = absl::HashOf(names_.size());
    bool keyed = true;
    const std::size_t base = keys.values.size();
    for (const Name& name : names_) {
      const Value* v = keyed ? row.get(name.view()) : nullptr;
      if (v == nullptr || v->is_null()) {
        keyed = false;
        keys.values.emplace_back();
        continue;
      }
      keys.values.push_back(*v);
      h = absl::HashOf(h, keys.values.back().hash());
    }
    if (!keyed) {
      for (std::size_t i = base; i < keys.values.size(); ++i) keys.values[i] = Value();
    }
    keys.hashes.push_back(keyed ? h : 0);
    keys.keyed.push_back(keyed ? 1 : 0);
    return keyed;
  }
  // Takes the last entry back out.
  static void pop_key(JoinKeys& keys, std::size_t width) {
    keys.values.resize(keys.values.size() - width);
    keys.hashes.pop_back();
    keys.keyed.pop_back();
  }
  std::size_t width() const { return names_.size(); }

  // Groups the entries of `keys` (the build side's rows, in order).
  void build(JoinKeys keys) {
    keys_ = std::move(keys);
    const std::size_t n = keys_.size();
    next_.assign(n, kNone);
    std::size_t capacity = 16;
    while (capacity < n * 2) capacity *= 2;
    buckets_.assign(capacity, Bucket{});
    mask_ = capacity - 1;
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(&buckets_[keys_.hashes[i + kAhead] & mask_]);
      if (!keys_.keyed[i]) continue;
      Bucket& b = slot_for(keys_, i);
      if (b.head == kNone) {
        b.hash = keys_.hashes[i];
        b.head = b.tail = i;
      } else {
        next_[b.tail] = i;
        b.tail = i;
      }
    }
  }

  // For every entry of `probe`, the first build row with an equal key, or kNone.
  std::vector<std::size_t> match(const JoinKeys& probe) const {
    const std::size_t n = probe.size();
    std::vector<std::size_t> heads(n, kNone);
    if (buckets_.empty()) return heads;
    constexpr std::size_t kAhead = 8;
    for (std::size_t j = 0; j < n; ++j) {
      if (j + kAhead < n) __builtin_prefetch(&buckets_[probe.hashes[j + kAhead] & mask_]);
      if (!probe.keyed[j]) continue;
      heads[j] = find(probe, j);
    }
    return heads;
  }

  // The row after `row` with the same key, or kNone.
  std::size_t next(std::size_t row) const { return row < next_.size() ? next_[row] : kNone; }

  void clear() {
    keys_.clear();
    next_.clear();
    buckets_.clear();
  }

 private:
  struct Bucket {
    std::uint64_t hash = 0;
    std::size_t head = kNone;
    std::size_t tail = kNone;
  };

  bool same_key(const JoinKeys& a, std::size_t i, std::size_t build_row) const {
    const std::size_t w = names_.size();
    const Value* x = a.values.data() + i * w;
    const Value* y = keys_.values.data() + build_row * w;
    for (std::size_t k = 0; k < w; ++k) {
      if (!(x[k] == y[k])) return false;
    }
    return true;
  }

  // The bucket of entry i of the build keys: its key's bucket, or the empty
  // one where it goes.
  Bucket& slot_for(const JoinKeys& keys, std::size_t i) {
    for (std::size_t at = keys.hashes[i] & mask_;; at = (at + 1) & mask_) {
      Bucket& b = buckets_[at];
      if (b.head == kNone) return b;
      if (b.hash == keys.hashes[i] && same_key(keys, i, b.head)) return b;
    }
  }

  std::size_t find(const JoinKeys& probe, std::size_t j) const {
    for (std::size_t at = probe.hashes[j] & mask_;; at = (at + 1) & mask_) {
      const Bucket& b = buckets_[at];
      if (b.head == kNone) return kNone;
      if (b.hash == probe.hashes[j] && same_key(probe, j, b.head)) return b.head;
    }
  }

  std::vector<Name> names_;
  JoinKeys keys_;
  std::vector<std::size_t> next_;
  std::vector<Bucket> buckets_;
  std::size_t mask_ = 0;
};

// The plan entry of a join on `vars` ("on=a,b") over its two inputs.
inline OperatorDescription describe_keyed_join(std::string name, const std::vector<std::string>& vars,
                                               const PhysicalOperator& left, const PhysicalOperator& right) {
  std::string details = "on=";
  for (std::size_t i = 0; i < vars.size(); ++i) {
    if (i > 0) details += ',';
    details += vars[i];
  }
  OperatorDescription d{std::move(name), std::move(details), {}};
  d.children.push_back(left.describe());
  d.children.push_back(right.describe());
  return d;
}

// A batch of up to `batch_size` rows pulled one at a time from `next_row`,
// which returns either a RecordResult or a std::optional<Record> (when it
// cannot fail); no batch once the rows are exhausted.
template <class NextRow>
BatchResult collect_batch(std::size_t batch_size, NextRow&& next_row) {
  RecordBatch batch;
  batch.records.reserve(std::min<std::size_t>(batch_size, 4096));
  while (batch.records.size() < batch_size) {
    auto r = next_row();
    if constexpr (std::is_same_v<decltype(r), RecordResult>) {
      if (!r) return std::unexpected(std::move(r.error()));
      if (!*r) break;
      batch.records.push_back(std::move(**r));
    } else {
      if (!r) break;
      batch.records.push_back(std::move(*r));
    }
  }
  if (batch.records.empty()) return std::optional<RecordBatch>();
  return std::optional<RecordBatch>(std::move(batch));
}

}  // namespace tavrisk::executor
