// client::TavriskClient: the operations that every client (embedded or
// remote) offers: queries, graphs, status and ping. Operations are
// synchronous and report failures as TavriskError values, never by throwing.
//
// Thread safety: implementations may be called from several threads at once.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/property.h"
#include "tavrisk-sdk/src/error.h"
#include "tavrisk-sdk/src/models.h"

namespace tavrisk::sdk {

// Values for the query's $name parameters, by name (without "$").
using QueryParams = graph::PropertyValue::Map;

// The one graph name an embedded database serves, and the default of every
// graph argument.
inline constexpr std::string_view kDefaultGraph = "default";

namespace client {

class TavriskClient {
 public:
  virtual ~TavriskClient() = default;

  // The graph name comes first, the query text second. `params` is null
  // when the caller gave no parameter values (not even an empty set).
  virtual std::expected<models::QueryResult, TavriskError> query(std::string_view graph, std::string_view cypher,
                                                                 const QueryParams* params) = 0;
  virtual std::expected<models::QueryResult, TavriskError> query_readonly(std::string_view graph,
                                                                          std::string_view cypher,
                                                                          const QueryParams* params) = 0;
  virtual std::expected<void, TavriskError> delete_graph(std::string_view graph) = 0;
  virtual std::expected<std::vector<std::string>, TavriskError> list_graphs() = 0;
  virtual std::expected<models::ServerStatus, TavriskError> status() = 0;
  virtual std::expected<std::string, TavriskError> ping() = 0;
};

}  // namespace client
}  // namespace tavrisk::sdk
