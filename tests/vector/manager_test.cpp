/*
 * Tests the registry that maps a label and property key to a vector index, and the way graph
 * changes reach those indexes. Each test creates the indexes it needs, sends adds, property
 * writes, events or rebuilds through the manager, and then reads the outcome by searching or by
 * taking a handle and asking for its size. An index has to exist before vectors are sent to it,
 * because writes for an unknown pair succeed without storing anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vector/manager.h"

namespace tavrisk::vector {
namespace {

using graph::IndexEvent;
using graph::LabelSet;
using graph::PropertyMap;
using PV = graph::PropertyValue;
using Vec = std::vector<float>;

LabelSet labels(std::initializer_list<const char*> ls) {
  LabelSet out;
  for (const char* l : ls) out.insert(l);
  return out;
}

// The node ids and distances a search gives, for compact comparisons.
std::vector<Neighbor> search(const VectorIndexManager& m, const char* label, const char* key, Vec q,
                             std::size_t k = 10) {
  auto hits = m.search(label, key, q, k);
  // The error text is only evaluated when the check fails, which is the one case where the result
  // holds an error. The test then goes on with an empty list.
  EXPECT_TRUE(hits) << hits.error().to_string();
  return hits ? *hits : std::vector<Neighbor>{};
}

std::size_t size_of(const VectorIndexManager& m, const char* label, const char* key) {
  auto h = m.get_index(label, key);
  // A missing index and an empty one both give 0, so callers that care about the difference must
  // check for it separately. The size is read inside the handle's read call, as the index is not
  // reached directly.
  return h ? h->read([](const VectorIndex& ix) { return ix.size(); }) : 0;
}

TEST(VectorIndexManagerTest, RegistryBasics) {
  VectorIndexManager m;
  EXPECT_TRUE(m.empty());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(m.add_vector("L", "emb", NodeId(1), Vec{1, 2, 3}));  // no index: nothing stored
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Searching a pair without an index is an empty answer and not an error.
  EXPECT_TRUE(search(m, "L", "emb", {1, 2, 3}).empty());

  m.create_index("L", "emb", 3, DistanceMetric::Cosine);
  EXPECT_FALSE(m.empty());
  ASSERT_TRUE(m.add_vector("L", "emb", NodeId(1), Vec{1, 0, 0}));
  auto mismatch = m.add_vector("L", "emb", NodeId(2), Vec{1, 0});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), VectorError::Kind::DimensionMismatch);
  auto bad_query = m.search("L", "emb", Vec{1}, 3);
  ASSERT_FALSE(bad_query);
  EXPECT_EQ(bad_query.error(), VectorError::dimension_mismatch(3, 1));
  // The query (2, 0, 0) points the same way as node 1, hence distance 0. Node 2 is absent because
  // its two-element vector was refused.
  EXPECT_EQ(search(m, "L", "emb", {2, 0, 0}), (std::vector<Neighbor>{{NodeId(1), 0.0f}}));

  // The handle is taken before the replacement and must keep the old index and its one vector
  // alive, while new lookups see the empty one.
  auto old = m.get_index("L", "emb");
  m.create_index("L", "emb", 3, DistanceMetric::DotProduct);  // replaces: empty again
  EXPECT_TRUE(search(m, "L", "emb", {1, 0, 0}).empty());
  EXPECT_EQ(old->read([](const VectorIndex& ix) { return ix.size(); }), 1u) << "old handle still usable";
  // Creating the same pair twice leaves one entry in the list.
  EXPECT_EQ(m.list_indices(), (std::vector<IndexKey>{{"L", "emb"}}));
}

TEST(VectorIndexManagerTest, RebuildReplacesContentsAndCountsSkippedItems) {
  VectorIndexManager m;
  m.create_index("Doc", "emb", 3, DistanceMetric::Cosine);
  // Node 99 is not among the rebuild's items, so finding it later would mean that old contents
  // survived.
  m.add_vector("Doc", "emb", NodeId(99), Vec{1, 1, 1});
  std::vector<VectorIndexManager::Item> items;
  for (std::uint64_t i = 1; i <= 10; ++i) {
    // Ids 3, 6 and 9 get two elements instead of three, which gives the 7 indexed and 3 skipped in
    // the message.
    items.emplace_back(NodeId(i), i % 3 == 0 ? Vec{1, 2} : Vec{1, 2, static_cast<float>(i)});
  }
  testing::internal::CaptureStderr();
  m.rebuild_for_label("Doc", "emb", items);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vector] rebuild Doc.emb: indexed 7 vectors, skipped 3 with mismatched dimension (expected 3)\n");
  EXPECT_EQ(size_of(m, "Doc", "emb"), 7u);
  for (const auto& hit : search(m, "Doc", "emb", {1, 1, 1}, 100)) EXPECT_NE(hit.node_id, NodeId(99));

  // The two items left both have the right length, so nothing is reported. The size must become 2,
  // since a rebuild starts from nothing and does not add to the earlier 7.
  items.resize(2);
  testing::internal::CaptureStderr();
  m.rebuild_for_label("Doc", "emb", items);
  m.rebuild_for_label("Nope", "emb", items);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(size_of(m, "Doc", "emb"), 2u);
  EXPECT_EQ(size_of(m, "Nope", "emb"), 0u);
}

TEST(VectorIndexManagerTest, PropertyWritesTable) {
  struct Case {
    const char* name;
    std::vector<PV> writes;  // successive values of L.emb on node 1; a Null means removal
    std::vector<Neighbor> expected;  // search for (1, 2.5, 3) afterwards
  };
  auto arr = [](std::initializer_list<PV> items) { return PV::array(PV::Array(items)); };
  // Integers and floats may be mixed in an array and are stored as one float vector, which matches
  // the query exactly at distance 0.
  const PV numbers = arr({PV::integer(1), PV::floating(2.5), PV::integer(3)});
  // This is the exact opposite of the first value, so distance 2 shows that the new vector took
  // the old one's place.
  const PV other = PV::vector({-1.0f, -2.5f, -3.0f});
  const Case cases[] = {
      {"array of numbers", {numbers}, {{NodeId(1), 0.0f}}},
      {"array with a string", {arr({PV::integer(1), PV::string("x"), PV::integer(3)})}, {}},
      {"wrong length", {arr({PV::integer(1), PV::integer(2)})}, {}},
      {"changed value replaces", {numbers, other}, {{NodeId(1), 2.0f}}},
      {"wrong length replaces with nothing", {numbers, arr({PV::integer(1)})}, {}},
      {"non-vector value takes it out", {numbers, PV::string("text")}, {}},
      {"removal takes it out", {numbers, PV::null()}, {}},
  };
  for (const auto& c : cases) {
    VectorIndexManager m;
    m.create_index("L", "emb", 3, DistanceMetric::Cosine);
    // The second label has no index, and its presence must not disturb the update of the first.
    const LabelSet ls = labels({"L", "Unindexed"});
    std::optional<PV> current;
    for (const auto& w : c.writes) {
      // Null stands for an absent property on either side. The old pointer refers into current, so
      // current may only be overwritten after the call has returned.
      const PV* old = current ? &*current : nullptr;
      const PV* next = w.is_null() ? nullptr : &w;
      m.apply_property_set(ls, "emb", old, next, NodeId(1));
      current = next ? std::optional<PV>(w) : std::nullopt;
    }
    EXPECT_EQ(search(m, "L", "emb", {1, 2.5f, 3}), c.expected) << c.name;
  }
}

TEST(VectorIndexManagerTest, EventsTable) {
  struct Case {
    const char* name;
    IndexEvent event;
    // The deletion row expects 0 in B although its event names only label A: a deleted node must
    // leave the indexes of other labels too. Removing label A, in contrast, leaves B at 1.
    std::size_t in_a, in_a_other, in_b;  // node 7's presence in (A, emb), (A, alt), (B, emb)
  };
  auto props = [] {
    PropertyMap p;
    p.emplace("emb", PV::vector({1, 0}));
    p.emplace("alt", PV::vector({0, 1}));
    // A text property among the vectors must simply be passed over when a label event walks
    // through the properties.
    p.emplace("name", PV::string("x"));
    return p;
  };
  const Case cases[] = {
      {"node deleted", IndexEvent::node_deleted("g", NodeId(7), {"A"}, props()), 0, 0, 0},
      {"label A removed", IndexEvent::label_removed("g", NodeId(7), "A", props()), 0, 0, 1},
      {"label B added", IndexEvent::label_added("g", NodeId(7), "B", props()), 1, 1, 1},
      {"label C added", IndexEvent::label_added("g", NodeId(7), "C", props()), 1, 1, 1},
  };
  for (const auto& c : cases) {
    VectorIndexManager m;
    m.create_index("A", "emb", 2, DistanceMetric::Cosine);
    m.create_index("A", "alt", 2, DistanceMetric::Cosine);
    m.create_index("B", "emb", 2, DistanceMetric::Cosine);
    m.add_vector("A", "emb", NodeId(7), Vec{1, 0});
    m.add_vector("A", "alt", NodeId(7), Vec{0, 1});
    // Present in B too unless the event is what brings it there.
    if (!std::holds_alternative<IndexEvent::LabelAdded>(c.event.change) ||
        std::get<IndexEvent::LabelAdded>(c.event.change).label != "B") {
      // For the event that adds label B the index starts without node 7, so a count of 1
      // afterwards can only come from the event.
      m.add_vector("B", "emb", NodeId(7), Vec{1, 0});
    }
    m.apply_event(c.event);
    EXPECT_EQ(size_of(m, "A", "emb"), c.in_a) << c.name;
    EXPECT_EQ(size_of(m, "A", "alt"), c.in_a_other) << c.name;
    EXPECT_EQ(size_of(m, "B", "emb"), c.in_b) << c.name;
  }
}

TEST(VectorIndexManagerTest, DeletedNodesIdReusedByAnUnrelatedNode) {
  VectorIndexManager m;
  m.create_index("A", "emb", 2, DistanceMetric::Cosine);
  m.add_vector("A", "emb", NodeId(3), Vec{1, 0});
  // The event carries no properties, so the removal has to work from the node id without knowing
  // the old vector.
  m.apply_event(IndexEvent::node_deleted("g", NodeId(3), {"A"}, {}));
  EXPECT_TRUE(search(m, "A", "emb", {1, 0}).empty());
  PV fresh = PV::vector({0, 1});
  // No old value is passed, as for a brand new node. Distance 1 from the query shows the new
  // vector, since the old one would give 0.
  m.apply_property_set(labels({"A"}), "emb", nullptr, &fresh, NodeId(3));
  EXPECT_EQ(search(m, "A", "emb", {1, 0}), (std::vector<Neighbor>{{NodeId(3), 1.0f}}));
}

TEST(VectorIndexManagerTest, VectorFormTable) {
  struct Case {
    PV value;
    bool expected;
  };
  // An empty array counts as a vector because it holds nothing that is not a number, while a
  // single null among numbers is enough to rule an array out.
  const Case cases[] = {
      {PV::vector({1, 2}), true},
      {PV::array({}), true},
      {PV::array({PV::integer(1), PV::floating(2)}), true},
      {PV::array({PV::integer(1), PV::null()}), false},
      {PV::string("1,2"), false},
      {PV::null(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_vector_form(c.value), c.expected) << c.value.debug();
    // The quick check must agree with the real conversion on each value, or a caller relying on it
    // could expect a vector that the conversion does not deliver.
    EXPECT_EQ(has_vector_form(c.value), c.value.to_vector().has_value()) << c.value.debug();
  }
}

}  // namespace
}  // namespace tavrisk::vector
