// Every rewrite the planner runs before planning keeps what the statement
// means (its columns, the names its patterns bind, the hops whose trails a
// condition reads), on every statement of the corpus: each pass runs on the
// form the passes before it left, as the planner runs them.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "corpus.h"
#include "query/executor/planner/rewrite_passes.h"
#include "query/executor/planner/trail_needs.h"
#include "query/parser/query_builder.h"

namespace tavrisk::corpus {
namespace {

using executor::RewritePass;
using executor::statement_facts;

TEST(RewriteFacts, EveryPassKeepsTheFactsOfEveryCorpusStatement) {
  std::size_t statements = 0;
  std::size_t rewritten = 0;
  for (const Case& c : load_corpus(TAVRISK_CORPUS_DIR)) {
    for (const Step& step : c.steps) {
      auto parsed = query::parser::parse_query(step.statement);
      if (!parsed) continue;
      ++statements;
      // Under the statement's trail needs, as the planner runs the passes:
      // a later pass knows the names an earlier one made.
      executor::TrailNeeds needs = executor::TrailNeeds::of(*parsed);
      const executor::TrailNeedsScope in_force(needs);
      std::deque<query::Query> forms;
      const query::Query* latest = &*parsed;
      for (auto passes : {executor::statement_rewrites(), executor::clause_rewrites()}) {
        for (const RewritePass& pass : passes) {
          std::optional<query::Query> next = pass.run(*latest);
          if (!next) continue;
          ++rewritten;
          EXPECT_EQ(statement_facts(*latest), statement_facts(*next))
              << pass.name << " at " << c.file << ":" << step.line << ": " << step.statement;
          latest = &forms.emplace_back(std::move(*next));
        }
      }
    }
  }
  // The corpus holds statements each pass applies to.
  EXPECT_GT(statements, 1000u);
  EXPECT_GT(rewritten, 100u);
}

}  // namespace
}  // namespace tavrisk::corpus
