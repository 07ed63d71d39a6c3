// Handing out rows that a blocking operator has buffered. Each row is handed
// out once and moved out (a reset reads the input again), so nothing is copied.
// The buffer and its cursor belong to the calling operator; no lock.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

inline RecordResult take_buffered_row(std::vector<Record>& rows, std::size_t& position) {
  if (position >= rows.size()) return std::optional<Record>();
  return std::optional<Record>(std::move(rows[position++]));
}

inline BatchResult take_buffered_batch(std::vector<Record>& rows, std::size_t& position, std::size_t batch_size) {
  if (position >= rows.size() || batch_size == 0) return std::optional<RecordBatch>();
  const std::size_t end = position + std::min(batch_size, rows.size() - position);
  RecordBatch batch;
  batch.records.reserve(end - position);
  for (; position < end; ++position) batch.records.push_back(std::move(rows[position]));
  return std::optional<RecordBatch>(std::move(batch));
}

}  // namespace tavrisk::executor
