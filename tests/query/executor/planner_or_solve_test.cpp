// CALL algo.or.solve through the query engine's mutating path, with a test
// seam whose solvers return fixed variables and record what they were asked,
// so rows, write-back, configuration and refusals can be checked exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "graph/store.h"
#include "planner_fixture.h"
#include "query/executor/algorithm/optimization_problem.h"
#include "query/executor/algorithm/solver_seam.h"
#include "query/query_engine.h"

namespace tavrisk::executor {
namespace {

using graph::NodeId;
using graph::PropertyValue;
using planner_testing::Outcome;
using planner_testing::run;
using planner_testing::run_mut;
using Rows = std::vector<std::string>;
namespace opt = optimization;

// What the last test solve was given.
struct Request {
  // Name of the seam entry that ran, which can differ from the algorithm text in the
  // configuration.
  std::string solver;
  opt::SolverConfig head;
  GraphOptimizationProblem problem;
};
// Empty means that no solver was called, which the refusal tests rely on. A later solve overwrites
// it.
std::optional<Request> last;

// Variable i gets 1.5 * (i + 1): distinct values, so a unique constraint
// refuses nothing unless the test asks for it with `same_values`.
bool same_values = false;

// Three variables give 1.5, 3.0, 4.5; with same_values they are 7.0, 7.0, 7.0.
std::vector<double> fixed_variables(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = same_values ? 7.0 : 1.5 * static_cast<double>(i + 1);
  return x;
}

// The seam takes plain function pointers, which carry no state. The template argument makes a
// separate function per entry, so each can record its own name.
template <int Slot>
std::expected<opt::OptimizationResult, opt::SolverError> fixed_single(const opt::SolverConfig& head,
                                                                      const GraphOptimizationProblem& p) {
  last = Request{Slot == 0 ? "Jaya" : "Rao1", head, p};
  opt::OptimizationResult r;
  r.best_variables = fixed_variables(p.dim());
  // The fitness comes from the problem's own functions on known variables, so the row shows how
  // costs, budget and min_total were passed on.
  r.best_fitness = p.objective(r.best_variables) + p.penalty(r.best_variables);
  // Fixed at three entries whatever max_iterations says, so the tests can tell the iterations
  // column from the length of the history.
  r.history = {3.0, 2.0, 1.0};
  return r;
}

// Counterpart of fixed_single for several cost properties: the fitness is one number per cost
// property, with no penalty added here.
template <int Slot>
std::expected<opt::MultiObjectiveResult, opt::SolverError> fixed_front(const opt::SolverConfig& head,
                                                                       const GraphOptimizationProblem& p) {
  last = Request{Slot == 0 ? "NSGA2" : "MOTLBO", head, p};
  opt::MultiObjectiveResult r;
  opt::MultiObjectiveIndividual first;
  first.variables = fixed_variables(p.dim());
  first.fitness = p.objectives(first.variables);
  // Two equal members make front_size 2, while the reported fitness and the written values are the
  // same whichever member is taken.
  r.front = {first, first};
  return r;
}

// No TLBO: a CALL that chooses it has no solver to run.
constexpr SolverCall kTestSeam[] = {
    {"Jaya", &fixed_single<0>, nullptr},
    {"Rao1", &fixed_single<1>, nullptr},
    {"NSGA2", nullptr, &fixed_front<0>},
    {"MOTLBO", nullptr, &fixed_front<1>},
};

// Item nodes 1..3 with costs c = 2.0, 5 (an Integer) and none, d = 1.0,
// 1.0, 4.0; one Other node; x = 'old1' .. 'old4' on the four.
class OrSolveTest : public ::testing::Test {
 protected:
  // last and same_values are globals that outlive a test, so they are reset before the graph is
  // filled.
  void SetUp() override {
    last.reset();
    same_values = false;
    // Ids follow the order of creation: the Item nodes become 1 to 3 and the Other node 4, which
    // the calls to set below count on.
    for (int i = 0; i < 3; ++i) store.create_node_with_labels({"Item"});
    store.create_node_with_labels({"Other"});
    set(1, "c", PropertyValue::floating(2.0));
    set(2, "c", PropertyValue::integer(5));
    set(1, "d", PropertyValue::floating(1.0));
    set(2, "d", PropertyValue::floating(1.0));
    set(3, "d", PropertyValue::floating(4.0));
    // Text values, so a written Float cannot be mistaken for what was there before.
    for (int i = 1; i <= 4; ++i) set(i, "x", PropertyValue::string("old" + std::to_string(i)));
  }

  // ASSERT_TRUE returns from the function it stands in, so this helper has to be void, and a
  // failure here does not by itself end the caller.
  void set(int id, const char* key, PropertyValue v) {
    ASSERT_TRUE(store.set_node_property("t", NodeId(static_cast<std::uint64_t>(id)), key, std::move(v)));
  }

  // The text is pasted between the parentheses as it is, so an empty string makes a call without
  // arguments and 'x' in quotes makes one whose argument is no map.
  Outcome solve(const std::string& config) { return run_mut(engine, store, "CALL algo.or.solve(" + config + ")"); }

  // x of every node, by id.
  Rows xs() { return run(engine, store, "MATCH (n) RETURN n.x AS x ORDER BY id(n)").rows; }

  graph::GraphStore store;
  query::QueryEngine engine;
  // A member, so the test solvers stay in place for as long as the fixture of one test lives.
  SolverSeamScope seam{kTestSeam};
};

// The values SetUp gives, in id order as xs() returns them.
const Rows kUnchanged = {"old1", "old2", "old3", "old4"};

TEST_F(OrSolveTest, SingleObjectiveRowAndWriteBack) {
  Outcome out = solve("{label: 'Item', property: 'x', cost_property: 'c'}");
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.columns, (Rows{"fitness", "algorithm", "iterations", "history"}));
  // 2.0 * 1.5 + 5 * 3.0 + 1.0 * 4.5: the Integer cost weighs as its value,
  // the missing one as 1.0.
  EXPECT_EQ(out.rows, Rows{"Float(22.5)|Jaya|100|Array([Float(3.0), Float(2.0), Float(1.0)])"});
  // Variable i goes to the i-th Item node by id; the Other node is outside the label and keeps its
  // text.
  EXPECT_EQ(xs(), (Rows{"Float(1.5)", "Float(3.0)", "Float(4.5)", "old4"}));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->solver, "Jaya");
  // The configuration names no seed, and none is made up on the way to the solver.
  EXPECT_EQ(last->head.seed, std::nullopt);
  EXPECT_EQ(last->head.population_size, 50u);
  EXPECT_EQ(last->head.max_iterations, 100u);
  // One variable per Item node. The bounds 0 and 100 below are what a configuration without min
  // and max gets.
  EXPECT_EQ(last->problem.dimension, 3u);
  EXPECT_EQ(last->problem.lower, 0.0);
  EXPECT_EQ(last->problem.upper, 100.0);
  EXPECT_EQ(last->problem.costs, (std::vector<double>{2.0, 5.0, 1.0}));
}

TEST_F(OrSolveTest, ConfigurationNumbersWhateverTheirKind) {
  // max: 10 is an Integer read as 10.0, population_size: 7.0 a whole Float
  // read as 7; budget and min_total reach the problem.
  Outcome out = solve(
      "{label: 'Item', property: 'x', algorithm: 'Rao1', min: 1.5, max: 10, population_size: 7.0, "
      "max_iterations: 3, budget: 4, min_total: 100.0}");
  ASSERT_EQ(out.error, "");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->solver, "Rao1");
  EXPECT_EQ(last->head.population_size, 7u);
  EXPECT_EQ(last->head.max_iterations, 3u);
  EXPECT_EQ(last->problem.lower, 1.5);
  EXPECT_EQ(last->problem.upper, 10.0);
  EXPECT_EQ(last->problem.budget, 4.0);
  // Without a cost property each node weighs 1.0, so the weighted sum and the plain sum are both
  // 9.0. The fitness adds up as 9 + 25 + 828100 = 828134.
  EXPECT_EQ(last->problem.costs, (std::vector<double>{1.0, 1.0, 1.0}));
  // Sum 9.0: (9 - 4)^2 over the budget plus 100 (100 - 9)^2 short of the total.
  EXPECT_EQ(out.rows, Rows{"Float(828134.0)|Rao1|3|Array([Float(3.0), Float(2.0), Float(1.0)])"});

  // An unknown or differently cased name runs Jaya and is echoed as written.
  for (const char* name : {"jaya", "Foo"}) {
    out = solve(std::string("{label: 'Item', property: 'x', algorithm: '") + name + "'}");
    ASSERT_EQ(out.error, "") << name;
    // Before this loop last held Rao1, so Jaya comes from a solve made here.
    EXPECT_EQ(last->solver, "Jaya");
    // Cuts the algorithm column out of the row: the text after the first bar, as long as the name.
    EXPECT_EQ(out.rows.at(0).substr(out.rows[0].find('|') + 1, std::string(name).size()), name);
  }
}

// Works on the problem directly, with no query. The budget is held against the weighted sum and
// min_total against the plain sum, which is why x is chosen to give 6 for one and 3 for the other.
TEST_F(OrSolveTest, PenaltiesOfTheProblem) {
  GraphOptimizationProblem p;
  p.dimension = 2;
  p.costs = {2.0, 2.0};
  const std::vector<double> x = {1.0, 2.0};  // weighted sum 6, plain sum 3
  EXPECT_EQ(p.objective(x), 6.0);
  EXPECT_EQ(p.penalty(x), 0.0);
  p.budget = 4.0;
  EXPECT_EQ(p.penalty(x), 4.0);  // (6 - 4)^2
  p.budget = 6.0;
  EXPECT_EQ(p.penalty(x), 0.0);  // strictly over only
  // The budget of 6 is still set but adds nothing, so the 400 is the shortfall alone.
  p.min_total = 5.0;
  EXPECT_EQ(p.penalty(x), 400.0);  // 100 (5 - 3)^2
  p.cost_vectors = {{1.0, 0.0}, {0.0, 3.0}};
  // One sum per cost vector: 1*1 + 0*2 = 1 and 0*1 + 3*2 = 6. The unmet min_total does not show up
  // in them.
  EXPECT_EQ(p.objectives(x), (std::vector<double>{1.0, 6.0}));
  // The single lower and upper bound are repeated once per variable.
  const opt::Bounds b = p.bounds();
  EXPECT_EQ(b.lower, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(b.upper, (std::vector<double>{100.0, 100.0}));
}

TEST_F(OrSolveTest, TwoCostPropertiesSolveForAFront) {
  // Any name but MOTLBO runs NSGA2; the configured text is echoed.
  Outcome out = solve("{label: 'Item', property: 'x', algorithm: 'TLBO', cost_properties: ['c', 'd']}");
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.columns, (Rows{"fitness", "algorithm", "front_size"}));
  // c: 2*1.5 + 5*3 + 1*4.5 = 22.5; d: 1.5 + 3 + 4*4.5 = 22.5.
  EXPECT_EQ(out.rows, Rows{"Array([Float(22.5), Float(22.5)])|TLBO|2"});
  EXPECT_EQ(last->solver, "NSGA2");
  EXPECT_EQ(last->problem.cost_vectors.size(), 2u);
  EXPECT_EQ(xs(), (Rows{"Float(1.5)", "Float(3.0)", "Float(4.5)", "old4"}));

  // Runs on the graph the first solve has written to; only x changed there, so the costs and the
  // result stay the same.
  out = solve("{label: 'Item', property: 'x', algorithm: 'MOTLBO', cost_properties: ['c', 'd']}");
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(last->solver, "MOTLBO");
  EXPECT_EQ(out.rows, Rows{"Array([Float(22.5), Float(22.5)])|MOTLBO|2"});
}

// An empty label is no error: the call ends without a row and without reaching a solver.
TEST_F(OrSolveTest, LabelWithoutNodesGivesNoRow) {
  Outcome out = solve("{label: 'Nobody', property: 'x'}");
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.rows, Rows{});
  EXPECT_FALSE(last);
  EXPECT_EQ(xs(), kUnchanged);
}

// Some cases pin the order or the limits of the checks. TLBO with a population of 1 is refused for
// its size although the seam has no TLBO; 40000000 times 3 nodes gives 120000000 variables; and
// -1.0e308 and 1.0e308 are finite while their difference overflows a double.
TEST_F(OrSolveTest, RefusalsChangeNothing) {
  const struct {
    const char* config;
    const char* error;
  } cases[] = {
      {"", "Runtime error: algo.or.solve requires a config map"},
      {"'x'", "Type error: First argument must be a map"},
      {"{label: 'Item', property: 1 + 1}", "Type error: First argument must be a map"},
      {"{}", "Runtime error: Missing 'label' in config"},
      {"{label: 3, property: 'x'}", "Runtime error: Missing 'label' in config"},
      {"{label: 'Item'}", "Runtime error: Missing 'property' in config"},
      {"{label: 'Item', property: 'x', population_size: 0}",
       "Runtime error: algo.or.solve: population_size must be at least 1, got 0"},
      {"{label: 'Item', property: 'x', population_size: -3}",
       "Runtime error: algo.or.solve: population_size must be at least 1, got -3"},
      {"{label: 'Item', property: 'x', algorithm: 'TLBO', population_size: 1}",
       "Runtime error: algo.or.solve: population_size must be at least 2 for TLBO, got 1"},
      {"{label: 'Item', property: 'x', algorithm: 'FPA', population_size: 1}",
       "Runtime error: algo.or.solve: population_size must be at least 2 for FPA, got 1"},
      {"{label: 'Item', property: 'x', max_iterations: -1}",
       "Runtime error: algo.or.solve: max_iterations must be between 0 and 1000000, got -1"},
      {"{label: 'Item', property: 'x', max_iterations: 1000001}",
       "Runtime error: algo.or.solve: max_iterations must be between 0 and 1000000, got 1000001"},
      {"{label: 'Item', property: 'x', population_size: 40000000}",
       "Runtime error: algo.or.solve: population_size times the number of variables must be at most 100000000, "
       "got 120000000"},
      {"{label: 'Item', property: 'x', min: 5.0, max: 5.0}",
       "Runtime error: algo.or.solve: min must be below max, both finite"},
      {"{label: 'Item', property: 'x', min: -1.0e308, max: 1.0e308}",
       "Runtime error: algo.or.solve: max - min must be finite"},
      {"{label: 'Item', property: 'x', algorithm: 'NSGA2', cost_property: 'c'}",
       "Runtime error: algo.or.solve: NSGA2 needs at least two cost properties, got 1"},
      {"{label: 'Item', property: 'x', algorithm: 'MOTLBO'}",
       "Runtime error: algo.or.solve: MOTLBO needs at least two cost properties, got 0"},
      // Checked after everything else: the test seam holds no TLBO.
      {"{label: 'Item', property: 'x', algorithm: 'TLBO'}",
       "Runtime error: algo.or.solve: the TLBO solver is not available"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(solve(c.config).error, c.error) << c.config;
    EXPECT_FALSE(last) << c.config;
  }
  // Checked once after the loop, since a write by any of the cases would still show here.
  EXPECT_EQ(xs(), kUnchanged);
}

// The constraint can be created because the old texts differ. With same_values the solver then
// gives 7.0 to all three Item nodes, so the second write breaks it.
TEST_F(OrSolveTest, RefusedWriteFailsTheStatement) {
  ASSERT_EQ(run_mut(engine, store, "CREATE CONSTRAINT ON (i:Item) ASSERT i.x IS UNIQUE").error, "");
  same_values = true;
  Outcome out = solve("{label: 'Item', property: 'x'}");
  EXPECT_TRUE(out.error.starts_with("Graph error: ")) << out.error;
  EXPECT_EQ(out.rows, Rows{});
  // The first node took its value before the second was refused; the
  // statement's rollback takes it back.
  EXPECT_EQ(xs(), kUnchanged);
}

// The three spellings reach the same procedure, whatever the prefix or letter case, so none of
// them may slip past the read-only check.
TEST_F(OrSolveTest, ReadPathRefusesEveryForm) {
  for (const char* name : {"algo.or.solve", "tavrisk.OR.Solve", "or.solve"}) {
    EXPECT_EQ(run(engine, store, std::string("CALL ") + name + "({label: 'Item', property: 'x'})").error,
              "Runtime error: a statement that writes cannot run read-only: run it with query, not query_readonly")
        << name;
  }
  // This goes through the mutating path, so the refusal is about the subquery and not about
  // read-only access.
  EXPECT_EQ(run_mut(engine, store, "CALL { CALL algo.or.solve({label: 'Item', property: 'x'}) } RETURN 1 AS one")
                .error,
            "Runtime error: writes inside a CALL {} subquery are not supported");
  EXPECT_FALSE(last);
  EXPECT_EQ(xs(), kUnchanged);
}

// Without costs the fitness is 1.5 + 3.0 + 4.5 = 9.0, and iterations is the configured 5 although
// the history has three entries.
TEST_F(OrSolveTest, YieldPicksColumns) {
  Outcome out = run_mut(engine, store,
                        "CALL algo.or.solve({label: 'Item', property: 'x', max_iterations: 5}) YIELD fitness, "
                        "iterations RETURN fitness, iterations");
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.rows, Rows{"Float(9.0)|5"});
}

}  // namespace
}  // namespace tavrisk::executor
