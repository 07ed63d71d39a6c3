/*
 * Checks that property indexes and unique constraints follow the writes, events and rollbacks
 * applied to them. The registry tests come first, then a table for the uniqueness check, then
 * maintenance through property writes and node or label events. Most maintenance tests go through
 * the write helper, which asks check_unique first and changes the indexes only if the value is
 * accepted. A PropertyMap kept by the test plays the node's stored properties and supplies the old
 * value that has to leave the index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "index/manager.h"

namespace tavrisk::index {
namespace {

using graph::GraphError;
using graph::IndexEvent;
using graph::LabelSet;
using graph::PropertyMap;
using PV = PropertyValue;

LabelSet labels(std::initializer_list<const char*> ls) {
  LabelSet out;
  for (const char* l : ls) out.insert(l);
  return out;
}

PropertyMap props(std::initializer_list<std::pair<const char*, PV>> entries) {
  PropertyMap m;
  for (const auto& [k, v] : entries) m.emplace(k, v);
  return m;
}

// Sorted so that expectations do not depend on the order in which an index returns ids. A missing
// index and a value without matches both give an empty list; indexed_equality_count tells those
// two apart.
std::vector<NodeId> sorted_lookup(const IndexManager& m, const char* label, const char* key, const PV& v) {
  auto handle = m.get_index(label, key);
  if (!handle) return {};
  auto out = handle->lookup(v);
  std::sort(out.begin(), out.end());
  return out;
}

// Writes key = value on a node the way the store does: check, then maintain.
std::expected<void, GraphError> write(IndexManager& m, PropertyMap& node_props, const LabelSet& node_labels,
                                      NodeId id, const char* key, PV value) {
  // Returns before anything is touched, so a refused write leaves the indexes and node_props as
  // they were.
  if (auto ok = m.check_unique(node_labels, key, value, id); !ok) return ok;
  // Stays unset on the first write of a key, and is then passed on as a null pointer: there is no
  // old entry to take out. It is a copy, so it does not depend on the map entry that is
  // overwritten below.
  std::optional<PV> old;
  if (auto it = node_props.find(key); it != node_props.end()) old = it->second;
  m.apply_property_set(node_labels, key, old ? &*old : nullptr, &value, id);
  // The value is moved only now, because apply_property_set reads it through a pointer on the line
  // before.
  node_props[key] = std::move(value);
  return {};
}

TEST(IndexManagerTest, RegistryBasics) {
  IndexManager m;
  EXPECT_FALSE(m.has_index("L", "p"));
  EXPECT_EQ(m.get_index("L", "p"), nullptr);
  // No count at all means there is no index; an index that lacks the value answers 0, as the query
  // for 9 shows further down.
  EXPECT_EQ(m.indexed_equality_count("L", "p", PV::integer(1)), std::nullopt);
  m.index_insert("L", "p", PV::integer(1), NodeId(1));  // no index: dropped

  m.create_index("L", "p");
  m.index_insert("L", "p", PV::integer(1), NodeId(1));
  m.index_insert("L", "p", PV::integer(1), NodeId(2));
  m.create_index("L", "p");  // keeps the existing index and its contents
  EXPECT_EQ(m.indexed_equality_count("L", "p", PV::integer(1)), 2u);
  EXPECT_EQ(m.indexed_equality_count("L", "p", PV::integer(9)), 0u);
  EXPECT_FALSE(m.has_index("l", "p")) << "labels are case sensitive";

  // Taken before the drop to show that the handle shares ownership: dropping removes the index
  // from the registry but does not destroy it while someone still holds it.
  auto handle = m.get_index("L", "p");
  m.drop_index("L", "p");
  m.drop_index("L", "p");  // absent: nothing happens
  EXPECT_FALSE(m.has_index("L", "p"));
  EXPECT_EQ(m.get_index("L", "p"), nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->count(PV::integer(1)), 2u) << "a handle taken before the drop still reads";
  EXPECT_TRUE(m.list_indexes().empty());
}

TEST(IndexManagerTest, UniqueConstraintRegistry) {
  IndexManager m;
  EXPECT_FALSE(m.has_any_unique_constraints());
  // The index is made and filled before the constraint, so the count checked below would fall to 0
  // if creating the constraint replaced it.
  m.create_index("User", "uid");
  m.index_insert("User", "uid", PV::integer(7), NodeId(1));
  m.create_unique_constraint("User", "uid");
  m.create_unique_constraint("Team", "name");
  EXPECT_TRUE(m.has_any_unique_constraints());
  EXPECT_TRUE(m.has_unique_constraint("User", "uid"));
  EXPECT_FALSE(m.has_unique_constraint("User", "name"));
  // The constraint comes with a property index; an existing one keeps its contents.
  EXPECT_EQ(m.indexed_equality_count("User", "uid", PV::integer(7)), 1u);
  EXPECT_TRUE(m.has_index("Team", "name"));
  auto keys = m.list_constraints();
  // Sorted first, so the test does not rely on the order in which the registries list their keys.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<PropertyIndexKey>{{"Team", "name"}, {"User", "uid"}}));
  auto index_keys = m.list_indexes();
  std::sort(index_keys.begin(), index_keys.end());
  // The two lists agree because both constraints have an index and no index here stands without a
  // constraint.
  EXPECT_EQ(index_keys, keys);

  // The property index already has node 1 under 7, but the constraint keeps its own entries, which
  // constraint_insert fills.
  EXPECT_EQ(m.unique_constraint_holder("User", "uid", PV::integer(7)), std::nullopt)
      << "creating a constraint enters no values";
  m.constraint_insert("User", "uid", PV::integer(1), NodeId(4));
  EXPECT_EQ(m.unique_constraint_holder("User", "uid", PV::integer(1)), NodeId(4));
  // Integer 1 and float 1.0 are different keys to a constraint, so the float has no holder.
  EXPECT_EQ(m.unique_constraint_holder("User", "uid", PV::floating(1.0)), std::nullopt);
  // Without such a constraint the answer is the same as for a free value: no holder.
  EXPECT_EQ(m.unique_constraint_holder("Nope", "uid", PV::integer(1)), std::nullopt);
  m.constraint_remove("User", "uid", PV::integer(1), NodeId(4));
  EXPECT_EQ(m.unique_constraint_holder("User", "uid", PV::integer(1)), std::nullopt);
}

TEST(IndexManagerTest, UniquenessCheckTable) {
  IndexManager m;
  m.create_unique_constraint("User", "uid");
  m.create_unique_constraint("B", "k");
  // Node 3 is entered as holder under both constraints, so a row's outcome depends on the labels,
  // key, value and node it asks with.
  m.constraint_insert("User", "uid", PV::integer(42), NodeId(3));
  m.constraint_insert("B", "k", PV::string("x"), NodeId(3));

  struct Case {
    const char* name;
    LabelSet labels;
    const char* key;
    PV value;
    std::uint64_t node;
    const char* error;  // null: accepted
  };
  // A refusal needs a constrained label and key pair, a non-null value of the same kind, and a
  // holder other than the asking node. In the last row the node has labels A and B, and the
  // message names B, the one with the constraint.
  const Case cases[] = {
      {"another holder", labels({"User"}), "uid", PV::integer(42), 5,
       "Constraint violation: :User(uid) already has value Integer(42) on node NodeId(3)"},
      {"the holder itself", labels({"User"}), "uid", PV::integer(42), 3, nullptr},
      {"null skips the check", labels({"User"}), "uid", PV::null(), 5, nullptr},
      {"float is another value", labels({"User"}), "uid", PV::floating(42.0), 5, nullptr},
      {"unconstrained label", labels({"Admin"}), "uid", PV::integer(42), 5, nullptr},
      {"unconstrained key", labels({"User"}), "name", PV::integer(42), 5, nullptr},
      {"no labels", labels({}), "uid", PV::integer(42), 5, nullptr},
      {"only the constrained label asks", labels({"A", "B"}), "k", PV::string("x"), 5,
       "Constraint violation: :B(k) already has value String(\"x\") on node NodeId(3)"},
  };
  // The asking node is 5 except in the row for the holder itself, where 3 rewrites its own value
  // and must not be blocked by it.
  for (const auto& c : cases) {
    auto got = m.check_unique(c.labels, c.key, c.value, NodeId(c.node));
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().kind(), GraphError::Kind::ConstraintViolation) << c.name;
      EXPECT_EQ(got.error().to_string(), c.error) << c.name;
    } else {
      // error() is read only when the expectation fails, since gtest evaluates the streamed
      // message just then; on an accepted value there is no error to read.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().to_string();
    }
  }
}

// A plain index may list several nodes under one value. Node 1 already has 1 here, and node 2 is
// accepted because no constraint exists.
TEST(IndexManagerTest, CheckSkipsStoresWithoutConstraints) {
  IndexManager m;
  m.create_index("User", "uid");
  m.index_insert("User", "uid", PV::integer(1), NodeId(1));
  EXPECT_TRUE(m.check_unique(labels({"User"}), "uid", PV::integer(1), NodeId(2)).has_value());
}

// Writes skip the index registry while it is empty: an index made, dropped,
// brought back by a rolled-back drop or taken back by a rolled-back create
// must each leave writes reaching exactly the indexes that exist.
TEST(IndexManagerTest, WritesFollowTheRegistryThroughDropsAndRollbacks) {
  IndexManager m;
  const LabelSet person = labels({"Person"});
  const PV one = PV::integer(1);
  auto count = [&] { return m.indexed_equality_count("Person", "uid", one); };
  // Node 1 is written while no index exists and is not entered later: creating the index does not
  // look back at earlier writes, so the count after the next write is 1 and not 2.
  m.apply_property_set(person, "uid", nullptr, &one, NodeId(1));
  EXPECT_EQ(count(), std::nullopt);
  m.create_index("Person", "uid");
  m.apply_property_set(person, "uid", nullptr, &one, NodeId(2));
  EXPECT_EQ(count(), 1u);
  // The drop is undone with the contents intact. Node 2 is still entered, and node 3 joins it for
  // a count of 2, which also shows that writes reach the restored index.
  m.begin_undo();
  m.drop_index("Person", "uid");
  m.rollback_undo();
  m.apply_property_set(person, "uid", nullptr, &one, NodeId(3));
  EXPECT_EQ(count(), 2u);
  m.drop_index("Person", "uid");
  EXPECT_EQ(count(), std::nullopt);
  // This time the creation is undone, so the index goes away together with node 4's entry, and the
  // count returns to having no answer.
  m.begin_undo();
  m.create_index("Person", "uid");
  m.apply_property_set(person, "uid", nullptr, &one, NodeId(4));
  EXPECT_EQ(count(), 1u);
  m.rollback_undo();
  EXPECT_EQ(count(), std::nullopt);
  // A new index under the same key starts empty: the count of 1 is node 5 alone, without nodes 2,
  // 3 or 4 from before.
  m.create_index("Person", "uid");
  m.apply_property_set(person, "uid", nullptr, &one, NodeId(5));
  EXPECT_EQ(count(), 1u);
}

// A fixture with two labels: User has a unique constraint on uid (and so an
// index), Person an index on uid only.
class MaintenanceTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so every TEST_F starts with these two
  // registrations and no values.
  void SetUp() override {
    m.create_unique_constraint("User", "uid");
    m.create_index("Person", "uid");
  }
  IndexManager m;
};

// One write has to update two indexes and a constraint, because the node carries both labels.
// Moving from 10 to 20 must take node 3 out of the old value in each of them, or 10 would stay
// blocked for others.
TEST_F(MaintenanceTest, ValueChangeMovesTheIdAndFreesTheOldValue) {
  PropertyMap n3, n5;
  const LabelSet both = labels({"User", "Person"});
  ASSERT_TRUE(write(m, n3, both, NodeId(3), "uid", PV::integer(10)));
  ASSERT_TRUE(write(m, n3, both, NodeId(3), "uid", PV::integer(20)));
  for (const char* label : {"User", "Person"}) {
    EXPECT_EQ(m.indexed_equality_count(label, "uid", PV::integer(10)), 0u) << label;
    EXPECT_EQ(sorted_lookup(m, label, "uid", PV::integer(20)), std::vector<NodeId>{NodeId(3)}) << label;
    // Counts distinct values: after the move the entry for 10 is gone altogether, not left behind
    // with an empty set of ids.
    EXPECT_EQ(m.get_index(label, "uid")->read([](const PropertyIndex& ix) { return ix.key_count(); }), 1u);
  }
  // The value node 3 gave up is free for another node; its current one is not.
  EXPECT_TRUE(write(m, n5, both, NodeId(5), "uid", PV::integer(10)));
  // Node 5 holds 10 by now. The check fails on 20 before any index changes, and the message names
  // node 3 as the holder.
  auto refused = write(m, n5, both, NodeId(5), "uid", PV::integer(20));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Constraint violation: :User(uid) already has value Integer(20) on node NodeId(3)");
}

// Null can be looked up in a property index, but it takes no part in uniqueness, so any number of
// nodes may have it. Overwriting 1 with null still has to release 1 from the constraint.
TEST_F(MaintenanceTest, NullEntersPropertyIndexButNotConstraint) {
  PropertyMap n1;
  ASSERT_TRUE(write(m, n1, labels({"User"}), NodeId(1), "uid", PV::integer(1)));
  ASSERT_TRUE(write(m, n1, labels({"User"}), NodeId(1), "uid", PV::null()));
  EXPECT_EQ(m.indexed_equality_count("User", "uid", PV::null()), 1u);
  EXPECT_EQ(m.indexed_equality_count("User", "uid", PV::integer(1)), 0u);
  EXPECT_EQ(m.unique_constraint_holder("User", "uid", PV::integer(1)), std::nullopt);
  EXPECT_EQ(m.unique_constraint_holder("User", "uid", PV::null()), std::nullopt);
}

TEST_F(MaintenanceTest, PropertyRemovalFreesTheValue) {
  const PV v = PV::integer(7);
  m.apply_property_set(labels({"User"}), "uid", nullptr, &v, NodeId(1));
  // A null new value means removal. The old value has to be passed, since it names the entry to
  // take out of the index and the constraint.
  m.apply_property_set(labels({"User"}), "uid", &v, nullptr, NodeId(1));
  EXPECT_EQ(m.indexed_equality_count("User", "uid", v), 0u);
  EXPECT_EQ(m.unique_constraint_holder("User", "uid", v), std::nullopt);
}

// Each row starts from node 3 entered under uid 42 for both labels and then applies one event.
// Deleting the node clears both labels, removing a label clears that label's entries alone, and
// adding a label without an index changes nothing.
TEST_F(MaintenanceTest, EventsTable) {
  struct Case {
    const char* name;
    IndexEvent event;
    // After the event: whether node 3 is still under uid 42 in each pair.
    bool user_index, user_constraint, person_index;
  };
  // Events carry the node's properties because these tell which entries to enter or remove. The
  // name property has no index and is there to be passed over.
  auto node_props = [] { return props({{"uid", PV::integer(42)}, {"name", PV::string("n")}}); };
  const Case cases[] = {
      {"node deleted", IndexEvent::node_deleted("g", NodeId(3), {"User", "Person"}, node_props()), false, false,
       false},
      {"User removed", IndexEvent::label_removed("g", NodeId(3), "User", node_props()), false, false, true},
      {"Person removed", IndexEvent::label_removed("g", NodeId(3), "Person", node_props()), true, true, false},
      {"unindexed label added", IndexEvent::label_added("g", NodeId(3), "Other", node_props()), true, true, true},
  };
  for (const auto& c : cases) {
    // A new manager for each row, since an event changes the state and the next row needs the full
    // starting point again.
    IndexManager fresh;
    fresh.create_unique_constraint("User", "uid");
    fresh.create_index("Person", "uid");
    PropertyMap n3;
    ASSERT_TRUE(write(fresh, n3, labels({"User", "Person"}), NodeId(3), "uid", PV::integer(42)));
    fresh.apply_event(c.event);
    EXPECT_EQ(fresh.indexed_equality_count("User", "uid", PV::integer(42)), c.user_index ? 1u : 0u) << c.name;
    EXPECT_EQ(fresh.unique_constraint_holder("User", "uid", PV::integer(42)).has_value(), c.user_constraint)
        << c.name;
    EXPECT_EQ(fresh.indexed_equality_count("Person", "uid", PV::integer(42)), c.person_index ? 1u : 0u)
        << c.name;
    // A value the node no longer holds under User is free for another node.
    auto other = fresh.check_unique(labels({"User"}), "uid", PV::integer(42), NodeId(9));
    // The check refuses node 9 exactly while node 3 still holds 42 under User, so the expectation
    // is the opposite of user_constraint.
    EXPECT_EQ(other.has_value(), !c.user_constraint) << c.name;
  }
}

TEST_F(MaintenanceTest, LabelAddedEntersOnlyTheAddedLabel) {
  m.create_index("Extra", "uid");
  // The event names one label, and just that label's indexes take the values. Person has an index
  // on uid too, but its count for 5 stays 0.
  m.apply_event(IndexEvent::label_added("g", NodeId(8), "Extra",
                                        props({{"uid", PV::integer(5)}, {"unset", PV::null()}})));
  EXPECT_EQ(m.indexed_equality_count("Extra", "uid", PV::integer(5)), 1u);
  EXPECT_EQ(m.indexed_equality_count("Person", "uid", PV::integer(5)), 0u);
  m.apply_event(IndexEvent::label_added("g", NodeId(8), "User", props({{"uid", PV::integer(5)}})));
  // For a label with a constraint the added node also becomes the holder of its value, so later
  // writes by other nodes are checked against it.
  EXPECT_EQ(m.unique_constraint_holder("User", "uid", PV::integer(5)), NodeId(8));
}

TEST_F(MaintenanceTest, DeletedNodeNoLongerBlocksItsValue) {
  PropertyMap n3, n4;
  const LabelSet user = labels({"User"});
  ASSERT_TRUE(write(m, n3, user, NodeId(3), "uid", PV::integer(42)));
  // The refused write leaves n4 empty, so the retry at the end counts as a first write with no old
  // value to remove.
  ASSERT_FALSE(write(m, n4, user, NodeId(4), "uid", PV::integer(42)));
  // n3 supplies uid 42, which lets the deletion find and release node 3's hold; the same write by
  // node 4 then succeeds and makes it the new holder.
  m.apply_event(IndexEvent::node_deleted("g", NodeId(3), {"User"}, n3));
  EXPECT_TRUE(write(m, n4, user, NodeId(4), "uid", PV::integer(42)));
  EXPECT_EQ(m.unique_constraint_holder("User", "uid", PV::integer(42)), NodeId(4));
}

}  // namespace
}  // namespace tavrisk::index
