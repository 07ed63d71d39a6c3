// The two ways into the query-result conversion: a gathered batch (the
// write path) and the read path's rows as they are pulled.
#include "tavrisk-sdk/src/embedded.h"
#include "tavrisk-sdk/src/query_result.h"

namespace tavrisk::sdk {

std::expected<models::QueryResult, TavriskError> record_batch_to_query_result(const executor::RecordBatch& batch,
                                                                             const graph::GraphStore& store) {
  QueryResultBuilder builder(store);
  builder.begin(batch.columns);
  builder.append_records(batch.records);
  return builder.finish();
}

std::expected<models::QueryResult, TavriskError> read_query_result(query::QueryEngine& engine,
                                                                  const query::Query& statement,
                                                                  const graph::GraphStore& store) {
  QueryResultBuilder builder(store);
  auto run = engine.execute_parsed_into(statement, store, builder);
  if (!run) return std::unexpected(TavriskError::query(run.error().to_string()));
  return builder.finish();
}

}  // namespace tavrisk::sdk
