// Every operator of a planned query says which names its rows bind, by slot:
// the rows each operator hands up must bind exactly its schema's names, in
// slot order. Checked by wrapping every operator of real plans and running
// them over the social graph.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "query/parser/made_names.h"
#include "planner_fixture.h"
#include "query/executor/operator/write_settle.h"
#include "test_operators.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor::planner_testing {
namespace {

std::string names_of(const std::vector<Name>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i].view();
  }
  return out + "]";
}

// Passes every pull through and notes each chunk that is not laid out as the
// wrapped operator's schema says (one column per slot, of the slot's type).
class SchemaCheck : public PhysicalOperator {
 public:
  SchemaCheck(OperatorPtr inner, std::vector<std::string>& faults) : inner_(std::move(inner)), faults_(faults) {}

  StatePtr make_state() const override { return inner_->make_state(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override {
    auto more = inner_->pull(ctx, state, out);
    if (more && *more) check(out);
    return more;
  }
  bool try_push_limit(std::size_t limit) override { return inner_->try_push_limit(limit); }
  std::vector<OperatorPtr*> children_mut() override { return inner_->children_mut(); }
  bool is_mutating() const override { return inner_->is_mutating(); }
  bool writes() const override { return inner_->writes(); }
  OperatorDescription describe() const override { return inner_->describe(); }

 protected:
  Schema output_schema() const override { return inner_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return inner_->column_types(); }

 private:
  void check(const Chunk& chunk) const {
    const Schema& schema = inner_->schema();
    const std::vector<ColumnType>& types = inner_->column_types();
    bool same = chunk.column_count() == schema.size() && types.size() == schema.size();
    for (std::size_t i = 0; same && i < chunk.column_count(); ++i) same = chunk.type(i) == types[i];
    if (!same) {
      faults_.push_back(inner_->describe().name + ": " + std::to_string(chunk.column_count()) +
                        " columns, schema " + names_of(schema.names()));
    }
  }

  OperatorPtr inner_;
  std::vector<std::string>& faults_;
};

void wrap_all(OperatorPtr& slot, std::vector<std::string>& faults) {
  for (OperatorPtr* child : slot->children_mut()) wrap_all(*child, faults);
  slot = std::make_unique<SchemaCheck>(std::move(slot), faults);
}

struct Checked {
  std::vector<std::string> faults;
  std::size_t rows = 0;
  std::string root_schema;
};

Checked run_checked(graph::GraphStore& store, const std::string& text, bool write) {
  Checked out;
  auto query = query::parser::parse_query(text);
  if (!query) {
    ADD_FAILURE() << text << ": " << query.error().to_string();
    return out;
  }
  auto plan = QueryPlanner().plan(*query, store);
  if (!plan) {
    ADD_FAILURE() << text << ": " << plan.error().to_string();
    return out;
  }
  wrap_all(plan->root, out.faults);
  ExecContext ctx = write ? ExecContext::writing(store, "t") : ExecContext(store);
  if (write) prepare_writes(plan->root);
  auto rows = testing_ops::pull_rows(*plan->root, ctx);
  if (!rows) {
    ADD_FAILURE() << text << ": " << rows.error().to_string();
  } else {
    out.rows = rows->size();
  }
  out.root_schema = names_of(plan->root->schema().names());
  return out;
}

TEST(PlanSchemas, EveryOperatorsRowsBindItsSchema) {
  const std::vector<std::string> reads = {
      "MATCH (a:Person)-[r:KNOWS]->(b) RETURN a.name, r.w, b.name",
      "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN c.name",
      "MATCH (a:Person)<-[:KNOWS]-(b)-[:LIKES]-(c) WHERE c.age > 20 RETURN a, b, c",
      "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) RETURN a.name, b.name",
      "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(:Person)-[:KNOWS]->(c) RETURN a.name, c.name",
      "MATCH (a:Person), (c:City) RETURN a.name, c.name",
      "MATCH (a:Person)-[:KNOWS]->(b), (b)-[:LIKES]->(c) RETURN a.name, c.name",
      "MATCH (a)-[:KNOWS]->(b), (a)-[r:LIKES]->(b) RETURN a, b, r",
      "MATCH p = (a:Person {name: 'Alice'})-[:KNOWS*1..3]->(b) RETURN p, b",
      "MATCH (a:Person {name: 'Alice'})-[rs:KNOWS*2]->(b) RETURN rs, b",
      "MATCH p = shortestPath((a:Person {name: 'Alice'})-[:KNOWS*]->(b:Person {name: 'Eve'})) RETURN p",
      "MATCH p = (a:Person) RETURN p",
      "UNWIND [20, 40] AS x MATCH (a:Person) WHERE a.age > x RETURN a.name, x",
      "MATCH (a:Person) WHERE a.age > 30 RETURN a.name ORDER BY a.name SKIP 1 LIMIT 2",
      "MATCH (a:Person) RETURN DISTINCT a.age > 30 AS old",
      "MATCH (a:Person) WHERE id(a) = 1 RETURN a",
      "WITH 1 AS one RETURN one + 1 AS two",
  };
  for (const std::string& text : reads) {
    SocialGraph g;
    Checked r = run_checked(g.store, text, false);
    EXPECT_EQ(r.faults, std::vector<std::string>{}) << text;
  }
  const std::vector<std::string> writes = {
      "CREATE (a:N {v: 1})-[:R {w: 2}]->(b:N) RETURN a.v, b",
      "CREATE p = (a:N)-[:R]->(:N) RETURN p",
      "MATCH (a:Person {name: 'Alice'}), (b:Person {name: 'Eve'}) CREATE (a)-[r:MET]->(b) RETURN r",
      "MATCH (a:Person) SET a.seen = a.age + 1 RETURN a.seen ORDER BY a.seen",
      "MATCH (a:Person {name: 'Bob'}) DETACH DELETE a",
  };
  for (const std::string& text : writes) {
    SocialGraph g;
    Checked r = run_checked(g.store, text, true);
    EXPECT_EQ(r.faults, std::vector<std::string>{}) << text;
  }
}

// Each operator's name and schema, top down in tree order.
void schemas_of(PhysicalOperator& op, std::vector<std::string>& out) {
  out.push_back(op.describe().name + " " + names_of(op.schema().names()));
  for (OperatorPtr* child : op.children_mut()) schemas_of(**child, out);
}

TEST(PlanSchemas, NamesKeepTheSlotOfTheirFirstBinding) {
  SocialGraph g;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // The hop back to a binds a made-up target in a slot of its own, which
      // the filter then compares with a.
      {"MATCH p = (a:Person)-[r:KNOWS]->(b)-[:KNOWS]->(a) RETURN b.name AS n, a.name AS m",
       {"Project [n, m]", "Filter [a, b, r, p, __self_a_1]", "Expand [a, b, r, p, __self_a_1]", "Expand [a, b, r, p]",
        "NodeScan [a]"}},
      // Without a path to extend, the node before the hop back is found
      // beside both ends at once.
      {"MATCH (a:Person)-[r:KNOWS]->(b)-[:KNOWS]->(a) RETURN b.name AS n, a.name AS m",
       {"Project [n, m]", "TrieJoin [a, b, r]", "NodeScan [a]"}},
      // Searched per row from a: the part's rows keep the outer row's slots
      // first, the anonymous node and the relationships it compares after.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(:Person)-[:KNOWS*1..2]->(c) RETURN c.name AS c, a.name AS a",
       {"Project [c, a]", "OptionalApply [a, _walked_0, __rel_0_0, c, __rel_0_1]", "NodeScan [a]",
        "VarLengthExpand [a, _walked_0, __rel_0_0, c, __rel_0_1]", "Expand [a, _walked_0, __rel_0_0]", "Filter [a]",
        "Argument [a]"}},
      // Matched per row, the chain adds only its named nodes.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(:Person)-[:KNOWS]->(c) RETURN c.name AS c, a.name AS a",
       {"Project [c, a]", "OptionalExpand [a, c]", "NodeScan [a]"}},
      {"UNWIND [1, 2] AS x UNWIND [3] AS x RETURN x", {"Project [x]", "Unwind [x]", "Unwind [x]", "SingleRow []"}},
  };
  for (const auto& [text, expected] : cases) {
    auto query = query::parser::parse_query(text);
    ASSERT_TRUE(query) << text;
    auto plan = QueryPlanner().plan(*query, g.store);
    ASSERT_TRUE(plan) << text;
    std::vector<std::string> schemas;
    schemas_of(*plan->root, schemas);
    // Made names are shown as plan texts show them.
    for (std::string& s : schemas) s = query::shown_text(std::move(s));
    EXPECT_EQ(schemas, expected) << text;
  }
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing
