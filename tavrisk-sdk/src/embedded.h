// EmbeddedClient: the whole database in the calling process. It owns one
// GraphStore behind a read-write lock and one QueryEngine, and answers the
// client operations against them.
//
// Ownership and locking: `store()` is a shared handle to the Database, which
// holds the lock and the store it guards. Statements that write (decided from
// the parsed statement) and delete_graph hold the lock exclusively; reading
// statements, query_readonly, status and the algorithm and vector operations
// hold it shared, for the run and the conversion of the result; ping and
// list_graphs never take it. The lock
// admits requests in arrival order, so readers never starve a writer. The engine
// guards its own parse cache, so any number of readers share it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graph/store.h"
#include "query/executor/record/record.h"
#include "query/query_engine.h"
#include "tavrisk-sdk/src/algo.h"
#include "tavrisk-sdk/src/client.h"
#include "tavrisk-sdk/src/fair_shared_mutex.h"
#include "tavrisk-sdk/src/query_result.h"
#include "tavrisk-sdk/src/vector_ext.h"

namespace tavrisk::sdk {

// The build's version text, three decimal numbers separated by dots.
std::string_view version_text() noexcept;

// Turns the engine's rows into the result model: one cell per column of
// every row, the nodes and edges that cells hold directly gathered once each
// (the first occurrence decides), node references resolved against the
// store. The caller holds the store lock. Fails only for a value nested
// deeper than kMaxResultDepth.
std::expected<models::QueryResult, TavriskError> record_batch_to_query_result(const executor::RecordBatch& batch,
                                                                             const graph::GraphStore& store);

// Runs a statement on the read path and builds its result model from the
// plan's output as it is pulled (the same conversion, without gathering the
// rows first). Engine errors come back as QueryError with their text. The
// caller holds the store lock for reading.
std::expected<models::QueryResult, TavriskError> read_query_result(query::QueryEngine& engine,
                                                                  const query::Query& statement,
                                                                  const graph::GraphStore& store);

class EmbeddedClient final : public client::TavriskClient, public AlgorithmClient, public VectorClient {
 public:
  struct Database {
    mutable FairSharedMutex lock;  // grants requests in arrival order
    graph::GraphStore store;  // guarded by `lock`
  };

  // An empty store and an engine whose query time-out is read from
  // TAVRISK_QUERY_TIMEOUT now.
  EmbeddedClient();
  EmbeddedClient(const EmbeddedClient&) = delete;
  EmbeddedClient& operator=(const EmbeddedClient&) = delete;

  // Runs the statement on the write path when it writes, else on the read
  // path. The only graph is "default"; any other name is refused.
  std::expected<models::QueryResult, TavriskError> query(std::string_view graph, std::string_view cypher,
                                                         const QueryParams* params) override;
  // The read path whatever the statement; one that writes is refused.
  std::expected<models::QueryResult, TavriskError> query_readonly(std::string_view graph, std::string_view cypher,
                                                                  const QueryParams* params) override;
  // Empties the store; identifiers restart at 1.
  std::expected<void, TavriskError> delete_graph(std::string_view graph) override;
  std::expected<std::vector<std::string>, TavriskError> list_graphs() override;
  std::expected<models::ServerStatus, TavriskError> status() override;
  std::expected<std::string, TavriskError> ping() override;

  // ---- Algorithms (algo.cpp) ----
  std::expected<absl::flat_hash_map<AlgoNodeId, double>, TavriskError> page_rank(
      const algorithms::PageRankConfig& config, OptionalText label, OptionalText edge_type) override;
  algorithms::WccResult weakly_connected_components(OptionalText label, OptionalText edge_type) override;
  algorithms::SccResult strongly_connected_components(OptionalText label, OptionalText edge_type) override;
  std::optional<algorithms::PathResult> bfs(AlgoNodeId source, AlgoNodeId target, OptionalText label,
                                            OptionalText edge_type) override;
  std::optional<algorithms::PathResult> dijkstra(AlgoNodeId source, AlgoNodeId target, OptionalText label,
                                                 OptionalText edge_type, OptionalText weight_property) override;
  std::size_t count_triangles(OptionalText label, OptionalText edge_type) override;
  std::expected<algorithms::PcaResult, TavriskError> pca(OptionalText label,
                                                         std::span<const std::string_view> properties,
                                                         const algorithms::PcaConfig& config) override;

  // ---- Vector indexes (vector_ext.cpp) ----
  std::expected<void, TavriskError> add_vector(std::string_view label, std::string_view property,
                                               std::uint64_t node_id, std::span<const float> vector) override;
  std::expected<std::vector<vector::Neighbor>, TavriskError> vector_search(std::string_view label,
                                                                           std::string_view property,
                                                                           std::span<const float> query,
                                                                           std::size_t k) override;
  std::expected<void, TavriskError> create_vector_index(std::string_view label, std::string_view property,
                                                        std::size_t dimensions,
                                                        vector::DistanceMetric metric) override;

  const std::shared_ptr<Database>& store() const noexcept { return store_; }
  query::QueryEngine& engine() noexcept { return engine_; }

 private:
  std::shared_ptr<Database> store_;
  query::QueryEngine engine_;
};

}  // namespace tavrisk::sdk
