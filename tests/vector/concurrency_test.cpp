// Parallel searches, adds, replacements and removals on index pairs; meant to
// run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "vector/manager.h"

namespace tavrisk::vector {
namespace {

using Vec = std::vector<float>;
// Small vectors keep each add and search short, so the threads meet more often in the same index.
constexpr std::size_t kDim = 8;
constexpr std::uint64_t kIdsPerWriter = 300;
constexpr int kWriters = 2;

Vec random_vector(std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  Vec v(kDim);
  for (auto& x : v) x = normal(rng);
  return v;
}

TEST(VectorConcurrencyTest, SearchersAndWritersOnIndexPairs) {
  VectorIndexManager m;
  const char* labels[] = {"A", "B"};
  for (const char* l : labels) m.create_index(l, "emb", kDim, DistanceMetric::Cosine);
  {
    std::mt19937 rng(1);
    for (const char* l : labels) {
      // Ids run from 1 to 600 under each label, so both indexes start full and the writers begin
      // by removing and replacing instead of filling.
      for (std::uint64_t id = 1; id <= kWriters * kIdsPerWriter; ++id) {
        ASSERT_TRUE(m.add_vector(l, "emb", NodeId(id), random_vector(rng)));
      }
    }
  }

  std::atomic<int> writers_left{kWriters};
  // Worker threads count failures here, and the main thread checks the total once they are joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 rng(100 + w);
      // Writer 0 owns ids 1 to 300 and writer 1 ids 301 to 600, so the two share indexes but do
      // not race for one node's vector.
      const std::uint64_t first = w * kIdsPerWriter + 1;
      for (int i = 0; i < 1000; ++i) {
        const NodeId id(first + rng() % kIdsPerWriter);
        const char* label = labels[rng() % 2];
        switch (rng() % 4) {
          case 0: m.remove_vector(label, "emb", id); break;
          case 1: m.apply_event(graph::IndexEvent::node_deleted("g", id, {label}, {})); break;
          // Draws 2 and 3 both land here, so about half the steps add, which makes up for removals
          // and keeps the indexes well filled for the size check at the end.
          default:
            if (!m.add_vector(label, "emb", id, random_vector(rng))) bad.fetch_add(1);
        }
      }
      writers_left.fetch_sub(1);
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 rng(200 + r);
      // Searching stops once both writers are done, since later rounds would no longer overlap
      // with a change.
      for (int i = 0; i < 400 && writers_left.load() > 0; ++i) {
        const Vec q = random_vector(rng);
        auto hits = m.search(labels[r % 2], "emb", q, 10);
        if (!hits || hits->size() > 10) {
          bad.fetch_add(1);
          continue;
        }
        for (std::size_t i = 0; i < hits->size(); ++i) {
          const auto& h = (*hits)[i];
          if (h.node_id.value == 0 || h.node_id.value > kWriters * kIdsPerWriter) bad.fetch_add(1);
          if (i > 0 && (*hits)[i - 1].distance > h.distance) bad.fetch_add(1);
        }
      }
    });
  }
  threads.emplace_back([&] {
    std::mt19937 rng(300);
    for (int i = 0; i < 20 && writers_left.load() > 0; ++i) {
      m.create_index("C", "emb", kDim, DistanceMetric::Cosine);
      std::vector<VectorIndexManager::Item> items;
      for (std::uint64_t id = 1; id <= 200; ++id) items.emplace_back(NodeId(id), random_vector(rng));
      m.rebuild_for_label("C", "emb", items);
      // Creating C again must replace its entry, so the list stays at A, B and C.
      if (m.list_indices().size() != 3) bad.fetch_add(1);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);

  for (const char* l : labels) {
    auto handle = m.get_index(l, "emb");
    handle->read([&](const VectorIndex& ix) {
      // Still being past the exact limit shows that the searches ran against indexes large enough
      // for the graph.
      EXPECT_GT(ix.size(), kExactSearchLimit);
      EXPECT_LE(ix.size(), kWriters * kIdsPerWriter);
    });
  }
}

}  // namespace
}  // namespace tavrisk::vector
