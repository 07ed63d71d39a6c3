// RemoteClient: the client operations against a database server over HTTP
// with JSON bodies. Queries are a POST of {"graph":…,"query":…} to the base
// URL plus "/api/query"; status is a GET of the base URL plus "/api/status".
// Answers are decoded strictly (decode.h); the transport and its safe
// defaults are http.h's.
//
// Ownership and thread safety: the base URL is fixed at construction and the
// HTTP client (a shared handle, built once) pools idle connections behind its
// own mutex, so one RemoteClient serves any number of threads at once.
// Nothing of one answer carries over to the next request.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrisk-sdk/src/client.h"
#include "tavrisk-sdk/src/http.h"

namespace tavrisk::sdk {

// The body of a query request, written compactly: "graph", then "query",
// then "params" (an object) only when values are given. Strings escape the
// quotation mark, the backslash, \b \t \n \f \r, and other bytes below 0x20
// as \u00xx (lower-case hex); everything else goes as its UTF-8 bytes.
// Fails, naming the parameter, when a value has no JSON form (a float that
// is not finite).
std::expected<std::string, std::string> query_body(std::string_view graph, std::string_view cypher,
                                                   const QueryParams* params);

// The first parameter, by name, whose value holds a float that is not finite
// (JSON has no form for it); nothing when every value can be sent.
std::optional<std::string> non_finite_parameter(const QueryParams& params);

class RemoteClient final : public client::TavriskClient {
 public:
  // Stores the URL without its trailing "/"s. No request is made and the URL
  // is not checked here: a bad one fails the first request.
  explicit RemoteClient(std::string_view base_url, http::Limits limits = {});

  const std::string& base_url() const noexcept { return base_url_; }

  // The one request of the query path.
  std::expected<models::QueryResult, TavriskError> post_query(std::string_view graph, std::string_view cypher,
                                                              const QueryParams* params);

  std::expected<models::QueryResult, TavriskError> query(std::string_view graph, std::string_view cypher,
                                                         const QueryParams* params) override;
  // The same request as query: the server cannot tell them apart.
  std::expected<models::QueryResult, TavriskError> query_readonly(std::string_view graph, std::string_view cypher,
                                                                  const QueryParams* params) override;
  // Sends "MATCH (n) DELETE n" for the graph and drops the rows.
  std::expected<void, TavriskError> delete_graph(std::string_view graph) override;
  // ["default"], without a request.
  std::expected<std::vector<std::string>, TavriskError> list_graphs() override;
  std::expected<models::ServerStatus, TavriskError> status() override;
  // "PONG" when the server's status text is exactly "healthy".
  std::expected<std::string, TavriskError> ping() override;

 private:
  std::string base_url_;
  std::shared_ptr<const http::Client> http_;
};

}  // namespace tavrisk::sdk
