// ChunkExpression: a compiled expression evaluated for all the selected rows
// of a chunk at once, operator by operator over columns (ChunkValues),
// instead of row by row. A property of a node variable held as ids is read
// for the whole chunk in one store call; arithmetic, comparison, logic and
// CASE run as loops over typed arrays where the kinds agree; CASE evaluates
// each WHEN only for the rows no earlier WHEN took, and each THEN only for
// the rows that take it, as row-at-a-time evaluation does. A comprehension or
// quantifier lays the elements of every row's list out as rows of their own
// and evaluates its predicate, filter or map over all of them at once.
//
// It gives exactly the values of the row-at-a-time evaluators of the
// projection and the aggregation (structural.h's LeafEvaluator) — those two
// read property values alike — or, given the filter's operator rules, of
// the filter's; and never an error: where a row would fail
// (an overflow, a division by zero, a type error, an unknown function) or a
// value has no place in a column (a node, a list or map built at run time),
// evaluate() answers nothing and the caller evaluates that chunk row by row,
// which gives the error, in the order rows and items meet it. Reduce,
// patterns, list and map literals, slices, variables of id columns and
// unresolved parameters are not compiled at all.
//
// Ownership: compiled from a BoundExpr that must outlive it (its literals
// are borrowed). Holds its own column buffers, so one ChunkExpression serves
// one run on one thread; each operator run compiles its own. No lock of its
// own: it reads the chunk and, under the caller's shared lock, the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "graph/model/property_column.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/chunk_values.h"
#include "query/executor/record/chunk.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

class ChunkExpression {
 public:
  // The rules of the binary operators over two property values, for an
  // evaluator whose rules differ from the general ones (the filter's).
  using BinaryRule = ExecResult<graph::PropertyValue> (*)(query::BinaryOp, const PropView&, const PropView&);

  // The expression as a chunk expression over chunks of column types
  // `types`, or nothing when some part of it is not covered. With `rule`,
  // binary operators outside comprehensions and quantifiers follow it
  // (where kinds differ or a typed loop does not apply).
  static std::optional<ChunkExpression> compile(const BoundExpr& expr, std::span<const ColumnType> types,
                                                BinaryRule rule = nullptr);

  ChunkExpression(ChunkExpression&&) noexcept;
  ChunkExpression& operator=(ChunkExpression&&) noexcept;
  ~ChunkExpression();

  // The values for the chunk's selected rows, row i for the i-th selected
  // row; nullptr when the chunk is left to row-at-a-time evaluation (see
  // above). Valid until the next call; a consumer that keeps values takes
  // them (ChunkValues::take), so that they hold memory as the rows' do.
  ChunkValues* evaluate(const Chunk& chunk, const graph::GraphStore& store);

  // Whether evaluation has failed on so many chunks in a row that the
  // caller should stop asking (the rows evidently hold what the columns
  // cannot; each failed chunk costs a second evaluation).
  bool given_up() const noexcept { return failures_ >= kMaxFailures; }

  struct Node;
  struct Program;

 private:
  static constexpr int kMaxFailures = 3;
  explicit ChunkExpression(std::unique_ptr<Program> program);

  std::unique_ptr<Program> program_;
  int failures_ = 0;
};

// Chunks of fewer selected rows are evaluated row by row, and an operator
// compiles its chunk expressions only once a larger chunk comes: over a few
// rows (one node looked up and its neighbours) the program and its column
// buffers cost more than the loops save.
inline constexpr std::size_t kChunkEvalMinRows = 16;

// A set of chunk expressions beside the row-at-a-time ones they stand for:
// the items of a projection, the keys of a grouping. compile() once the
// column types are known; an entry without a chunk form stays empty.
struct ChunkExpressions {
  std::vector<std::optional<ChunkExpression>> items;
  bool compiled = false;

  void compile(std::span<const BoundExpr> exprs, std::span<const ColumnType> types);
  // Whether every entry has a chunk form still in use.
  bool all_usable() const noexcept;
  bool any_usable() const noexcept;
};

}  // namespace tavrisk::executor
