// The schema operators by themselves: the read-only refusals and EXPLAIN
// lines, the one-row-then-end rhythm of the statements, rows computed at the
// first pull and again in a new run, and the listings' edge cases that the
// query language cannot set up (names holding "|", more than 1000
// relationships of a type).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/schema/composite_create_index.h"
#include "query/executor/schema/create_constraint.h"
#include "query/executor/schema/create_index.h"
#include "query/executor/schema/create_vector_index.h"
#include "query/executor/schema/drop_index.h"
#include "query/executor/schema/schema_visualization.h"
#include "query/executor/schema/show_constraints.h"
#include "query/executor/schema/show_indexes.h"
#include "query/executor/schema/show_labels.h"
#include "query/executor/schema/show_property_keys.h"
#include "query/executor/schema/show_relationship_types.h"
#include "test_operators.h"

namespace tavrisk::executor {
namespace {

using graph::GraphStore;
using graph::NodeId;
using graph::PropertyValue;

using testing_ops::RowPuller;

// The rows `rows` has left, each as its values "a|b|c".
std::vector<std::string> run_rows(RowPuller& rows) {
  std::vector<std::string> out;
  while (true) {
    auto row = rows.next();
    // EXPECT only records a failure, so the next line has to leave the loop on an error as well as
    // at the end. The message is built only when the check fails, which keeps error() from being
    // called on a good row.
    EXPECT_TRUE(row.has_value()) << row.error().to_string();
    if (!row || !*row) return out;
    std::string line;
    for (const Binding& b : (*row)->bindings) {
      // The bar goes between values only, so a listing with one column gives the bare name.
      if (!line.empty()) line += '|';
      // A value that is not a property is shown as "?", which makes it stand out in a comparison
      // instead of stopping the test.
      line += b.value.as_property() ? std::string(b.value.as_property()->as_string()) : "?";
    }
    out.push_back(line);
  }
}

// Every row of one run of the operator, as above.
std::vector<std::string> run_rows(const PhysicalOperator& op, const GraphStore& store) {
  // Each call makes its own puller and so starts a new run, whereas the overload above goes on
  // from where its puller stands.
  RowPuller rows(op, store);
  return run_rows(rows);
}

// Holds a function that builds the operator, not the operator itself: a braced vector list copies
// its elements, and the pointer from make_unique cannot be copied. The refusal text leaves out the
// "Runtime error: " prefix, which is added where it is compared.
struct Statement {
  std::function<OperatorPtr()> make;
  std::string refusal;
  std::string explain;
};

TEST(SchemaOperators, StatementsRefuseReadOnlyPullsAndDescribeThemselves) {
  // The index and vector index statements print "Unknown" in place of a line of their own. Single
  // and composite index creation share one refusal text.
  const std::vector<Statement> statements = {
      {[] { return std::make_unique<CreateIndexOperator>("L", "k"); },
       "CREATE INDEX writes and cannot run in a read-only statement", "Unknown\n"},
      {[] { return std::make_unique<CompositeCreateIndexOperator>("Person", std::vector<std::string>{"name", "age"}); },
       "CREATE INDEX writes and cannot run in a read-only statement", "CreateCompositeIndex (:Person(name, age))\n"},
      {[] { return std::make_unique<DropIndexOperator>("L", "k"); },
       "DROP INDEX writes and cannot run in a read-only statement", "DropIndex (:L(k))\n"},
      {[] { return std::make_unique<CreateConstraintOperator>("User", "email"); },
       "CREATE CONSTRAINT writes and cannot run in a read-only statement", "CreateConstraint (UNIQUE :User(email))\n"},
      {[] { return std::make_unique<CreateVectorIndexOperator>("D", "e", "cosine", 3); },
       "CREATE VECTOR INDEX writes and cannot run in a read-only statement", "Unknown\n"},
  };
  GraphStore store;
  for (const Statement& s : statements) {
    OperatorPtr op = s.make();
    EXPECT_EQ(op->describe().format(), s.explain);
    EXPECT_TRUE(op->is_mutating());
    // A puller made without the third argument is read-only, and that is what brings on the
    // refusal. Tests that let a statement write pass "t". Each check uses a new puller, so an
    // earlier refusal cannot influence it.
    auto row = RowPuller(*op, store).next();
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().to_string(), "Runtime error: " + s.refusal);
    auto batch = RowPuller(*op, store).next_batch(1);
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error().to_string(), "Runtime error: " + s.refusal);
    // A request for zero rows gives the end of the rows and no refusal, even from a writing
    // statement in a read-only run.
    auto none = RowPuller(*op, store).next_batch(0);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
  }
  // The refusals wrote nothing.
  EXPECT_TRUE(store.property_indexes()->list_indexes().empty());
  EXPECT_TRUE(store.property_indexes()->list_constraints().empty());
  EXPECT_TRUE(store.vector_indexes()->list_indices().empty());
}

TEST(SchemaOperators, StatementHandsUpOneEmptyRowThenTheEndAndRunsAgainInANewRun) {
  GraphStore store;
  DropIndexOperator drop("L", "k");
  // This puller is kept for the whole test: its first pull fails because there is no index yet,
  // and the same run is pulled again once the index exists.
  RowPuller drop_rows(drop, store, "t");
  auto missing = drop_rows.next();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "Runtime error: Index on :L(k) does not exist");

  CreateIndexOperator create("L", "k");
  RowPuller create_rows(create, store, "t");
  // There is room for 1024 rows, but a statement gives exactly one, with no values and no columns.
  // That row only signals that the statement has run.
  auto first = create_rows.next_batch(1024);
  ASSERT_TRUE(first.has_value() && first->has_value());
  ASSERT_EQ((*first)->records.size(), 1u);
  EXPECT_TRUE((*first)->records[0].empty());
  EXPECT_TRUE((*first)->columns.empty());
  // The single row has been handed out, so the same run now reports its end, which is neither
  // another row nor an error.
  auto end = create_rows.next_batch(1024);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());

  // A failed statement keeps nothing and tries again in full on the next pull.
  auto dropped = drop_rows.next();
  ASSERT_TRUE(dropped.has_value() && dropped->has_value());
  EXPECT_FALSE(store.property_indexes()->has_index("L", "k"));
  // A new puller over the same operator runs the statement again in full and restores the index
  // that the drop has just removed.
  ASSERT_TRUE(RowPuller(create, store, "t").next().has_value());
  EXPECT_TRUE(store.property_indexes()->has_index("L", "k"));
}

// Each case fills a new store and then creates the constraint, so the existing values are checked
// at creation. The error names the repeated value with its kind, as in Integer(7).
TEST(SchemaOperators, ConstraintRefusalNamesTheValueAndRegistersNothing) {
  struct Case {
    std::vector<PropertyValue> values;  // one User node each; Null leaves the key out
    std::string error;                  // empty: the constraint is created
  };
  // Nodes without the key never clash, so two nulls beside "x" are accepted. With no User node at
  // all the constraint is still created, and it will apply to nodes added later.
  const std::vector<Case> cases = {
      {{PropertyValue::string("a"), PropertyValue::string("b"), PropertyValue::string("a")},
       "Runtime error: Cannot create unique constraint: duplicate value String(\"a\") for :User(email)"},
      {{PropertyValue::integer(1), PropertyValue::floating(1.0)}, ""},  // different values under a constraint
      {{PropertyValue::integer(7), PropertyValue::integer(7)},
       "Runtime error: Cannot create unique constraint: duplicate value Integer(7) for :User(email)"},
      {{PropertyValue::null(), PropertyValue::null(), PropertyValue::string("x")}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    GraphStore store;
    for (const PropertyValue& v : c.values) {
      // The node is created even when the value is null, so nodes that lack the key are really
      // present when the constraint is checked.
      const NodeId id = store.create_node_with_labels({"User"});
      if (!v.is_null()) ASSERT_TRUE(store.set_node_property("t", id, "email", v));
    }
    CreateConstraintOperator op("User", "email");
    auto row = RowPuller(op, store, "t").next();
    if (c.error.empty()) {
      ASSERT_TRUE(row.has_value()) << row.error().to_string();
      EXPECT_TRUE(store.property_indexes()->has_unique_constraint("User", "email"));
      // Creating the constraint also creates an index on the same label and key.
      EXPECT_TRUE(store.property_indexes()->has_index("User", "email"));
    } else {
      ASSERT_FALSE(row.has_value());
      EXPECT_EQ(row.error().to_string(), c.error);
      EXPECT_FALSE(store.property_indexes()->has_unique_constraint("User", "email"));
      // The duplicate must be found before anything is registered, or else the index would remain
      // without its constraint.
      EXPECT_FALSE(store.property_indexes()->has_index("User", "email"));
    }
  }
}

TEST(SchemaOperators, VectorIndexStatementChecksTheMetricAndReplacesTheIndex) {
  GraphStore store;
  // The vectors (1, 0) and (10, 0) point the same way but differ in length: cosine distance cannot
  // tell them apart, and straight-line distance can.
  for (float x : {1.0f, 10.0f}) {
    const NodeId id = store.create_node_with_labels({"Doc"});
    ASSERT_TRUE(store.set_node_property("t", id, "e", PropertyValue::array({PropertyValue::floating(x),
                                                                               PropertyValue::floating(0.0)})));
  }
  // The metric is checked when the statement runs, not when the operator is built. The error
  // repeats the name as it was given, so an empty name leaves nothing after the colon. "euclidean"
  // is refused too, although "l2" is accepted.
  for (const char* bad : {"dot", "inner_product", "euclidean", ""}) {
    CreateVectorIndexOperator op("Doc", "e", bad, 2);
    auto row = RowPuller(op, store, "t").next();
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().to_string(), std::string("Runtime error: Unsupported similarity metric: ") + bad);
  }
  EXPECT_TRUE(store.vector_indexes()->list_indices().empty());

  const std::vector<float> query{2.0f, 0.0f};
  // Metric names are accepted in either case: "Cosine" here, "L2" and "l2" below.
  CreateVectorIndexOperator cosine("Doc", "e", "Cosine", 2);
  ASSERT_TRUE(RowPuller(cosine, store, "t").next().has_value());
  // Both nodes were there before the index, so hits prove that the statement loads the vectors
  // already stored.
  auto hits = store.vector_search("Doc", "e", query, 2);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_FLOAT_EQ((*hits)[0].distance, 0.0f);  // same direction, both

  // The same label and key with another metric replaces the index. From the query (2, 0) the
  // distances are 2 - 1 = 1 and 10 - 2 = 8. They are plain lengths: squared ones would be 1 and
  // 64, and an index still on cosine would give 0 for both.
  CreateVectorIndexOperator l2("Doc", "e", "L2", 2);
  ASSERT_TRUE(RowPuller(l2, store, "t").next().has_value());
  hits = store.vector_search("Doc", "e", query, 2);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].node_id, NodeId(1));
  EXPECT_FLOAT_EQ((*hits)[0].distance, 1.0f);
  EXPECT_FLOAT_EQ((*hits)[1].distance, 8.0f);

  // Another dimension: the vectors of two components are skipped.
  CreateVectorIndexOperator wider("Doc", "e", "l2", 3);
  ASSERT_TRUE(RowPuller(wider, store, "t").next().has_value());
  // The query has the new dimension of 3. Both stored vectors have two components, so the index
  // holds nothing and the search succeeds without hits.
  hits = store.vector_search("Doc", "e", std::vector<float>{1, 0, 0}, 2);
  ASSERT_TRUE(hits.has_value());
  EXPECT_TRUE(hits->empty());
}

TEST(SchemaOperators, ListingsComputeAtTheFirstPullAndAgainInANewRun) {
  GraphStore store;
  ShowLabelsOperator labels;
  ShowIndexesOperator indexes;
  EXPECT_FALSE(labels.is_mutating());
  EXPECT_EQ(labels.describe().format(), "ShowLabels\n");
  EXPECT_EQ(indexes.describe().format(), "ShowIndexes\n");
  RowPuller label_rows(labels, store);
  // The store is empty here, and this pull fixes the list of label_rows. The nodes created below
  // can reach only new runs.
  EXPECT_TRUE(run_rows(label_rows).empty());

  store.create_node_with_labels({"movie"});
  store.create_node_with_labels({"Person", "Actor"});
  const NodeId gone = store.create_node_with_labels({"Gone"});
  ASSERT_TRUE(label_rows.next().has_value());  // still the empty list of the first pull
  ASSERT_TRUE(store.delete_node("t", gone).has_value());
  // "Gone" is missing because its only node was deleted. The node with two labels gives two rows,
  // and capitals sort before small letters, which puts "movie" last.
  EXPECT_EQ(run_rows(labels, store), (std::vector<std::string>{"Actor", "Person", "movie"}));

  // No node has a "name" value, yet the index is listed: the listing reads the index definitions
  // and not their entries.
  store.create_property_index("Person", "name");
  RowPuller index_rows(indexes, store);
  EXPECT_EQ(run_rows(index_rows), (std::vector<std::string>{"Person|name|BTREE"}));
  // A puller that has reached its end stays there; the next line needs a new run to see the row
  // again.
  EXPECT_TRUE(run_rows(index_rows).empty());
  EXPECT_EQ(run_rows(indexes, store), (std::vector<std::string>{"Person|name|BTREE"}));
}

TEST(SchemaOperators, RelationshipTypesWithoutRelationshipsAreNotListed) {
  GraphStore store;
  const NodeId a = store.create_node_with_labels({"A"});
  const NodeId b = store.create_node_with_labels({"B"});
  auto r = store.create_edge(a, b, "R");
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(store.create_edge(b, a, "Q").has_value());
  // This was the only R relationship, so its type has to vanish from both listings, although the
  // store has known the name.
  ASSERT_TRUE(store.delete_edge(*r).has_value());
  ShowRelationshipTypesOperator types;
  EXPECT_EQ(run_rows(types, store), (std::vector<std::string>{"Q"}));
  SchemaVisualizationOperator triples;
  // A triple reads source label, type, target label: Q runs from b to a, hence B first.
  EXPECT_EQ(run_rows(triples, store), (std::vector<std::string>{"B|Q|A"}));
}

// Names that hold "|" would meet in one joined key: the triples are compared
// name by name instead.
TEST(SchemaOperators, TriplesWhoseNamesHoldABarStayApart) {
  GraphStore store;
  // Joined with a bar, source "x|R" with target "y" and source "x" with target "R|y" both read
  // "x|R|y". The type T is the same too, so a key that puts source and target side by side would
  // merge the two triples into one.
  const NodeId xr = store.create_node_with_labels({"x|R"});
  const NodeId y = store.create_node_with_labels({"y"});
  const NodeId x = store.create_node_with_labels({"x"});
  const NodeId ry = store.create_node_with_labels({"R|y"});
  ASSERT_TRUE(store.create_edge(xr, y, "T").has_value());
  ASSERT_TRUE(store.create_edge(x, ry, "T").has_value());
  // A second relationship with the same three names must not add a row.
  ASSERT_TRUE(store.create_edge(x, ry, "T").has_value());
  SchemaVisualizationOperator triples;
  EXPECT_EQ(run_rows(triples, store), (std::vector<std::string>{"x|R|T|y", "x|T|R|y"}));
}

// Only the first 1000 relationships of each type (by id) are looked at.
TEST(SchemaOperators, PropertyKeysAndTriplesLookAtTheFirstThousandOfEachType) {
  GraphStore store;
  const NodeId a = store.create_node_with_labels({"A"});
  const NodeId b = store.create_node_with_labels({"B"});
  const NodeId c = store.create_node_with_labels({"C"});
  for (int i = 0; i < 1000; ++i) {
    auto e = store.create_edge(a, b, "MANY");
    ASSERT_TRUE(e.has_value());
    ASSERT_TRUE(store.create_edge(b, a, "FEW").has_value());
    // The 1000th MANY relationship is the last one inside the limit, so its key "last" must be
    // listed.
    if (i == 999) store.set_edge_property(*e, "last", PropertyValue::integer(1));
  }
  // This is number 1001 of its type. Neither its key "late" nor its target C may show up yet, and
  // the same goes for the extra FEW relationship below.
  auto late = store.create_edge(a, c, "MANY");
  ASSERT_TRUE(late.has_value());
  store.set_edge_property(*late, "late", PropertyValue::integer(1));
  auto few = store.create_edge(c, c, "FEW");
  ASSERT_TRUE(few.has_value());
  store.set_edge_property(*few, "few", PropertyValue::integer(1));

  ShowPropertyKeysOperator keys;
  // The limit counts each type by itself. The two types alternate in id order, so a limit of 1000
  // over all types together would take in only 500 of MANY and miss "last".
  EXPECT_EQ(run_rows(keys, store), (std::vector<std::string>{"last"}));
  SchemaVisualizationOperator triples;
  EXPECT_EQ(run_rows(triples, store), (std::vector<std::string>{"A|MANY|B", "B|FEW|A"}));

  // Once an early relationship is gone, the next one by id comes in.
  ASSERT_TRUE(store.delete_edge(graph::EdgeId(1)).has_value());
  // With relationship 1 gone, 999 of the early MANY ones are left and number 1001 moves up into
  // the limit, bringing "late" and the triple to C. FEW has lost none, so "few" and its triple
  // from C to C stay out.
  EXPECT_EQ(run_rows(keys, store), (std::vector<std::string>{"last", "late"}));
  EXPECT_EQ(run_rows(triples, store), (std::vector<std::string>{"A|MANY|B", "A|MANY|C", "B|FEW|A"}));
}

}  // namespace
}  // namespace tavrisk::executor
