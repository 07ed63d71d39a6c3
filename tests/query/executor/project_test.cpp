/*
 * Tests ProjectOperator, which evaluates a list of expressions for each input row and binds the
 * results under the given names. A bare variable is turned from a reference into a full node or
 * relationship, unless the operator was told to pass references on; references nested in other
 * expressions stay as they are. Rows come either from a fixed list or from a real node scan, since
 * passing ids and pushing down a limit depend on what the input offers.
 */
#include <gtest/gtest.h>

#include "eval_fixture.h"
#include "ops_fixture.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/project/project.h"
#include "query/executor/scan/node_scan.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using testing_ops::run_rows;
using testing_ops::FixedRows;
using Rows = std::vector<std::string>;

OperatorPtr rows_of(std::vector<Record> rows) { return std::make_unique<FixedRows>(std::move(rows)); }

TEST(ProjectTest, MaterialisesVariablesOnly) {
  EvalFixture f;
  // Set so that the check at the end of the test can show the projection does not carry matched
  // edges into its output rows.
  f.row.matched_edges = {1};
  std::vector<std::pair<Expression, std::string>> items;
  items.emplace_back(var("n"), "n");
  items.emplace_back(prop("n", "name"), "name");
  items.emplace_back(list({var("n")}), "refs");
  items.emplace_back(var("r"), "r");
  items.emplace_back(bin(var("n"), query::BinaryOp::Eq, var("m")), "same");
  ProjectOperator op(rows_of({f.row}), std::move(items));
  auto b = testing_ops::RowPuller(op, f.store).next_batch(10);
  ASSERT_TRUE(b && *b);
  const Record& out = (*b)->records.at(0);
  // The same variable is asked for twice: alone it becomes a full node with its labels, while
  // inside the list it is still a reference.
  ASSERT_NE(out.get("n")->as_node(), nullptr);
  EXPECT_TRUE(out.get("n")->as_node()->node.has_label("Person"));
  EXPECT_EQ(*out.get("name"), Value(PropertyValue::string("Alice")));
  ASSERT_NE(out.get("refs")->as_list(), nullptr);
  EXPECT_NE(out.get("refs")->as_list()->at(0).as_node_ref(), nullptr);
  ASSERT_NE(out.get("r")->as_edge(), nullptr);
  EXPECT_EQ(out.get("r")->as_edge()->edge.edge_type, "KNOWS");
  EXPECT_EQ(*out.get("same"), Value(PropertyValue::boolean(false)));
  EXPECT_TRUE(out.matched_edges.empty());
}

TEST(ProjectTest, ErrorsEmptyItemsAndRebinding) {
  EvalFixture f;
  // The row keeps its reference k to the deleted node. Projecting the bare variable has to fetch
  // that node, so the stale reference becomes an error instead of an empty node.
  ASSERT_TRUE(f.store.delete_node("t", f.empty));
  std::vector<std::pair<Expression, std::string>> gone;
  gone.emplace_back(var("k"), "k");
  ProjectOperator deleted(rows_of({f.row}), std::move(gone));
  EXPECT_EQ(run_rows(deleted, f.store), Rows{"error: Runtime error: Node NodeId(3) not found"});

  std::vector<std::pair<Expression, std::string>> unbound;
  unbound.emplace_back(var("zz"), "zz");
  ProjectOperator missing(rows_of({f.row}), std::move(unbound));
  EXPECT_EQ(run_rows(missing, f.store), Rows{"error: Variable not found: zz"});

  // No items still means one output row per input row: two empty rows, not an empty result.
  ProjectOperator nothing(rows_of({f.row, f.row}), {});
  EXPECT_EQ(run_rows(nothing, f.store), (Rows{"", ""}));

  // A repeated name overwrites in place: x takes 1, then 3, and stays ahead of y, so no second x
  // column appears.
  std::vector<std::pair<Expression, std::string>> twice;
  twice.emplace_back(lit_int(1), "x");
  twice.emplace_back(lit_int(2), "y");
  twice.emplace_back(lit_int(3), "x");
  ProjectOperator rebound(rows_of({f.row}), std::move(twice));
  EXPECT_EQ(run_rows(rebound, f.store), Rows{"x=Integer(3) y=Integer(2)"});
}

// A node item over an id column hands the ids up as they are, only when
// asked; every other item is evaluated as usual.
TEST(ProjectTest, PassesReferencesWhenAsked) {
  EvalFixture f;
  // Builds a fresh list for each operator, so both projections get identical items and differ only
  // in the call to pass_references().
  auto items = [] {
    std::vector<std::pair<Expression, std::string>> out;
    out.emplace_back(var("n"), "n");
    out.emplace_back(prop("n", "name"), "name");
    out.emplace_back(list({var("n")}), "refs");
    out.emplace_back(var("n"), "again");
    return out;
  };
  ProjectOperator plain(std::make_unique<NodeScanOperator>("n", std::vector<graph::Label>{"Person"}), items());
  ProjectOperator passing(std::make_unique<NodeScanOperator>("n", std::vector<graph::Label>{"Person"}), items());
  passing.pass_references();
  using runtime::ColumnType;
  EXPECT_EQ(plain.column_types(), (std::vector<ColumnType>(4, ColumnType::Value)));
  // Only the two bare uses of n become id columns. The property and the list are computed values,
  // even though the list contains the same node.
  EXPECT_EQ(passing.column_types(),
            (std::vector<ColumnType>{ColumnType::NodeId, ColumnType::Value, ColumnType::Value, ColumnType::NodeId}));
  // The same rows either way; the ids read back as references to the nodes.
  EXPECT_EQ(run_rows(passing, f.store), run_rows(plain, f.store));
  const Rows rows = run_rows(passing, f.store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].starts_with("n=N1 name=")) << rows[0];
  EXPECT_TRUE(rows[0].ends_with(" refs=[N1] again=N1")) << rows[0];

  // A variable that its input holds as a value stays a value; a reference
  // in it goes up as the reference, where a plain projection copies it.
  auto over_values = [] {
    std::vector<std::pair<Expression, std::string>> out;
    out.emplace_back(var("n"), "n");
    out.emplace_back(var("r"), "r");
    return out;
  };
  // FixedRows delivers its variables as values, not as an id column, so asking for references
  // leaves both column types as they were.
  ProjectOperator values(rows_of({f.row}), over_values());
  values.pass_references();
  EXPECT_EQ(values.column_types(), (std::vector<ColumnType>(2, ColumnType::Value)));
  auto b = testing_ops::RowPuller(values, f.store).next_batch(10);
  ASSERT_TRUE(b && *b) << (b ? "" : b.error().to_string());
  const Record& out = (*b)->records.at(0);
  EXPECT_NE(out.get("n")->as_node_ref(), nullptr);
  EXPECT_NE(out.get("r")->as_edge_ref(), nullptr);
}

TEST(ProjectTest, LimitsAndDescribe) {
  std::vector<std::pair<Expression, std::string>> items;
  items.emplace_back(var("n"), "n");
  items.emplace_back(prop("n", "name"), "name");
  ProjectOperator empty(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{}), items);
  // An exhausted input is a success that carries false, not an error, so the two checks below must
  // stay separate.
  auto b = testing_ops::RowPuller(empty, testing_ops::fake_store()).next_batch(5);
  ASSERT_TRUE(b);
  EXPECT_FALSE(*b);

  // A projection gives one row per input row, so a limit of 3 holds equally for its input. Whether
  // the push succeeds is up to that input: the scan accepts it, the fixed rows do not.
  ProjectOperator over_scan(std::make_unique<NodeScanOperator>("n", std::vector<graph::Label>{}), items);
  EXPECT_TRUE(over_scan.try_push_limit(3));
  ProjectOperator over_rows(rows_of({}), items);
  EXPECT_FALSE(over_rows.try_push_limit(3));
  // An item whose text equals its output name is printed once, as n; otherwise the name follows
  // after AS.
  EXPECT_EQ(over_scan.describe().format(), "Project (n, n.name AS name)\n+- NodeScan (var=n, all labels)\n");
}

}  // namespace
}  // namespace tavrisk::executor
