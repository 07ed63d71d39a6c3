#include "query/executor/distinct/distinct.h"

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <cstddef>
#include <vector>

#include "base/hash_growth.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

// The value of a cell as a key compares it: an id column's cell is built as
// the reference it stands for, a Value cell is read in place.
const Value& key_cell(const Chunk& chunk, std::size_t column, std::size_t row, Value& scratch) {
  if (chunk.type(column) == ColumnType::Value) return chunk.column<ValueColumn>(column)[row];
  scratch = chunk_value(chunk, column, row);
  return scratch;
}

// The rows seen: each new row's cells stored flat, `width` per row, and a set
// of (first cell, hash) entries over them. The hasher's keys are drawn at
// random per process (abseil's seed), so the set's layout cannot be steered
// by the data.
class SeenRows {
 public:
  explicit SeenRows(std::size_t width) : width_(width), set_(0, Hash{}, Eq{this}) {}
  SeenRows(const SeenRows&) = delete;
  SeenRows& operator=(const SeenRows&) = delete;

  // Whether the chunk's row is new; a new row's cells are stored.
  bool admit(const Chunk& chunk, std::size_t row) {
    std::size_t hash = absl::HashOf(width_);
    Value scratch;
    for (std::size_t c = 0; c < width_; ++c) hash = absl::HashOf(hash, key_cell(chunk, c, row, scratch).hash());
    if (set_.contains(Probe{&chunk, row, hash})) return false;
    const std::size_t begin = cells_.size();
    for (std::size_t c = 0; c < width_; ++c) cells_.push_back(chunk_value(chunk, c, row));
    base::reserve_one_more(set_);
    set_.insert(Stored{begin, hash});
    return true;
  }

 private:
  struct Stored {
    std::size_t begin;
    std::size_t hash;
  };
  struct Probe {
    const Chunk* chunk;
    std::size_t row;
    std::size_t hash;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Stored& s) const { return s.hash; }
    std::size_t operator()(const Probe& p) const { return p.hash; }
  };
  struct Eq {
    using is_transparent = void;
    const SeenRows* seen;
    bool operator()(const Stored& a, const Stored& b) const {
      for (std::size_t c = 0; c < seen->width_; ++c) {
        if (!same_key(seen->cells_[a.begin + c], seen->cells_[b.begin + c])) return false;
      }
      return true;
    }
    bool operator()(const Probe& a, const Stored& b) const {
      Value scratch;
      for (std::size_t c = 0; c < seen->width_; ++c) {
        if (!same_key(key_cell(*a.chunk, c, a.row, scratch), seen->cells_[b.begin + c])) return false;
      }
      return true;
    }
    bool operator()(const Stored& a, const Probe& b) const { return (*this)(b, a); }
  };

  std::size_t width_;
  std::vector<Value> cells_;
  absl::flat_hash_set<Stored, Hash, Eq> set_;
};

}  // namespace

struct DistinctOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input) : UnaryState(input), seen(input.column_types().size()) {}
  SeenRows seen;
  // Chunks of repeats hand nothing up, so the deadline is consulted as
  // their rows are read.
  DeadlineTicker ticker;
};

StatePtr DistinctOperator::make_state() const { return std::make_unique<State>(*input_); }

ExecResult<bool> DistinctOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, out);
    if (!more || !*more) return more;
    const std::size_t read = out.selection().count(out.size());
    out.selection().refine(out.size(), [&](std::size_t r) { return st.seen.admit(out, r); });
    if (out.selection().count(out.size()) > 0) return true;
    if (auto s = st.ticker.tick(read); !s) return std::unexpected(std::move(s.error()));
  }
}

OperatorDescription DistinctOperator::describe() const {
  OperatorDescription d{"Distinct", {}, {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
