#include "query/executor/leapfrog/leapfrog_join.h"

#include <algorithm>
#include <numeric>

namespace tavrisk::executor {

void LeapFrogJoin::Cursor::seek(std::uint64_t target) {
  if (pos >= entries.size() || entries[pos].neighbor().value >= target) {
    settle();
    return;
  }
  // Neighbours near by are found by stepping; far ones by galloping
  // (double the step until it passes the key, then halve back).
  for (int probe = 0; probe < 4; ++probe) {
    if (++pos >= entries.size() || entries[pos].neighbor().value >= target) {
      settle();
      return;
    }
  }
  std::size_t step = 1;
  std::size_t lo = pos;  // entries[lo] < target
  while (lo + step < entries.size() && entries[lo + step].neighbor().value < target) {
    lo += step;
    step <<= 1;
  }
  std::size_t hi = std::min(lo + step, entries.size());  // entries[hi] >= target, or the end
  while (lo + 1 < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (entries[mid].neighbor().value < target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  pos = hi;
  settle();
}

void LeapFrogJoin::reset(std::span<const List> lists) {
  cursors_.clear();
  order_of_.clear();
  for (const List& l : lists) cursors_.push_back(Cursor{l.entries, l.types, 0});
  started_ = false;
  done_ = false;
  matched_ = false;
  lo_ = 0;
}

std::optional<graph::NodeId> LeapFrogJoin::next_match() {
  if (done_) return std::nullopt;
  const std::size_t k = cursors_.size();
  if (!started_) {
    started_ = true;
    if (k == 0) {
      done_ = true;
      return std::nullopt;
    }
    for (Cursor& c : cursors_) {
      c.settle();
      if (c.at_end()) {
        done_ = true;
        return std::nullopt;
      }
    }
    // Cursors in key order; order_of_ remembers where each list went.
    perm_.resize(k);
    std::iota(perm_.begin(), perm_.end(), std::size_t{0});
    // Insertion sort: a handful of lists, and no buffer to allocate.
    for (std::size_t i = 1; i < k; ++i) {
      const std::size_t moving = perm_[i];
      std::size_t j = i;
      for (; j > 0 && cursors_[moving].key() < cursors_[perm_[j - 1]].key(); --j) perm_[j] = perm_[j - 1];
      perm_[j] = moving;
    }
    sorted_.clear();
    order_of_.assign(k, 0);
    for (std::size_t i = 0; i < k; ++i) {
      sorted_.push_back(cursors_[perm_[i]]);
      order_of_[perm_[i]] = i;
    }
    cursors_.swap(sorted_);
    lo_ = 0;
  } else if (matched_) {
    // Leave the last match: the smallest cursor moves past it.
    Cursor& c = cursors_[lo_];
    c.skip_neighbour();
    if (c.at_end()) {
      done_ = true;
      return std::nullopt;
    }
    lo_ = (lo_ + 1) % k;
  }
  matched_ = false;
  // Round robin over the cursors in key order: the largest key is the one
  // just before lo_; each turn the smallest seeks up to it.
  std::uint64_t hi_key = cursors_[(lo_ + k - 1) % k].key();
  while (true) {
    Cursor& c = cursors_[lo_];
    if (c.key() == hi_key) {
      matched_ = true;
      return graph::NodeId(hi_key);
    }
    c.seek(hi_key);
    if (c.at_end()) {
      done_ = true;
      return std::nullopt;
    }
    hi_key = c.key();
    lo_ = (lo_ + 1) % k;
  }
}

std::pair<std::size_t, std::size_t> LeapFrogJoin::run(std::size_t i) const {
  const Cursor& c = cursors_[order_of_[i]];
  std::size_t end = c.pos;
  const std::uint64_t key = c.key();
  while (end < c.entries.size() && c.entries[end].neighbor().value == key) ++end;
  return {c.pos, end};
}

}  // namespace tavrisk::executor
