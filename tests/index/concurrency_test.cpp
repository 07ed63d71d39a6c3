// Parallel readers and writers on a registry; meant to run under ThreadSanitizer
// as well. Writers own disjoint nodes and values (the store serialises writes
// that could conflict), readers and a schema thread run against them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "index/manager.h"

namespace tavrisk::index {
namespace {

using graph::IndexEvent;
using graph::LabelSet;
using PV = PropertyValue;

constexpr int kWriters = 4;
constexpr int kNodesPerWriter = 32;
constexpr int kRounds = 300;
constexpr int kReaderRounds = 3000;

// Packs the three numbers into separate bit fields, so no two triples collide while node and round
// each stay below 2^20. For example value_of(1, 3, 150) is 2^40 + 3 * 2^20 + 150 = 1099514773654.
// Values of one writer also sort together, from value_of(w, 0, 0) up to but excluding value_of(w +
// 1, 0, 0), which the readers use as range bounds.
std::int64_t value_of(int writer, int node, int round) {
  return (static_cast<std::int64_t>(writer) << 40) | (static_cast<std::int64_t>(node) << 20) | round;
}

TEST(IndexConcurrencyTest, ReadersWritersAndSchemaChangesOnIndexPairs) {
  IndexManager m;
  m.create_unique_constraint("User", "uid");
  m.create_index("Person", "uid");
  const LabelSet both = [] {
    LabelSet s;
    s.insert("User");
    s.insert("Person");
    return s;
  }();

  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      // Private to this thread: the value each node holds now, empty until its first write. The
      // index is told the old value on each update, so this must stay in step with what was
      // applied.
      std::vector<std::optional<PV>> current(kNodesPerWriter);
      for (int r = 0; r < kRounds; ++r) {
        for (int n = 0; n < kNodesPerWriter; ++n) {
          // Ids run from 1 to 128 in blocks of 32 per writer; writer 1 starts at 33.
          const NodeId id(static_cast<std::uint64_t>(w * kNodesPerWriter + n + 1));
          PV next = PV::integer(value_of(w, n, r));
          if (!m.check_unique(both, "uid", next, id)) refused.fetch_add(1);
          // Points into current[n], so it may only be used before that slot is overwritten at the
          // end of the step.
          const PV* old = current[n] ? &*current[n] : nullptr;
          // True in rounds 49, 99 and so on up to 299, so the last round also goes through a
          // delete and recreate.
          if (r % 50 == 49) {
            // Delete and recreate the node: its values leave every index.
            graph::PropertyMap p;
            if (old) p.emplace("uid", *old);
            m.apply_event(IndexEvent::node_deleted("g", id, {"User", "Person"}, std::move(p)));
            // The delete event already carried the old value, so the write below is a first write
            // for the recreated node.
            old = nullptr;
          }
          m.apply_property_set(both, "uid", old, &next, id);
          current[n] = std::move(next);
        }
      }
    });
  }
  for (int rd = 0; rd < 4; ++rd) {
    threads.emplace_back([&, rd] {
      std::uint64_t seen = 0;
      for (int i = 0; i < kReaderRounds && !stop.load(std::memory_order_relaxed); ++i) {
        const int w = rd % kWriters;
        const PV probe = PV::integer(value_of(w, 3, kRounds / 2));
        seen += m.indexed_equality_count("Person", "uid", probe).value_or(0);
        seen += m.unique_constraint_holder("User", "uid", probe).has_value();
        if (auto h = m.get_index("User", "uid")) {
          seen += h->range(Bound::included(PV::integer(value_of(w, 0, 0))),
                           Bound::excluded(PV::integer(value_of(w + 1, 0, 0))))
                      .size();
          seen += h->lookup(probe).size();
        }
        seen += m.list_indexes().size() + m.list_constraints().size();
        seen += m.has_index("Temp", "x");
        // glibc's read-write locks prefer readers: back-to-back readers would
        // starve the writers for the whole test.
        std::this_thread::yield();
      }
      EXPECT_GT(seen, 0u);
    });
  }
  // Creates, fills and drops one index over and over while readers ask for it. The constraint
  // labels repeat after 16, so later rounds ask for one that already exists.
  threads.emplace_back([&] {
    for (int i = 0; i < kReaderRounds && !stop.load(std::memory_order_relaxed); ++i) {
      m.create_index("Temp", "x");
      m.index_insert("Temp", "x", PV::integer(i), NodeId(1));
      m.drop_index("Temp", "x");
      m.create_unique_constraint("C" + std::to_string(i % 16), "uid");
      std::this_thread::yield();
    }
  });

  // Writers occupy the first kWriters slots because they were started first. They run to
  // completion before stop cuts the other loops short.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(refused.load(), 0) << "writers hold disjoint values";
  for (const char* label : {"User", "Person"}) {
    auto h = m.get_index(label, "uid");
    ASSERT_NE(h, nullptr);
    h->read([&](const PropertyIndex& ix) {
      // One live value per node gives 128 keys; a value left behind by an update or delete would
      // raise the count.
      EXPECT_EQ(ix.key_count(), static_cast<std::size_t>(kWriters * kNodesPerWriter)) << label;
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < kNodesPerWriter; ++n) {
      const PV last = PV::integer(value_of(w, n, kRounds - 1));
      const NodeId id(static_cast<std::uint64_t>(w * kNodesPerWriter + n + 1));
      EXPECT_EQ(m.unique_constraint_holder("User", "uid", last), id);
      EXPECT_EQ(m.indexed_equality_count("Person", "uid", last), 1u);
    }
  }
}

}  // namespace
}  // namespace tavrisk::index
