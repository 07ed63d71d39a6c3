// Stages of planning shared between the planner's files: the RETURN end,
// the write-clause stage and the limit push-down, and the tests they rely on.
//
// Functions of one planning call; no state, no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/planner/rewrite_passes.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/planner/trail_needs.h"
#include "query/executor/record/execution_error.h"
#include "query/parser/ast.h"
#include "query/parser/made_names.h"

namespace tavrisk::executor {

// A relationship's direction walked from its other end.
inline query::Direction reversed_direction(query::Direction d) {
  switch (d) {
    case query::Direction::Outgoing: return query::Direction::Incoming;
    case query::Direction::Incoming: return query::Direction::Outgoing;
    case query::Direction::Both: return query::Direction::Both;
  }
  TAVRISK_ASSERT(false);
  return d;
}

// The same path written from its last node to its first (at least one
// segment).
query::PathPattern reverse_path(const query::PathPattern& path);

// The start of a chain: a lookup by id, an index scan or a label scan of
// `var`, chosen from `conditions` (the conjunct used is removed from them).
OperatorPtr start_operator(const std::string& var, const std::vector<std::string>& labels,
                           std::vector<query::Expression>& conditions, const GraphStore& store);

// Whether the query changes the store: CREATE, DELETE, FOREACH or MERGE
// present, or any SET or REMOVE clause (in its slots or, for the pipeline
// form, in its clause list).
bool query_writes(const query::Query& query);

// The write clauses stacked on the rows of the reading clauses, in the order
// CREATE, MERGE, DELETE, FOREACH, SET, REMOVE.
ExecResult<OperatorPtr> plan_write_clauses(const query::Query& query, OperatorPtr current);

// The RETURN end over `current`: projection (or, without RETURN, the
// matched node variables as columns, then the CALL's YIELD names or, without
// YIELD items, `call_columns`, the procedure's own), ORDER BY, DISTINCT,
// SKIP and LIMIT.
struct ReturnEnd {
  OperatorPtr op;
  std::vector<std::string> columns;
};
// With `count_shortcuts`, a count the store keeps answers the aggregation
// in place of `current` where that gives the same rows (count_shortcuts.h).
ExecResult<ReturnEnd> plan_return_end(const query::Query& query, OperatorPtr current,
                                      const std::vector<std::string>& call_columns = {},
                                      bool count_shortcuts = false);

// Offers LIMIT plus SKIP to the top Limit (`root`) when the query has a LIMIT.
void push_down_limit(const query::Query& query, PhysicalOperator& root);

// `current` under a Skip when `skip` is given, then a Limit when `limit` is.
OperatorPtr paged(OperatorPtr current, std::optional<std::uint64_t> skip, std::optional<std::uint64_t> limit);

// How many rows a page of `limit` rows after `skip` reads from below; a sum
// past the largest count stays at it rather than wrapping to a small limit.
inline std::uint64_t skip_plus_limit(std::optional<std::uint64_t> skip, std::uint64_t limit) {
  if (!skip) return limit;
  return *skip > std::numeric_limits<std::uint64_t>::max() - limit ? std::numeric_limits<std::uint64_t>::max()
                                                                   : limit + *skip;
}

// One WITH clause as a barrier over `input` (aggregates extracted, ORDER BY
// keys written for where the barrier sorts).
OperatorPtr build_with_barrier(OperatorPtr input, const query::WithClause& with);

// Where a conjunct of a WHERE written right after clause `owner` of
// `clauses` goes (`vars`: the names it reads; `clause_vars`: each clause's
// names). A WHERE after an OPTIONAL MATCH belongs to that optional part:
// over the clause's own names it restricts the clause's matches, over
// earlier names too it decides which rows find a match (its join); either
// way rows before it survive. A WHERE after a mandatory clause filters rows:
// it goes into the first mandatory clause up to the owner that binds all it
// reads (a filter on those names gives the same rows there as after the
// owner), else above the clauses.
// A condition that reads the trails of the owner's variable-length hops (a
// relationship list, or a named path holding a hop) and names bound before
// the owner takes part in choosing those trails: the owner is planned over
// the rows before it with the condition (`Trail`, for a mandatory owner).
struct ConjunctPlace {
  enum class Kind : std::uint8_t { Match, Join, Above, Trail };
  Kind kind = Kind::Above;
  std::size_t clause = 0;
};
ConjunctPlace place_after_clause(const VarSet& vars, std::size_t owner, const std::vector<query::MatchClause>& clauses,
                                 const std::vector<VarSet>& clause_vars);

// A mandatory clause with conditions on its trails that read names bound
// before it (`over`), planned over the rows so far (`current`, binding
// `bound`) with its own conditions (`own`) too: true, with `current` and
// `bound` now the clause's. When some of those conditions read names bound
// later, or nothing is planned yet, they go to `rest` (a filter above) and
// nothing is planned: false.
ExecResult<bool> plan_over_rows(OperatorPtr& current, VarSet& bound, const query::MatchClause& clause,
                                const VarSet& clause_vars, std::vector<query::Expression>& own,
                                std::vector<query::Expression>& over, std::vector<query::Expression>& rest,
                                const GraphStore& store);

// The names through which a condition reads the trails of the clause's
// variable-length hops: their relationship lists and the named paths that
// hold hops (match_planning.cpp).
VarSet trail_reads(const query::MatchClause& clause);

// Whether `path` can be searched per row from nodes that rows binding
// `bound` hold: a shortestPath or allShortestPaths from either bound end (its
// target named), a path with a path variable from its bound start, any other
// path from any bound node.
bool walks_from_rows(const query::PathPattern& path, const VarSet& bound);

// One relationship is matched at most once across the paths of a MATCH
// clause. Each path keeps its own relationships apart as it is walked, so
// the paths need comparing only where two or more of them have any.
bool relationships_compared(const std::vector<query::PathPattern>& paths);

// The paths with every relationship named so a check above them can
// compare them (an unnamed one as `prefix`, its path's position, `_`, its
// segment's), and per path the names it is compared by: a variable written
// in two paths names one relationship, compared with its first path.
struct NamedRelationships {
  std::vector<query::PathPattern> paths;
  std::vector<std::vector<std::string>> per_path;
};
NamedRelationships named_relationships(std::vector<query::PathPattern> paths, const std::string& prefix);

// The clause planned by anchor as QueryPlanner::plan_match plans it, joined
// onto `input` (rows binding `input_vars`; none: the clause alone), with the
// trails of its hops chosen above that join, so conditions of `predicate`
// that read them may read the input's names too. With `walk_counter`, a
// path that walks_from_rows the names bound so far is searched per row from
// them instead of being planned alone and joined (its unnamed nodes named
// from the counter).
ExecResult<OperatorPtr> plan_match_over(OperatorPtr input, const VarSet& input_vars, const query::MatchClause& clause,
                                        const query::Expression* predicate, const GraphStore& store,
                                        std::uint64_t* walk_counter = nullptr);

// One stage after a WITH: the WITH, the UNWIND clauses written after it (in
// text order), the MATCH clauses and WHERE up to the next WITH or the end.
// `wheres`, when not empty, holds each WHERE of the stage with the number of
// its MATCH clauses read before it; `where` is their AND.
struct WithStep {
  const query::WithClause* with = nullptr;
  std::vector<const query::UnwindClause*> unwinds;
  std::vector<query::MatchClause> matches;
  const query::WhereClause* where = nullptr;
  const std::vector<std::pair<std::size_t, query::Expression>>* wheres = nullptr;
  // The WITH only narrows which names later clauses see (it passes names on
  // as they are, without a condition, and nothing follows it in its stage)
  // and the statement writes nothing and calls no procedure: its rows are
  // those below it, so no barrier is built; the names it drops just stay
  // unread in the rows.
  bool scope_only = false;
};

// A WITH that only passes names on as they are: no aggregate, DISTINCT,
// ORDER BY, SKIP or LIMIT, every item a variable under its own name.
bool passes_names_on(const query::WithClause& with);

// An item a WITH passes on only so that a check above it can search a hop's
// trail again (late_trail_checks.h): it passes no name of the statement.
inline bool kept_for_trails(const query::ReturnItem& item) { return item.alias && is_kept_for_trails(*item.alias); }

// The stages in order over the rows so far (none: they start from one
// empty row); `rows` becomes what the last stage makes. The mandatory MATCH
// clauses of a stage are planned as runs (run_planning.h), an OPTIONAL one
// alone and joined by a left outer join, also when it shares no name. WHERE conjuncts go to the first clause
// binding all they read, to an OPTIONAL clause's join when they read what it
// brings, else into a filter above the stage.
struct RowsSoFar;
ExecResult<void> plan_with_steps(const QueryPlanner& planner, const std::vector<WithStep>& steps, RowsSoFar& rows,
                                 const VarSet& late, std::uint64_t& path_counter, const GraphStore& store);

// The query with the MATCH clauses (and their WHERE conditions) written
// after WITH clauses that only pass names on moved before those WITH
// clauses, which then pass the moved clauses' names on too: the rows are
// the same (inner joins and filters commute), and the moved clauses join
// the leading run, so the statement plans as if written without the WITH.
// Nothing when no clause moves: a WITH that aggregates, de-duplicates,
// orders, pages or makes a value stops it; so does a later clause that
// reuses a name such a WITH dropped (a new variable there), an UNWIND, a
// CALL and a writing statement.
std::optional<query::Query> absorb_pass_through_withs(const query::Query& query);

// Every occurrence of the names of `to` in an expression or a pattern as
// the name it maps to: the reads, the names patterns bind and those
// comprehensions declare. Meant for names no query text binds (made
// names), so the meaning stays.
void rename_variables(query::Expression& e, const std::map<std::string, std::string>& to);
void rename_pattern_variables(query::Pattern& p, const std::map<std::string, std::string>& to);

// Whether a WITH (its items, condition and order) or a RETURN and its
// order hold a pattern (EXISTS, a pattern predicate or comprehension): a
// name a WITH before them drops is bound afresh there, so such a WITH must
// really drop it.
bool holds_pattern(const query::WithClause& with);
// Whether `e` holds a pattern (EXISTS, a pattern predicate or
// comprehension).
bool pattern_in(const query::Expression& e);
bool holds_pattern(const query::ReturnClause& ret, const std::optional<query::OrderByClause>& order);

// The query with the condition of each WITH that passes names on moved to
// the end of the clauses before that WITH (their section's WHERE), under
// the WITH's rules (query::strict_condition), where the last of them is a
// mandatory MATCH: the rows the WITH keeps are the same, and fewer are made.
// Also after an UNWIND, where absorb_pass_through_withs moves nothing. Not
// a condition that holds a pattern or reads a hop's list. Nothing when no
// condition moves.
std::optional<query::Query> lower_with_conditions(const query::Query& query);

// A query rewritten by passes in turn, each of which gives a new form or
// nothing (the form stays): the latest form. Earlier forms stay alive, so a
// reference to one stays valid while this lives.
class RewrittenQuery {
 public:
  explicit RewrittenQuery(const query::Query& written) : latest_(&written) {}
  RewrittenQuery& then(const RewritePass& pass) {
    if (std::optional<query::Query> next = pass.run(*latest_)) {
      check_rewrite(pass.name, *latest_, *next);
      latest_ = &forms_.emplace_back(std::move(*next));
    }
    return *this;
  }
  // The passes of a list (rewrite_passes.h) in their order.
  RewrittenQuery& then(std::span<const RewritePass> passes) {
    for (const RewritePass& pass : passes) then(pass);
    return *this;
  }
  const query::Query& get() const { return *latest_; }

 private:
  std::deque<query::Query> forms_;
  const query::Query* latest_;
};

// The query without the WITH clauses that pass names on as they are, with
// no condition, right before another WITH or the RETURN: the next clause
// reads only names such a WITH passes, so the rows are the same, and the
// statement gets the plans and shortcuts of the wording without them.
// Nothing when none is dropped; not for a statement that writes, calls a
// procedure or unwinds other than right after a WITH (or first), nor
// where the next clause holds a pattern (a name the WITH drops would be
// bound there afresh).
std::optional<query::Query> drop_bare_withs(const query::Query& query);

// The query with each OPTIONAL MATCH marked `unmatched_only` whose every
// matched row the WITH right after it drops (`v IS NULL` of a name the
// clause binds, or `count(v) = 0` grouped by every name it reads), so the
// clause may stop at a row's first match (unmatched_optionals.cpp). Nothing
// when none is marked; not for a statement that writes, unwinds or calls a
// procedure.
std::optional<query::Query> mark_unmatched_optionals(const query::Query& query);

// The query with each name a WITH without aggregates binds to a literal,
// and that only WHERE conditions up to the next projection read, written
// as its value there and its item taken out, one item always kept; the
// same for the name of an UNWIND of a list of one literal, the UNWIND kept
// (constant_with_items.cpp). Nothing when none goes; not for a statement
// that writes, has UNION parts or reads a hop's list in a condition.
std::optional<query::Query> write_constant_with_items(const query::Query& query);

// The query with the items of each WITH that neither groups nor drops
// repeats that pass a name on as it is and that nothing after the WITH
// reads taken out, one item always kept (unread_items.cpp). Nothing when
// none goes; not for a statement that writes or has UNION parts, nor past
// a pattern inside an expression, a subquery or a CALL after the WITH.
std::optional<query::Query> drop_unread_with_items(const query::Query& query);

// `WITH k, collect(x) AS xs UNWIND xs AS y` (xs read nowhere after) as
// `WITH k, x AS y WHERE y IS NOT NULL` (collected_unwind.cpp); nothing when
// the query has no such pair.
std::optional<query::Query> spread_collected_rows(const query::Query& query);

// `WITH k, collect(x) AS s MATCH ..(y).. WHERE y IN s` (s read nowhere
// else, x and y nodes) as `WITH DISTINCT k, x AS y MATCH ..(y)..`; and a
// WITH's DISTINCT dropped where the next projection is DISTINCT (or
// aggregates each value once) over rows the clauses between make from each
// row alone (collected_sets.cpp).
// Nothing when the query has no such place.
std::optional<query::Query> join_collected_sets(const query::Query& query);
// `WITH k, collect(x.p) AS s MATCH .. WHERE e IN s` as `WITH DISTINCT k, x
// MATCH .. WHERE x.p IN [e]` where the next projection does not tell
// repeated rows apart.
std::optional<query::Query> join_collected_values(const query::Query& query);
std::optional<query::Query> drop_repeated_distinct(const query::Query& query);
// A WITH after another WITH that only passes names on (no condition) merged
// into the clauses before it, where what it drops is read nowhere after it:
// its clauses join the stretch before it (collected_sets.cpp).
std::optional<query::Query> merge_pass_through_withs(const query::Query& query);

// The query with each mandatory MATCH clause that holds a shortest path
// beside single nodes split in two: the nodes, then the shortest paths
// (shortest_path_split.cpp). Nothing when no clause is split.
std::optional<query::Query> split_shortest_paths(const query::Query& query);

// The query with its leading MATCH clauses planned as the path they mean:
// two mandatory clauses of plain single-hop paths that meet at a node and
// whose WHERE keeps every pair of their relationships that could be one
// apart (`id(x) <> id(y)`) become one clause (relationships are matched once
// per clause, so the rows are the same), comma paths of a clause that meet
// at an end become one path, and `id(x) <> id(y)` of two relationships of
// one clause, which always holds, is dropped. Nothing when nothing changes;
// not for a statement that writes, unwinds (but for an UNWIND written
// first, whose rows every clause meets alike), calls a procedure, or has an
// OPTIONAL MATCH among its leading clauses.
std::optional<query::Query> join_split_paths(const query::Query& query);

// Whether one relationship could be taken by two hops of the path (their
// types may overlap, an untyped hop takes any), or the path has a hop of
// variable length. Otherwise its hops keep their relationships apart by
// their types alone.
bool relationships_may_repeat(const query::PathPattern& path);


// The query with a copy of each condition of a WITH's WHERE that reads a
// variable-length hop's list (or named path) of a mandatory clause right
// before the WITH (the leading section's or a stage's), and only that
// clause's names, added to that clause's WHERE, when the WITH only passes
// names on: such a WITH is no barrier, so the condition takes part in
// choosing the hop's trails as if written in the MATCH's WHERE, under the
// WITH's rules (query::strict_condition). The WITH keeps its condition too.
// Nothing when no condition is lent.
std::optional<query::Query> lend_trail_conditions(const query::Query& query);

// The query with a leading mandatory clause moved after later mandatory
// clauses when a condition written after them reads the clause's hop list
// (or named path) together with their names (clause_planning.cpp).
std::optional<query::Query> defer_trail_clauses(const query::Query& query);

// The WITH of a query without MATCH, over its one empty row: the barrier.
ExecResult<OperatorPtr> plan_simple_with(const query::WithClause& with, OperatorPtr current);

}  // namespace tavrisk::executor
