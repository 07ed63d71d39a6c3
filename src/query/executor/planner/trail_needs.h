// Which conditions must choose among a variable-length hop's trails, decided
// once from the statement as written, before the planner rewrites it.
//
// A hop reports each node it reaches once, by the first trail it finds,
// unless a condition reads its relationship list or a named path holding
// it: such a condition keeps the row when SOME trail of the hop makes it
// true, and the row goes on with that trail. The trail stays open from the
// hop's clause on, across UNWIND, later MATCH and OPTIONAL MATCH clauses,
// writes, and WITH clauses that pass names on as they are; any other WITH
// (one that renames, computes, aggregates, de-duplicates, orders or pages)
// closes it, and a condition after that reads the trail the rows hold.
// The trails are those the hop found: a write after its clause adds none
// and takes none away, whatever relationships it makes or deletes.
//
// The table is walked in text order: it lists every WHERE conjunct (of a
// MATCH, an OPTIONAL MATCH or a WITH) that reads an open trail, with what
// the planner needs to honour it. The planner and late_trail_checks.h read
// it; a need the finished plan does not meet is a planning error, never a
// condition quietly tested on the first trail alone.
//
// Built and read by the planning thread of one statement; no state beyond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/executor/planner/query_planner.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

struct TrailNeed {
  // The condition as written: one conjunct of its WHERE; and as the
  // planner may see it, with values fixed for the statement written as
  // literals (fixed_values.h), where that differs.
  query::Expression condition;
  std::optional<query::Expression> folded;
  // The names through which it reads open trails (hop lists, named paths).
  VarSet reads;
  // The names its patterns bind that the statement binds elsewhere but
  // that are not in scope where it stands (a WITH before it dropped them,
  // or a later clause binds them): the pattern binds them afresh. Once
  // bind_fresh_names ran, the names they were renamed to.
  VarSet fresh;
  // Whether a write between the clause of the trails it reads and the
  // condition may add, delete or change relationships those hops walk (of
  // their types, or a property their relationship map tests): a search
  // after that write would not find the trails the hops found, so the
  // trails can only be chosen before it.
  bool trails_written = false;

  // Whether a condition the planner holds is this one.
  bool matches(const query::Expression& c) const { return c == condition || (folded && c == *folded); }
};

// The names the trail passes make up, all made here: a hop's unnamed end,
// an unnamed relationship of its clause, a value a WITH keeps for a check,
// and a name a condition's pattern binds afresh. What a made name is for
// is known where it is made, never read back from its spelling.
enum class MadeTrailName : std::uint8_t { Node, Relationship, Kept, Fresh };
std::string made_trail_name(MadeTrailName kind, std::size_t n);

class TrailNeeds {
 public:
  // The needs of one query part (UNION parts are planned apart).
  static TrailNeeds of(const query::Query& query);
  // Notes each condition as it reads in `fixed`: the same query with its
  // fixed values written as literals.
  void note_folded(const query::Query& fixed);
  // The query with the names each condition's patterns bind afresh (names
  // not in scope where it stands, though bound elsewhere in the statement)
  // renamed apart, in the query and in the needs, so that no later pass
  // takes them for the rows' values; nothing when no condition has one.
  std::optional<query::Query> bind_fresh_names(const query::Query& query);

  bool empty() const { return needs_.empty(); }
  const std::vector<TrailNeed>& needs() const { return needs_; }
  // Every name through which some need reads a trail.
  const VarSet& trail_names() const { return trail_names_; }
  // The need whose condition is `conjunct` (a WITH's condition moved below
  // it is matched through the wrapper that keeps its rules), or nullptr.
  const TrailNeed* find(const query::Expression& conjunct) const;

  // The names a WITH item was made under to keep a value for a check
  // above it (the trail rewrite records each as it makes it).
  void note_kept(std::string name) { kept_.insert(std::move(name)); }
  bool kept(std::string_view name) const { return kept_.contains(name); }

 private:
  std::vector<TrailNeed> needs_;
  // Conjuncts beside a need whose patterns bind names afresh, with those names.
  std::vector<std::pair<query::Expression, VarSet>> companions_;
  VarSet trail_names_;
  VarSet kept_;
};

// While one lives, the planning thread plans under the statement's needs:
// planning steps that choose where a condition goes ask `trail_need_for`,
// and the names the trail rewrite makes are recorded in them. Scopes nest
// (a CALL body is planned inside its statement's; a statement planned
// again, rewritten already, inside the scope of its first planning).
class TrailNeedsScope {
 public:
  explicit TrailNeedsScope(TrailNeeds& needs);
  ~TrailNeedsScope();
  TrailNeedsScope(const TrailNeedsScope&) = delete;
  TrailNeedsScope& operator=(const TrailNeedsScope&) = delete;

 private:
  friend const TrailNeeds* trail_needs_in_force();
  friend void note_kept_for_trails(std::string name);
  friend bool is_kept_for_trails(std::string_view name);
  TrailNeeds& needs_;
  const TrailNeedsScope* previous_;
};

// The needs in force, or nullptr outside any scope.
const TrailNeeds* trail_needs_in_force();

// Records `name` as made for a WITH item that keeps a value for a check
// (in the needs in force; nothing outside any scope).
void note_kept_for_trails(std::string name);
// Whether `name` was made so, under the scope in force or one it nests in.
bool is_kept_for_trails(std::string_view name);

// The need whose condition `conjunct` is, under the scope in force; nullptr
// outside any scope or when it is none.
const TrailNeed* trail_need_for(const query::Expression& conjunct);

// The condition a conjunct holds, seen through the wrapper of a WITH's
// condition moved below it.
const query::Expression& unwrapped_condition(const query::Expression& conjunct);

}  // namespace tavrisk::executor
