#include "tavrisk-sdk/src/embedded.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/stack_guard.h"
#include "query/executor/query_executor.h"
#include "tavrisk-sdk/src/params.h"

#ifndef TAVRISK_VERSION
#error "TAVRISK_VERSION must name the build's version"
#endif

namespace tavrisk::sdk {

namespace {

// The embedded database is one graph: a name that selects another one is
// refused rather than silently served from the same store.
std::expected<void, TavriskError> check_graph(std::string_view graph) {
  if (graph == kDefaultGraph) return {};
  std::string text = "Unknown graph \"";
  text += graph;
  text +=
      "\": an embedded database serves the single graph \"default\"; to keep datasets apart, use one client per "
      "dataset";
  return std::unexpected(TavriskError::query(std::move(text)));
}

TavriskError engine_error(const query::QueryError& error) { return TavriskError::query(error.to_string()); }

const QueryParams& values_of(const QueryParams* given) {
  static const QueryParams kNone;
  return given ? *given : kNone;
}

// The cached statement itself when there are no values to bind; else a copy
// with the values in place, kept in `storage`. The cached parse is shared
// with other calls and never changed; the executors then find nothing left
// to substitute and run the statement without copying it again.
std::expected<const query::Query*, TavriskError> with_bound_parameters(const query::Query& parsed,
                                                                      const QueryParams& params,
                                                                      std::optional<query::Query>& storage) {
  if (params.empty()) return &parsed;
  query::Query& copy = storage.emplace(parsed);
  if (auto bound = bind_parameters(copy, params); !bound) {
    return std::unexpected(TavriskError::query(bound.error().to_string()));
  }
  return &copy;
}

// A statement ready to run: the cached parse it came from, kept alive while
// `statement` may point into it, and the copy with the values bound when
// there are any.
struct PreparedStatement {
  query::QueryEngine::ParsedQuery parsed;
  std::optional<query::Query> bound;
  const query::Query* statement = nullptr;
};

// Checks the graph name, parses the text (or takes it from the cache) and
// binds the caller's values: what both query paths do before they choose a
// lock.
std::expected<void, TavriskError> prepare(query::QueryEngine& engine, std::string_view graph,
                                          std::string_view cypher, const QueryParams* given,
                                          PreparedStatement& out) {
  if (auto ok = check_graph(graph); !ok) return ok;
  auto parsed = engine.cached_parse(cypher);
  if (!parsed) return std::unexpected(engine_error(parsed.error()));
  out.parsed = std::move(*parsed);
  auto prepared = with_bound_parameters(*out.parsed, values_of(given), out.bound);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  out.statement = *prepared;
  return {};
}

// `run()` here, or on a thread with a deep stack when this thread has too
// little left for a statement: parsing, copying the statement to bind its
// values, running it and building its result all recurse once per level of
// its expressions and values.
template <class Run>
auto with_statement_stack(Run&& run) -> decltype(run()) {
  auto result = base::on_statement_stack(false, std::forward<Run>(run));
  if (!result) return std::unexpected(TavriskError::query("could not start a thread to run this statement"));
  return std::move(*result);
}

}  // namespace

std::string_view version_text() noexcept { return TAVRISK_VERSION; }

EmbeddedClient::EmbeddedClient() : store_(std::make_shared<Database>()) {}

std::expected<models::QueryResult, TavriskError> EmbeddedClient::query(std::string_view graph,
                                                                       std::string_view cypher,
                                                                       const QueryParams* given) {
  return with_statement_stack([&]() -> std::expected<models::QueryResult, TavriskError> {
    PreparedStatement prepared;
    if (auto ok = prepare(engine_, graph, cypher, given, prepared); !ok) return std::unexpected(std::move(ok.error()));
    const query::Query& statement = *prepared.statement;
    Database& db = *store_;
    if (query::QueryEngine::statement_writes(statement)) {
      std::unique_lock lock(db.lock);
      auto batch = engine_.execute_parsed_mut(statement, db.store, graph);
      if (!batch) return std::unexpected(engine_error(batch.error()));
      return record_batch_to_query_result(*batch, db.store);
    }
    std::shared_lock lock(db.lock);
    return read_query_result(engine_, statement, db.store);
  });
}

std::expected<models::QueryResult, TavriskError> EmbeddedClient::query_readonly(std::string_view graph,
                                                                                std::string_view cypher,
                                                                                const QueryParams* given) {
  return with_statement_stack([&]() -> std::expected<models::QueryResult, TavriskError> {
    PreparedStatement prepared;
    if (auto ok = prepare(engine_, graph, cypher, given, prepared); !ok) return std::unexpected(std::move(ok.error()));
    const query::Query& statement = *prepared.statement;
    // Refused before it runs, so no procedure that writes starts on the read path.
    if (query::QueryEngine::statement_writes(statement)) {
      return std::unexpected(
          TavriskError::query(executor::ExecutionError::runtime(executor::kWriteRefusal).to_string()));
    }
    Database& db = *store_;
    std::shared_lock lock(db.lock);
    return read_query_result(engine_, statement, db.store);
  });
}

std::expected<void, TavriskError> EmbeddedClient::delete_graph(std::string_view graph) {
  if (auto ok = check_graph(graph); !ok) return ok;
  Database& db = *store_;
  std::unique_lock lock(db.lock);
  db.store.clear();
  return {};
}

std::expected<std::vector<std::string>, TavriskError> EmbeddedClient::list_graphs() {
  return std::vector<std::string>{std::string(kDefaultGraph)};
}

std::expected<models::ServerStatus, TavriskError> EmbeddedClient::status() {
  models::ServerStatus out{"healthy", std::string(version_text()), {}};
  const Database& db = *store_;
  std::shared_lock lock(db.lock);
  out.storage.nodes = db.store.node_count();
  out.storage.edges = db.store.edge_count();
  return out;
}

std::expected<std::string, TavriskError> EmbeddedClient::ping() { return std::string("PONG"); }

}  // namespace tavrisk::sdk
