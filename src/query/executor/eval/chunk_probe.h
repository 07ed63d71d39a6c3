// ChunkProbe: the integer a probe expression gives for each selected row of
// a chunk, evaluated a chunk at a time (chunk_eval.h), for the operators
// that search intervals by it (BandUnwind, BandJoin). A row whose value is
// not an integer, and every row of a chunk the chunk form leaves to
// row-at-a-time evaluation, is reported as such; the caller then evaluates
// or tests that row itself.
//
// One run on one thread; holds its column buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "query/executor/eval/bound.h"
#include "query/executor/eval/chunk_eval.h"
#include "query/executor/record/chunk.h"

namespace tavrisk::executor {

class ChunkProbe {
 public:
  // Compiled at the first chunk; `rule` as ChunkExpression::compile takes it.
  void compile(const BoundExpr& probe, std::span<const ColumnType> types, ChunkExpression::BinaryRule rule);
  // Evaluates the probe for the chunk's selected rows; false when the chunk
  // is left to row-at-a-time evaluation.
  bool evaluate(const Chunk& chunk, const graph::GraphStore& store);
  // After a true evaluate: whether the i-th selected row's value is an
  // integer, and which.
  std::optional<std::int64_t> integer(std::size_t i) const;

 private:
  std::optional<ChunkExpression> expr_;
  bool compiled_ = false;
  const ChunkValues* values_ = nullptr;
};

}  // namespace tavrisk::executor
