/*
 * Runs each case of the corpus as its own GoogleTest case and checks the helpers those runs rest
 * on: the text of values and cells, the case parser and the failure report. The corpus is loaded
 * while GoogleTest registers its tests, so the set of cases is fixed before the first body runs.
 * The parser and failure tests use short texts written inline instead.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

#include "corpus.h"

namespace tavrisk::corpus {

// What GoogleTest prints for a failing case's parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ":" << c.line << " " << c.name; }

namespace {

class CorpusTest : public ::testing::TestWithParam<Case> {};

TEST_P(CorpusTest, Case) {
  if (auto failure = run_case(GetParam())) ADD_FAILURE() << *failure;
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the label is test_name; name may hold blanks, as in 'first case'.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::ValuesIn(load_corpus(TAVRISK_CORPUS_DIR)),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.test_name; });

// The table that the Python runner checks too: both must write every value alike.
TEST(CorpusRendering, SharedTableOfValues) {
  std::ifstream in(std::string(TAVRISK_CORPUS_DIR) + "/rendering.json");
  ASSERT_TRUE(in);
  const auto table = sdk::JsonValue::parse(in);
  // An empty table would pass the loop below without checking anything.
  ASSERT_GT(table.size(), 0u);
  for (const auto& entry : table) {
    EXPECT_EQ(render_value(entry[1]), entry[0].get<std::string>()) << entry[1].dump();
  }
}

TEST(CorpusRendering, FloatsAsPythonReprOutsideJson) {
  EXPECT_EQ(python_float(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(python_float(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(python_float(std::numeric_limits<double>::quiet_NaN()), "nan");
  // The double this sum gives needs 17 digits; 0.3 would read back as a different one.
  EXPECT_EQ(python_float(0.1 + 0.2), "0.30000000000000004");
}

TEST(CorpusRendering, PipesInCellsAreEscaped) { EXPECT_EQ(escape_cell("'a|b' | c"), "'a\\|b' \\| c"); }

TEST(CorpusFormat, ReadsEveryForm) {
  const auto cases = parse_cases("t.cases", R"(# comment
=== first case
params: {"a": 1}
> CREATE (:A {v: $a})

?~ MATCH (n)
    RETURN n.v AS v
| v |
| 1 |
| 'x\|y' |
? RETURN 1
-
=== second
?ro RETURN 1/0
! Query error: Runtime error: Division by zero
?ro~ RETURN x
!~ Variable not found
?  RETURN 1 AS x
| x |
)");
  ASSERT_EQ(cases.size(), 2u);
  ASSERT_TRUE(cases[0].format_error.empty()) << cases[0].format_error;
  const auto& setup = cases[0].steps[0];
  EXPECT_FALSE(setup.check);
  // params keeps the blank after its colon, while the statement below loses the one after its
  // marker.
  EXPECT_EQ(setup.params, " {\"a\": 1}");
  EXPECT_EQ(setup.statement, "CREATE (:A {v: $a})");
  const auto& multi = cases[0].steps[1];
  EXPECT_TRUE(multi.check && multi.unordered && !multi.readonly);
  // Two of the four blanks that open the continuation line stay, and so does the line break.
  EXPECT_EQ(multi.statement, "MATCH (n)\n  RETURN n.v AS v");
  EXPECT_EQ(multi.expect.header, (std::vector<std::string>{"v"}));
  EXPECT_EQ(multi.expect.rows, (std::vector<std::vector<std::string>>{{"1"}, {"'x\\|y'"}}));
  EXPECT_EQ(cases[0].steps[2].expect.kind, Expectation::Kind::Nothing);
  const auto& second = cases[1].steps;
  ASSERT_EQ(second.size(), 3u);
  EXPECT_TRUE(second[0].readonly && !second[0].unordered);
  EXPECT_EQ(second[0].expect.kind, Expectation::Kind::Error);
  EXPECT_EQ(second[0].expect.error, "Query error: Runtime error: Division by zero");
  EXPECT_TRUE(second[1].readonly && second[1].unordered);
  EXPECT_EQ(second[1].expect.kind, Expectation::Kind::ErrorContains);
  // One blank after the marker is dropped; the second stays in the statement.
  EXPECT_EQ(second[2].statement, " RETURN 1 AS x");
  // A header alone is valid and leaves rows empty.
  EXPECT_TRUE(second[2].expect.rows.empty());
}

TEST(CorpusFormat, MistakesNameTheirLine) {
  const std::pair<const char*, const char*> table[] = {
      {"> RETURN 1\n", "t.cases:1: text before the first"},
      {"=== a\n? RETURN 1\n", "t.cases:2: a '?' statement without"},
      {"=== a\n? RETURN 1\nnonsense\n", "t.cases:3: expected a table"},
      {"=== a\n? RETURN 1 AS x, 2 AS y\n| x | y |\n| 1 |\n", "t.cases:4: a row of 1 cells under a header of 2"},
      {"=== a\n> RETURN 1\n=== a\n> RETURN 2\n", "t.cases:3: a second case named 'a'"},
      {"=== a\n", "t.cases:1: case 'a' has no statement"},
      {"=== a\n?x RETURN 1\n-\n", "t.cases:2: unknown marker '?x'"},
      {"=== a\nparams: {}\n", "t.cases:2: params: without a statement"},
  };
  for (const auto& [text, error] : table) {
    const auto cases = parse_cases("t.cases", text);
    // The mistake replaces the whole file's result: even the duplicate-name text, whose first case
    // is well formed, yields one case.
    ASSERT_EQ(cases.size(), 1u) << text;
    // Just the start is compared, so the wording after it may change without breaking this table.
    EXPECT_TRUE(cases[0].format_error.starts_with(error)) << text << "\n" << cases[0].format_error;
  }
}

TEST(CorpusRun, FailureShowsExpectedAndActual) {
  auto cases = parse_cases("t.cases", "=== a\n? RETURN 2 AS x\n| x |\n| 1 |\n");
  const auto failure = run_case(cases.at(0));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, "t.cases:2: RETURN 2 AS x\nexpected:\n| x |\n| 1 |\nactual:\n| x |\n| 2 |\n");
}

}  // namespace
}  // namespace tavrisk::corpus
