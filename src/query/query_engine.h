// QueryEngine: the entry point of query execution. Turns query text into a
// Query through a cache of parsed queries and runs it with a fresh read-only
// or mutating executor per call.
//
// Ownership: one engine per embedded database, used through a shared
// reference for the database's life. The parse cache holds parsed queries as
// shared, immutable values, bounded in entries and in bytes; a caller gets a
// handle to the cached value, not a copy. The cache is guarded by
// `cache_mutex_`, held only for a lookup and for an insertion, never while
// parsing or executing (nor while a dropped entry is freed); the hit and
// miss counters are atomic.
// Everything else of a call (planner, executor) belongs to that call, so any
// number of threads may call `execute` at once (each under the store's read
// lock); `execute_mut` runs under the store's write lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "graph/store.h"
#include "query/executor/query_executor.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/record.h"
#include "query/lru_cache.h"
#include "query/parser/ast.h"
#include "query/parser/parse_error.h"

namespace tavrisk::query {

// A failure of the engine: the parse error or the execution error, each
// showing its own text.
class QueryError {
 public:
  QueryError(ParseError error) : error_(std::move(error)) {}                  // NOLINT: implicit on purpose
  QueryError(executor::ExecutionError error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  std::string to_string() const;
  const ParseError* parse_error() const noexcept { return std::get_if<ParseError>(&error_); }
  const executor::ExecutionError* execution_error() const noexcept {
    return std::get_if<executor::ExecutionError>(&error_);
  }

 private:
  std::variant<ParseError, executor::ExecutionError> error_;
};

class QueryEngine {
 public:
  // Text to Query; the text is handed over exactly as the caller gave it.
  using ParseFn = std::function<std::expected<Query, ParseError>(std::string_view)>;
  // A fresh planner for one query, with graph-native planning on or off.
  using PlannerFactory = std::function<executor::PlanFn(bool graph_native)>;

  // A parsed statement, shared by the cache and the calls that run it.
  using ParsedQuery = std::shared_ptr<const Query>;

  static constexpr std::size_t kDefaultCapacity = 1024;
  // The most the cached parses may hold together, and the most one parse
  // may hold and still be cached (larger ones are parsed at every call; the
  // parse is small next to running such a statement).
  static constexpr std::size_t kCacheBytes = std::size_t{64} << 20;
  static constexpr std::size_t kMaxCachedParseBytes = kCacheBytes / 8;

  // An engine whose cache holds 1024 queries.
  QueryEngine();
  // A capacity of 0 is raised to 1. TAVRISK_QUERY_TIMEOUT is read here.
  explicit QueryEngine(std::size_t capacity);
  // The same with the parser and planner given (tests, embedding).
  QueryEngine(std::size_t capacity, ParseFn parse, PlannerFactory planners);

  // The cached parses are freed on a deep stack when this thread's is small.
  ~QueryEngine();
  QueryEngine(const QueryEngine&) = delete;
  QueryEngine& operator=(const QueryEngine&) = delete;

  // The parsed query: the cached one, or a fresh parse (cached only when it
  // succeeds and is not too large). Keys are the exact texts. A statement
  // that reads a name where it is not in scope fails here with the
  // evaluator's VariableNotFound, before any plan is made.
  std::expected<ParsedQuery, QueryError> cached_parse(std::string_view text);

  // Runs a read query with a deadline of now plus the time-out (fixed after
  // parsing, before planning). Reads TAVRISK_GRAPH_NATIVE.
  std::expected<executor::RecordBatch, QueryError> execute(std::string_view text, const graph::GraphStore& store);

  // Runs a query with write access and no deadline.
  std::expected<executor::RecordBatch, QueryError> execute_mut(std::string_view text, graph::GraphStore& store,
                                                              std::string_view tenant);

  // The same two paths for a statement already parsed (through
  // `cached_parse`), with values for its $name parameters.
  std::expected<executor::RecordBatch, QueryError> execute_parsed(const Query& query, const graph::GraphStore& store,
                                                                  const executor::ParamMap& params = {});
  std::expected<executor::RecordBatch, QueryError> execute_parsed_mut(const Query& query, graph::GraphStore& store,
                                                                      std::string_view tenant,
                                                                      const executor::ParamMap& params = {});
  // The read path handing the result's columns and rows to `sink` as the
  // plan's root produces them.
  std::expected<void, QueryError> execute_parsed_into(const Query& query, const graph::GraphStore& store,
                                                      executor::ResultSink& sink,
                                                      const executor::ParamMap& params = {});

  // Whether running the statement changes the store or its schema, and so
  // needs the write path: a write clause (also in the clause pipeline), an
  // index, constraint or hierarchy-index definition or drop, or the
  // optimization procedure, which writes its solution back. EXPLAIN runs
  // nothing. A UNION is judged false: the read path refuses any part that
  // writes instead of running only the first part.
  static bool statement_writes(const Query& query);

  std::uint64_t cache_hits() const noexcept { return hits_.load(); }
  std::uint64_t cache_misses() const noexcept { return misses_.load(); }
  std::uint64_t timeout_seconds() const noexcept { return timeout_seconds_; }
  // The memory budget of one statement in bytes (TAVRISK_QUERY_MEMORY).
  std::uint64_t memory_budget() const noexcept { return memory_budget_; }
  std::size_t cache_capacity() const noexcept { return cache_.capacity(); }
  // The bytes the cached parses hold now (texts included), and their number.
  std::size_t cache_bytes();
  std::size_t cache_size();

 private:
  ParseFn parse_;
  PlannerFactory planners_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
  std::mutex cache_mutex_;
  StringLruCache<ParsedQuery> cache_;  // guarded by cache_mutex_
  std::uint64_t timeout_seconds_;
  std::uint64_t memory_budget_;
};

}  // namespace tavrisk::query
