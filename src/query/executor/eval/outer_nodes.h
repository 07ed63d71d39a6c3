// OuterNodes: the nodes for which a correlated EXISTS holds (pattern.h), and
// the walk that finds them.
//
// The rows' own searches report what they cost (steps: start nodes tried,
// relationships looked at). Once they have cost a little, the walk over the
// whole pattern from its fixed end begins, and after every further stretch
// of the rows' work it goes on for as many steps as the rows took in that
// stretch: it is paused where it stands and taken up again, so none of its
// work is done twice. The rows search as before until the walk is done, and
// look their node up after. So a pattern whose walk is small is answered by
// lookups after a few rows, and one whose walk is larger than all the rows'
// searches together costs at most those searches twice over.
//
// The set answers only at the store's write version it was made at; a
// statement that writes between two rows gets no set (the walk would see
// one state of the store and the rows another), and its rows search as
// they always did.
//
// Ownership: one per PatternPlan, owned by it; the paused walk (its stack,
// its frame, the nodes found so far) is the pattern's own type, held here.
// Locking: the walk is advanced under `making_` by whichever thread takes
// it (try_lock: the others go on searching row by row); the finished set is
// published once through an atomic pointer and never changed or freed while
// the plan lives, so readers take no lock. The counters are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "graph/model/types.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

// A set of node ids, one bit per node slot of the store.
class NodeBits {
 public:
  explicit NodeBits(std::size_t slots) : words_(slots / 64 + 1, 0) {}
  bool contains(graph::NodeId id) const noexcept {
    const std::uint64_t w = id.value / 64;
    return w < words_.size() && (words_[w] >> (id.value % 64) & 1) != 0;
  }
  void insert(graph::NodeId id) noexcept {
    const std::uint64_t w = id.value / 64;
    if (w < words_.size()) words_[w] |= std::uint64_t{1} << (id.value % 64);
  }
  std::size_t bytes() const noexcept { return words_.size() * sizeof(std::uint64_t); }

 private:
  std::vector<std::uint64_t> words_;
};

class OuterNodes {
 public:
  // The paused walk; the pattern's search defines what it holds.
  struct Walk {
    virtual ~Walk() = default;
  };

  // A turn of the walk: its step budget, and the walk to advance (null
  // before the first turn: the caller makes it and hands it to paused()).
  // The caller holds the maker's lock until it reports back through
  // made(), paused() or failed().
  struct Attempt {
    std::uint64_t budget = 0;
    Walk* walk = nullptr;
    std::unique_lock<std::mutex> lock;
  };

  // The set, when made at the store's current version; else nullptr.
  const NodeBits* ready(const graph::GraphStore& store) const noexcept;

  // After a row's own search, which took `steps`: a turn of the walk to
  // take now, if one is due and no other thread is taking it.
  std::optional<Attempt> count(std::uint64_t steps, const graph::GraphStore& store);

  // The walk is done and found `nodes`.
  void made(Attempt& attempt, NodeBits nodes);
  // The walk spent its budget; `walk` (the one of the turn, or a new one)
  // waits for the next turn.
  void paused(Attempt& attempt, std::unique_ptr<Walk> walk);
  // The walk met what only the rows' own searches may report (an error),
  // or would start from too many nodes: no set for this plan.
  void failed(Attempt& attempt);

 private:
  struct Made {
    std::uint64_t version = 0;
    NodeBits nodes;
  };
  static constexpr std::uint64_t kUnset = ~std::uint64_t{0};
  // The rows' steps before the walk begins, and between its turns.
  static constexpr std::uint64_t kFirstTurn = 2048;
  static constexpr std::uint64_t kBetweenTurns = 1024;

  std::atomic<std::uint64_t> steps_{0};
  std::atomic<std::uint64_t> next_turn_{kFirstTurn};
  std::atomic<std::uint64_t> version_{kUnset};
  std::atomic<bool> off_{false};
  std::atomic<const Made*> made_{nullptr};
  std::mutex making_;
  // Under making_: the rows' steps at the last turn, the paused walk, the
  // finished set (written once).
  std::uint64_t turned_at_ = 0;
  std::unique_ptr<Walk> walk_;
  std::unique_ptr<Made> owned_;
};

}  // namespace tavrisk::executor
