/*
 * Meters the rows' searches and hands out turns of one shared walk. count() adds up steps and,
 * when a turn is due, returns an Attempt holding the lock, which the caller must end through
 * made(), paused() or failed(). After made(), ready() serves the set without locking.
 */
#include "query/executor/eval/outer_nodes.h"

#include "graph/store.h"

namespace tavrisk::executor {

const NodeBits* OuterNodes::ready(const graph::GraphStore& store) const noexcept {
  const Made* made = made_.load(std::memory_order_acquire);
  if (made == nullptr || made->version != store.write_version()) return nullptr;
  return &made->nodes;
}

std::optional<OuterNodes::Attempt> OuterNodes::count(std::uint64_t steps, const graph::GraphStore& store) {
  if (off_.load(std::memory_order_relaxed) || made_.load(std::memory_order_relaxed) != nullptr) return std::nullopt;
  const std::uint64_t version = store.write_version();
  std::uint64_t first = kUnset;
  // The first caller stores its version. For later ones the exchange fails and loads the stored
  // version into `first`, so only a differing version gets inside.
  if (!version_.compare_exchange_strong(first, version) && first != version) {
    // The statement writes: what the walk saw would not answer later rows.
    off_.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  const std::uint64_t total = steps_.fetch_add(steps, std::memory_order_relaxed) + steps;
  if (total < next_turn_.load(std::memory_order_relaxed)) return std::nullopt;
  std::unique_lock lock(making_, std::try_to_lock);
  // Checked again under the lock, since another thread may have finished, failed or taken a turn
  // past this total meanwhile.
  if (!lock.owns_lock() || owned_ || off_.load(std::memory_order_relaxed) || total <= turned_at_) return std::nullopt;
  Attempt attempt{total - turned_at_, walk_.get(), std::move(lock)};
  turned_at_ = total;
  next_turn_.store(total + kBetweenTurns, std::memory_order_relaxed);
  return attempt;
}

void OuterNodes::made(Attempt& attempt, NodeBits nodes) {
  owned_ = std::make_unique<Made>(Made{version_.load(std::memory_order_relaxed), std::move(nodes)});
  // The release pairs with the acquire in ready(): a reader that sees the pointer also sees the
  // filled set.
  made_.store(owned_.get(), std::memory_order_release);
  walk_.reset();
  attempt.lock.unlock();
}

void OuterNodes::paused(Attempt& attempt, std::unique_ptr<Walk> walk) {
  if (walk) walk_ = std::move(walk);
  attempt.lock.unlock();
}

void OuterNodes::failed(Attempt& attempt) {
  off_.store(true, std::memory_order_relaxed);
  walk_.reset();
  attempt.lock.unlock();
}

}  // namespace tavrisk::executor
