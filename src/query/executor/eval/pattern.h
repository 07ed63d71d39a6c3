// Graph patterns inside expressions: EXISTS { pattern WHERE predicate } (and
// a bare pattern used as a predicate) and the pattern comprehension
// [pattern WHERE filter | projection], answered row by row straight against
// the store by one depth-first matcher.
//
// The matcher chains the segments of a path, walks variable-length hops
// (an open upper bound is open: the query deadline bounds the search; EXISTS
// of a path ending in an open hop walks on from each node once), tests
// labels (a node carries any one of those written on it), relationship types
// and property maps (literal ones and ones evaluated on the row, such as
// {name: a.name}), keeps relationships distinct within one match, and lets a
// variable bound by the row (or earlier in the match) restrict the nodes and
// relationships it names; one bound to null or to a value of the wrong kind
// matches nothing. The start nodes are the bound start node, else the
// members of its labels (each node once), else every node. EXISTS stops at
// the first complete match; a comprehension evaluates
// its filter and projection once per complete match.
//
// The pattern's variables live in a frame over the caller's row (RowRef's
// frame): the WHERE, filter, projection and property expressions are compiled
// against it once per plan, and a match binds a variable by one store into
// the frame. The walk keeps its own stack (no recursion, so a long path
// cannot exhaust the thread's stack) and takes its buffers from a per-thread
// pool, so a row's evaluation allocates nothing once the pool is warm.
//
// An EXISTS of one path that reads one node of the row and nothing else of
// it (a correlated pattern: `(fo)-[:HAS_MEMBER]->()-[:KNOWS]-(:Person {id:
// 1})` with fo from the row) holds for a fixed set of nodes. Once the row by
// row searches have cost more than a walk over the whole pattern would, the
// walk runs once from the path's other end, collects the nodes the row's
// node can be, and every later row looks its node up (outer_nodes.h). One
// that also compares a property of the match with a value of the row (the
// test of a group's best row) keeps, per node of the row, the least and
// greatest value its matches hold (outer_extremes.h). Rows get the same
// answers either way.
//
// PatternPlan is immutable after compilation and may be evaluated by any
// number of threads at once; everything that changes during a search is the
// searching thread's own, except the set of outer nodes, which guards
// itself.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/executor/eval/outer_extremes.h"
#include "query/executor/eval/outer_nodes.h"

#include "query/executor/eval/bound.h"
#include "query/executor/eval/property_read.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/value.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

inline constexpr std::uint32_t kNoLocal = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t kOpenHops = std::numeric_limits<std::uint64_t>::max();

// One entry of a node's or relationship's property map: a literal, or an
// expression evaluated on the row (and the match so far) when it is tested.
struct PatternProperty {
  PropertyKey key;
  const graph::PropertyValue* literal = nullptr;
  std::optional<BoundExpr> expr;
};

struct PatternNodeTest {
  std::uint32_t local = kNoLocal;  // the variable's place in the frame
  std::vector<std::string> labels;
  std::vector<PatternProperty> properties;
};

// One segment: a relationship (of 1 hop, or of min..max hops) and the node
// that ends it.
struct PatternHop {
  std::uint32_t local = kNoLocal;
  std::vector<std::string> types;
  query::Direction direction = query::Direction::Both;
  std::uint64_t min = 1;
  std::uint64_t max = 1;  // kOpenHops for an open upper bound
  std::vector<PatternProperty> properties;
  PatternNodeTest node;
};

struct PatternPathPlan {
  std::uint32_t path_local = kNoLocal;
  PatternNodeTest start;
  std::vector<PatternHop> hops;
  // The same path written from its far end, for rows that bind the far end
  // but not the start: walked from the one node instead of from every
  // candidate start. Only for paths whose matches do not depend on the
  // direction of the walk (no path variable, no evaluated property maps, no
  // relationship variable on a variable-length hop).
  std::shared_ptr<const PatternPathPlan> reversed;
  // Where the filter holds only if a property of the start equals one of a
  // few values read from the row, not from the match (`a.id = x OR a.id = y`
  // with x and y read from the row), the starts are those values' nodes in
  // the indexes of the start's labels instead of every member of them; so
  // too for an EXISTS whose start is written with a literal value
  // (`(:Person {id: 1})`). Empty: no such equality. The values point into
  // the plan's filter, or into the pattern's literal map.
  struct Seed {
    std::string key;
    const BoundExpr* value = nullptr;
    const graph::PropertyValue* literal = nullptr;  // instead of `value`
  };
  std::vector<Seed> seeds;
};

enum class PatternLocal : std::uint8_t { Node, Relationship, Path };

struct PatternPlan {
  std::vector<PatternPathPlan> paths;
  // The frame: one Value per distinct variable of the pattern, at slots
  // base, base + 1, ...
  std::vector<Name> names;
  std::vector<PatternLocal> kinds;
  // Each variable read in the scope outside the frame: a variable the row
  // binds restricts the match.
  std::vector<BoundExpr> outer;
  Slot base = 0;
  std::optional<BoundExpr> filter;      // EXISTS's WHERE, or the comprehension's
  std::optional<BoundExpr> projection;  // the comprehension's; absent for EXISTS
  // An EXISTS whose answer depends on the row only through one node: that
  // node's variable (a local the row binds), and whether the walk that
  // finds every node it holds for takes the path from its far end.
  // kNoLocal: the pattern reads more of the row, or is not of that kind.
  std::uint32_t outer_node = kNoLocal;
  bool walk_reversed = false;
  // The nodes found by that walk; built at most once, by whichever row's
  // evaluation finds it worth it. Set with outer_node.
  std::unique_ptr<OuterNodes> outer_nodes;
  // An EXISTS whose answer depends on the row through one node of the path
  // and one comparison `mine <op> theirs` in its filter, `mine` a property
  // of the match and `theirs` one of the row; `steady` are the filter's
  // other conjuncts, which read only the match. The pointers are into
  // `filter`. Set with extremes (outer_node is then the row's node).
  // The comparison may also be lexicographic, the test of a better row
  // that breaks ties: `mine op theirs OR mine = theirs AND mine2 op2
  // theirs2`, op strict; `mine2` is then set.
  struct Compared {
    const BoundExpr* mine = nullptr;
    const BoundExpr* theirs = nullptr;
    query::BinaryOp op = query::BinaryOp::Gt;
    const BoundExpr* mine2 = nullptr;
    const BoundExpr* theirs2 = nullptr;
    query::BinaryOp op2 = query::BinaryOp::Gt;
    std::vector<const BoundExpr*> steady;
  };
  Compared compared;
  std::unique_ptr<OuterExtremes> extremes;
  // An EXISTS of one relationship between two nodes the row binds (or a
  // node and itself), with nothing else written: answered by a lookup in
  // the first node's sorted list, without a search.
  bool between_bound = false;
};

// Compiles a pattern with its filter and projection in `scope` (whose
// frames are those around the expression).
std::shared_ptr<const PatternPlan> compile_pattern(CompileScope& scope, const query::Pattern& pattern,
                                                   const query::Expression* filter,
                                                   const query::Expression* projection, std::size_t depth);

// size([pattern WHERE filter | projection]) compared with 0 or 1 so that it
// asks only whether the comprehension has an item (`> 0`, `>= 1`, `<> 0`,
// or written the other way round) or has none (`= 0`, `< 1`, `<= 0`),
// compiled as EXISTS of the pattern with that filter (under NOT for none):
// so it is answered at the first match, by the set of outer nodes where
// there is one. Only where nothing the comprehension evaluates per match
// can fail (a projection of a literal or of the pattern's own names, a
// filter that passes steady_test), so that matching less gives the same
// answer; nothing otherwise.
std::optional<BoundExpr> compile_sized_pattern(CompileScope& scope, const query::Expression& e, std::size_t depth);

// Boolean true when some path of the pattern matches (paths are tried one
// at a time, each from the caller's row).
ExecResult<Value> eval_exists(const BoundExpr& expr, const RowRef& row, const graph::GraphStore& store);
// The projection of every match that passes the filter, in match order: an
// Array when every value is a property value, else a List; an empty Array
// without a match.
ExecResult<Value> eval_pattern_comprehension(const BoundExpr& expr, const RowRef& row,
                                             const graph::GraphStore& store);

}  // namespace tavrisk::executor
