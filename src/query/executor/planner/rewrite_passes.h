// The rewrites a statement goes through before it is planned, in one place:
// each pass, in the order it runs, says what it needs and what it keeps.
// Every pass gives a new form of the statement or nothing (the form stays);
// none may change what the statement means. What it must keep is checked
// after each pass in builds with assertions: the statement's facts
// (statement_facts below) are the same before and after.
//
// Planning only: the lists are constant, nothing is shared between calls.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/parser/ast.h"

namespace tavrisk::executor {

using RewriteFn = std::optional<query::Query> (*)(const query::Query&);

struct RewritePass {
  std::string_view name;
  RewriteFn run;
};

// What no rewrite may change: the columns the statement answers with, the
// names its patterns bind (names the planner makes up aside), and the names
// through which a condition reads a variable-length hop's trails (its list
// or the named path holding it), so that a hop whose trails a condition
// needs still gives them after the rewrite.
struct StatementFacts {
  std::vector<std::string> columns;
  std::set<std::string> pattern_names;
  std::set<std::string> trail_reads;
  friend bool operator==(const StatementFacts&, const StatementFacts&) = default;
};

StatementFacts statement_facts(const query::Query& query);

// The passes over the whole statement, before its shape is decided:
// collects spread back into rows, WITH conditions lowered to the MATCH
// before them, bare WITH clauses dropped (twice: each of the first two can
// make work for the other), and the anonymous relationships of a clause
// whose hop's trails a later condition reads named.
std::span<const RewritePass> statement_rewrites();

// The passes over a fixed-shape statement right before its clauses are
// planned: pass-through WITH clauses absorbed, trail conditions lent to the
// MATCH before their WITH, and the clauses after such a WITH deferred.
std::span<const RewritePass> clause_rewrites();

// Whether `after`, which a pass named `pass` made of `before`, keeps the
// statement's facts; in builds with assertions a pass that breaks them stops
// the process with its name, so a rewrite fault shows where it happens.
void check_rewrite(std::string_view pass, const query::Query& before, const query::Query& after);

}  // namespace tavrisk::executor
