/*
 * Runs one compiled expression over a chunk and reads its integers back by row; integer()
 * dereferences what the last successful evaluate() left.
 */
#include "query/executor/eval/chunk_probe.h"

namespace tavrisk::executor {

void ChunkProbe::compile(const BoundExpr& probe, std::span<const ColumnType> types, ChunkExpression::BinaryRule rule) {
  if (compiled_) return;
  expr_ = ChunkExpression::compile(probe, types, rule);
  // Set even when no chunk form came out, so compilation is not retried.
  compiled_ = true;
}

bool ChunkProbe::evaluate(const Chunk& chunk, const graph::GraphStore& store) {
  values_ = nullptr;
  if (!expr_ || expr_->given_up()) return false;
  values_ = expr_->evaluate(chunk, store);
  return values_ != nullptr;
}

std::optional<std::int64_t> ChunkProbe::integer(std::size_t i) const {
  const ChunkValues& v = *values_;
  if (v.type == ChunkValues::Type::Int) {
    if (!v.valid(i)) return std::nullopt;
    return v.ints[v.at(i)];
  }
  // DateTime columns also fill ints but yield nothing here; View rows can differ in kind, so each
  // is checked.
  if (v.type != ChunkValues::Type::View) return std::nullopt;
  const PropView p = v.view(i);
  if (!p.is(graph::PropertyKind::Integer)) return std::nullopt;
  return p.i;
}

}  // namespace tavrisk::executor
