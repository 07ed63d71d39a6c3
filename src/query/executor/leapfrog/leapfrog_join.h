// LeapFrogJoin: the intersection of several sorted neighbour lists, read
// straight from the store's adjacency (no copy). Each list is a span of
// adjacency entries sorted by neighbour, optionally narrowed to some
// relationship type codes; the join hands out, in ascending order, each
// neighbour present in every list, leaving every cursor on that neighbour's
// first qualifying entry. Cursors move by galloping search, so the cost
// follows the shortest list times the logarithm of the others.
//
// Owned by one operator's run state and reused from row to row (its cursor
// buffer keeps its capacity); not shared between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "graph/adjacency.h"
#include "graph/store.h"

namespace tavrisk::executor {

class LeapFrogJoin {
 public:
  // One list: the entries and the type codes that qualify (none: every entry).
  struct List {
    std::span<const graph::AdjEntry> entries;
    graph::TypeCodeFilter types;
  };

  // Starts a new intersection over `lists` (copied into the reused buffer).
  void reset(std::span<const List> lists);
  // The next neighbour common to every list, or nothing (then and on every
  // later call).
  std::optional<graph::NodeId> next_match();
  // The entries of list i for the neighbour last matched, in adjacency
  // order: [first, last) positions into entries(i); the first qualifies,
  // later ones may fail the list's type filter.
  std::pair<std::size_t, std::size_t> run(std::size_t i) const;
  std::span<const graph::AdjEntry> entries(std::size_t i) const { return cursors_[order_of_[i]].entries; }

 private:
  struct Cursor {
    std::span<const graph::AdjEntry> entries;
    graph::TypeCodeFilter types;
    std::size_t pos = 0;
    bool at_end() const { return pos >= entries.size(); }
    std::uint64_t key() const { return entries[pos].neighbor().value; }
    bool qualifies(std::size_t i) const {
      if (!types) return true;
      const std::uint16_t code = entries[i].type_code();
      // One type is the common case: no loop.
      if (types->size() == 1) return (*types)[0] == code;
      for (std::uint16_t t : *types) {
        if (t == code) return true;
      }
      return false;
    }
    // Moves to the first qualifying entry at or after pos.
    void settle() {
      while (pos < entries.size() && !qualifies(pos)) ++pos;
    }
    // Moves to the first qualifying entry whose neighbour is at least `key`.
    void seek(std::uint64_t key);
    // Moves past every entry of the current neighbour.
    void skip_neighbour() { seek(this->key() + 1); }
  };

  std::vector<Cursor> cursors_;
  // Scratch of the first call, kept for the next row.
  std::vector<Cursor> sorted_;
  std::vector<std::size_t> perm_;
  // The position in cursors_ of list i (cursors are kept in key order).
  std::vector<std::size_t> order_of_;
  std::size_t lo_ = 0;  // cursor with the smallest key, in rotation
  bool started_ = false;
  bool done_ = false;
  bool matched_ = false;
};

}  // namespace tavrisk::executor
