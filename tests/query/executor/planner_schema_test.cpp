// Every operator of a planned query says which names its rows bind, by slot:
// the rows each operator hands up must bind exactly its schema's names, in
// slot order. Checked by wrapping every operator of real plans and running
// them over the social graph.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "planner_fixture.h"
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

std::string names_of(const Record& row) {
  std::vector<Name> names;
  for (const Binding& b : row.bindings) names.push_back(b.name);
  return names_of(names);
}

// Passes every pull through and notes each row that does not bind exactly
// the wrapped operator's schema.
class SchemaCheck : public PhysicalOperator {
 public:
  SchemaCheck(OperatorPtr inner, std::vector<std::string>& faults) : inner_(std::move(inner)), faults_(faults) {}

  RecordResult next(const GraphStore& store) override { return checked(inner_->next(store)); }
  BatchResult next_batch(const GraphStore& store, std::size_t n) override {
    return checked(inner_->next_batch(store, n));
  }
  RecordResult next_mut(GraphStore& store, std::string_view tenant) override {
    return checked(inner_->next_mut(store, tenant));
  }
  BatchResult next_batch_mut(GraphStore& store, std::string_view tenant, std::size_t n) override {
    return checked(inner_->next_batch_mut(store, tenant, n));
  }
  bool try_push_limit(std::size_t limit) override { return inner_->try_push_limit(limit); }
  void reset() override { inner_->reset(); }
  std::vector<OperatorPtr*> children_mut() override { return inner_->children_mut(); }
  bool is_mutating() const override { return inner_->is_mutating(); }
  bool writes() const override { return inner_->writes(); }
  OperatorDescription describe() const override { return inner_->describe(); }

 protected:
  Schema output_schema() const override { return inner_->schema(); }

 private:
  void check(const Record& row) {
    const Schema& schema = inner_->schema();
    bool same = row.bindings.size() == schema.size();
    for (std::size_t i = 0; same && i < schema.size(); ++i) same = row.bindings[i].name == schema.name(static_cast<Slot>(i));
    if (!same) {
      faults_.push_back(inner_->describe().name + ": row " + names_of(row) + ", schema " + names_of(schema.names()));
    }
  }
  RecordResult checked(RecordResult r) {
    if (r && *r) check(**r);
    return r;
  }
  BatchResult checked(BatchResult r) {
    if (r && *r) {
      for (const Record& row : (*r)->records) check(row);
    }
    return r;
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
  while (true) {
    BatchResult batch = write ? plan->root->next_batch_mut(store, "t", 1024) : plan->root->next_batch(store, 1024);
    if (!batch) {
      ADD_FAILURE() << text << ": " << batch.error().to_string();
      break;
    }
    if (!*batch) break;
    out.rows += (*batch)->records.size();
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
      {"MATCH (a:Person)-[r:KNOWS]->(b)-[:KNOWS]->(a) RETURN b.name AS n, a.name AS m",
       {"Project [n, m]", "Filter [a, b, r, __self_a_1]", "Expand [a, b, r, __self_a_1]", "Expand [a, b, r]",
        "NodeScan [a]"}},
      // The anonymous node has a slot; a, bound on both sides, keeps its first.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(:Person)-[:KNOWS]->(c) RETURN c.name AS c, a.name AS a",
       {"Project [c, a]", "LeftOuterJoin [a, _anon_0, c]", "NodeScan [a]", "Expand [a, _anon_0, c]",
        "Expand [a, _anon_0]", "NodeScan [a]"}},
      {"UNWIND [1, 2] AS x UNWIND [3] AS x RETURN x", {"Project [x]", "Unwind [x]", "Unwind [x]", "SingleRow []"}},
  };
  for (const auto& [text, expected] : cases) {
    auto query = query::parser::parse_query(text);
    ASSERT_TRUE(query) << text;
    auto plan = QueryPlanner().plan(*query, g.store);
    ASSERT_TRUE(plan) << text;
    std::vector<std::string> schemas;
    schemas_of(*plan->root, schemas);
    EXPECT_EQ(schemas, expected) << text;
  }
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing
