// ColumnPredicate: a filter predicate evaluated a chunk at a time on columns
// read from the store, for the commonest shape of WHERE: a conjunction of
// comparisons between a property of a node variable and a literal
// (`n.age > 30 AND n.name STARTS WITH 'A'`), of the identities of two
// variables held as ids (`a_1 = a`, `id(r1) <> id(r2)`: a cycle closed by a
// test, relationships kept apart) or of nodes held as values (a name a WITH
// passed on), and of a node's membership in a list of nodes a variable
// holds (`NOT city IN cities`, a list collected once for every row). Each
// comparison reads its property for the rows still selected in one store
// call, or compares the two id columns, and narrows the selection; the next
// reads only the survivors. A list met on two rows in a row is filed by
// node once and looked up from then on.
//
// Such comparisons never fail, and the filter evaluates both sides of AND,
// so narrowing conjunct by conjunct keeps exactly the rows, in the order,
// that the row-at-a-time evaluation keeps. A row whose node cell holds no
// node (a null included), or whose list is no list of values, leaves the
// chunk to the rows; any other shape is not compiled and the filter
// evaluates row by row.
//
// Ownership: immutable after compile; borrows the literals of the compiled
// predicate it came from, which its filter keeps. The scratch buffers belong
// to one run's state. Reads the store under the caller's shared lock.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/property_column.h"
#include "query/executor/eval/bound.h"
#include "query/executor/record/chunk.h"
#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

class ColumnPredicate {
 public:
  // Reused buffers of one run.
  struct Scratch {
    std::vector<NodeId> ids;
    std::vector<std::uint16_t> rows;
    graph::PropertyColumn column;
    // The list a membership test met last (held, so that its items stay
    // where they are while they are compared by address), and, once it is
    // met twice in a row, its nodes filed by id.
    Value list;
    bool filed = false;
    absl::flat_hash_set<std::uint64_t> nodes;
    bool any_null = false;
  };

  // The predicate as a column predicate, when it has that shape and every
  // variable it reads sits in an id column of `types` (both sides of an
  // identity in columns of one type, unless compared through id()).
  static std::optional<ColumnPredicate> compile(const BoundExpr& predicate, const std::vector<ColumnType>& types);

  // Narrows the chunk's selection to the rows for which the predicate is
  // true. False, the chunk untouched, when a selected row holds a null in a
  // column it reads: the caller then evaluates row by row.
  bool apply(Chunk& chunk, const graph::GraphStore& store, Scratch& scratch) const;

 private:
  struct Comparison {
    Slot slot;
    std::string key;
    query::BinaryOp op;
    const graph::PropertyValue* literal;
    bool literal_left;  // `30 < n.age`
    // An identity: the id in `slot` <op> the id in `other` (no key, no
    // literal).
    Slot other = kNoSlot;
    ColumnType slot_type = ColumnType::NodeId;
    ColumnType other_type = ColumnType::NodeId;
    // A membership: the node in `slot` IN the list in `other` (a value
    // column), or NOT IN it.
    bool membership = false;
    bool negated = false;
  };
  // Whether the node of row `row` is in the list of that row (the filter's
  // answer true), and whether a miss is unknown (a null item); false when
  // the row's cell holds no list of values.
  static bool member(const Chunk& chunk, const Comparison& c, std::size_t row, Scratch& scratch, bool& found,
                     bool& unknown);

  // Keeps the entries of rows[0, live) whose column row satisfies the
  // comparison, in order; how many.
  static std::size_t narrow(const Comparison& c, const graph::PropertyColumn& column, std::uint16_t* rows,
                            std::size_t live);
  // The same for two comparisons of one property at once (both must hold).
  static std::size_t narrow_both(const Comparison& a, const Comparison& b, const graph::PropertyColumn& column,
                                 std::uint16_t* rows, std::size_t live);
  // Whether row i of the column satisfies the comparison, by the filter's
  // own rules (narrow's typed loops give the same answers faster).
  static bool holds(const Comparison& c, const graph::PropertyColumn& column, std::size_t i);

  std::vector<Comparison> comparisons_;
};

}  // namespace tavrisk::executor
