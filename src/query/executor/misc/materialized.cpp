/*
 * Both constructors pack the given records into chunks through lay_out, and pull copies out one
 * chunk per call, with the position kept in the run state so the chunks stay unchanged.
 */
#include "query/executor/misc/materialized.h"

namespace tavrisk::executor {

MaterializedOperator::MaterializedOperator(std::vector<Record> rows, Schema schema) : schema_(std::move(schema)) {
  lay_out(std::move(rows));
}

MaterializedOperator::MaterializedOperator(std::vector<Record> rows)
    : schema_(rows.empty() ? Schema{} : Schema::of(rows.front())) {
  lay_out(std::move(rows));
}

void MaterializedOperator::lay_out(std::vector<Record> rows) {
  size_ = rows.size();
  const std::vector<ColumnType> types = value_columns(schema_.size());
  for (Record& row : rows) {
    // A chunk is added only when a row needs one, so an empty row list makes no chunks and the
    // first pull returns false.
    if (chunks_.empty() || chunks_.back().size() == kChunkCapacity) chunks_.emplace_back(types);
    append_record(std::move(row), schema_, chunks_.back());
  }
}

ExecResult<bool> MaterializedOperator::pull(ExecContext&, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  if (st.next >= chunks_.size()) {
    out.clear();
    return false;
  }
  out = chunks_[st.next++];
  return true;
}

}  // namespace tavrisk::executor
