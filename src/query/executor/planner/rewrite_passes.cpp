// The rewrite lists and the facts every rewrite keeps.
#include "query/executor/planner/rewrite_passes.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "query/executor/planner/late_trail_checks.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/parser/clause_walk.h"
#include "query/parser/made_names.h"

namespace tavrisk::executor {

using query::Query;

namespace {

// Each pass, what it needs and what it keeps, in the order they run.
constexpr std::array kStatementRewrites{
    // Needs: a mandatory MATCH holding a shortest path beside single nodes,
    // no condition reading the shortest path's names. Keeps: the rows (a
    // node alone uses no relationship; the search runs between the same
    // ends).
    RewritePass{"split shortest paths from their ends", split_shortest_paths},
    // Needs: a WITH without aggregates binding a name to a literal, or an
    // UNWIND of a list of one literal, that only WHERE conditions up to
    // the next projection read, each made of parts whose value follows from
    // the row, no condition reading a hop's list. Keeps: the rows (the name
    // holds that value on every row the clause hands on; the UNWIND it
    // takes out hands on each row once).
    RewritePass{"write bound literals into conditions", write_constant_with_items},
    // Needs: a WITH without aggregates or DISTINCT passing a name on that
    // nothing after it reads, in a reading statement. Keeps: the rows (such
    // a WITH hands on one row per row whatever it keeps).
    RewritePass{"drop unread WITH items", drop_unread_with_items},
    // A WITH that passed a bound literal on without reading it no longer
    // holds it, so the conditions before it are all that read it.
    RewritePass{"write bound literals into conditions again", write_constant_with_items},
    // Needs: `WITH k, collect(x) AS xs UNWIND xs AS y` with xs read nowhere
    // after. Keeps: the rows, grouped by k (collect skips nulls, so a null x
    // is dropped by the condition it adds).
    RewritePass{"spread collected rows", spread_collected_rows},
    // Needs: `WITH k, collect(x) AS s` before a MATCH whose WHERE tests
    // `y IN s`, s read nowhere else, x and y nodes. Keeps: the rows (each
    // group's row meets the rows whose y is in its set once, as the distinct
    // (k, x) row with x = y does).
    RewritePass{"join collected sets", join_collected_sets},
    // Needs: `WITH k, collect(x.p) AS s` before a MATCH whose WHERE tests
    // `e IN s` (e a variable or a property), s read nowhere else, then a
    // projection that does not tell repeated rows apart. Keeps: the rows
    // that projection gives (a row of the MATCH meets a group when some x
    // of it has x.p IN [e]).
    RewritePass{"join collected values", join_collected_values},
    // Needs: a WITH DISTINCT, then MATCH and WHERE clauses only, then a
    // projection DISTINCT over them without aggregates, or one whose
    // aggregates see each value once. Keeps: the rows and their order (a
    // repeated row only repeats rows the later projection does not tell
    // apart).
    RewritePass{"drop a DISTINCT the next one repeats", drop_repeated_distinct},
    // Needs: a WITH after another WITH, passing names on without a
    // condition, what it drops read nowhere after it, in a reading statement
    // of the fixed form. Keeps: the rows (inner joins and filters commute;
    // the names it dropped stay unread in the rows).
    RewritePass{"merge pass-through WITH clauses", merge_pass_through_withs},
    // A merged WITH can bring a MATCH that starts at a picked-out node next
    // to an earlier collected set.
    RewritePass{"join collected values again", join_collected_values},
    RewritePass{"drop a DISTINCT the next one repeats again", drop_repeated_distinct},
    // Needs: a WITH that passes names on with a condition, after a mandatory
    // MATCH. Keeps: the rows the WITH keeps; a condition holding a pattern
    // or reading a hop's list stays where it is.
    RewritePass{"lower WITH conditions", lower_with_conditions},
    // Needs: a WITH passing names on, no condition, right before another
    // WITH or the RETURN, in a reading statement. Keeps: the rows; a WITH
    // before a clause holding a pattern stays (the pattern binds what it
    // drops afresh).
    RewritePass{"drop bare WITH clauses", drop_bare_withs},
    // A spread collect can leave a WITH that only passes names on, and a
    // dropped WITH can bring a collect next to its UNWIND.
    RewritePass{"spread collected rows again", spread_collected_rows},
    RewritePass{"drop bare WITH clauses again", drop_bare_withs},
    // Needs: an OPTIONAL MATCH right before a WITH whose condition drops
    // every row in which a name the clause binds is not null. Keeps: the
    // rows; the mark only lets the clause skip rows the WITH drops.
    RewritePass{"mark anti-join OPTIONAL MATCH clauses", mark_unmatched_optionals},
    // Needs: a clause whose hop's list or named path a condition reads.
    // Keeps: everything but the made names it adds, which the trail checks
    // read.
    RewritePass{"name trail relationships", name_trail_relationships},
};

constexpr std::array kClauseRewrites{
    // Needs: MATCH clauses after WITH clauses that only pass names on.
    // Keeps: the rows (inner joins and filters commute).
    RewritePass{"absorb pass-through WITH clauses", absorb_pass_through_withs},
    // Needs: a WITH passing names on whose condition reads a hop's list of
    // the clause right before it. Keeps: the WITH's condition, copied to the
    // clause so that it chooses the hop's trails.
    RewritePass{"lend trail conditions", lend_trail_conditions},
    // Needs: a condition reading a leading clause's hop list with names of
    // later clauses. Keeps: the rows (inner joins commute).
    RewritePass{"defer trail clauses", defer_trail_clauses},
};

struct FactsWalk {
  StatementFacts facts;
  // Names through which a condition could read a hop's trails.
  VarSet hops;

  void pattern(const query::Pattern& p) {
    for (const query::PathPattern& path : p.paths) {
      bool hop = false;
      auto name = [&](const std::optional<std::string>& n) {
        if (n && !n->empty() && !query::is_made_name(*n)) facts.pattern_names.insert(*n);
      };
      name(path.path_variable);
      name(path.start.variable);
      for (const query::PathSegment& seg : path.segments) {
        name(seg.edge.variable);
        name(seg.node.variable);
        if (!seg.edge.length) continue;
        hop = true;
        if (seg.edge.variable) hops.insert(*seg.edge.variable);
      }
      if (hop && path.path_variable) hops.insert(*path.path_variable);
    }
  }
  void condition(const query::Expression& e) {
    for (const std::string& v : expression_variables(e)) {
      if (hops.contains(v)) facts.trail_reads.insert(v);
    }
  }

  query::parser::Validated step(const query::MatchClause& c) {
    pattern(c.pattern);
    return {};
  }
  query::parser::Validated step(const query::WhereClause& c) {
    condition(c.predicate);
    return {};
  }
  query::parser::Validated step(const query::WithClause& c) {
    if (c.where_clause) condition(c.where_clause->predicate);
    return {};
  }
  query::parser::Validated step(const query::CreateClause& c) {
    pattern(c.pattern);
    return {};
  }
  query::parser::Validated step(const query::MergeClause& c) {
    pattern(c.pattern);
    return {};
  }
  template <class C>
  query::parser::Validated step(const C&) {
    return {};
  }
  query::parser::Validated subquery(const Query&) { return {}; }
  query::parser::Validated projection(const query::ReturnClause& r, const std::optional<query::OrderByClause>&) {
    facts.columns.clear();
    for (const query::ReturnItem& item : r.items) {
      if (item.alias) {
        facts.columns.push_back(*item.alias);
      } else if (const auto* v = item.expression.as<query::Expression::Variable>()) {
        facts.columns.push_back(v->name);
      } else {
        facts.columns.push_back(item.source_text.value_or(""));
      }
    }
    return {};
  }
};

}  // namespace

StatementFacts statement_facts(const Query& query) {
  FactsWalk walk;
  (void)query::parser::walk_clauses(query, walk);
  return std::move(walk.facts);
}

std::span<const RewritePass> statement_rewrites() { return kStatementRewrites; }
std::span<const RewritePass> clause_rewrites() { return kClauseRewrites; }

void check_rewrite([[maybe_unused]] std::string_view pass, [[maybe_unused]] const Query& before,
                   [[maybe_unused]] const Query& after) {
#if defined(TAVRISK_ASSERTIONS)
  if (statement_facts(before) == statement_facts(after)) return;
  std::fprintf(stderr, "the rewrite \"%.*s\" changed what the statement means\n", static_cast<int>(pass.size()),
               pass.data());
  std::abort();
#endif
}

}  // namespace tavrisk::executor
