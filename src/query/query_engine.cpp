#include "query/query_engine.h"

#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "base/memory_budget.h"
#include "base/stack_guard.h"
#include "query/engine_config.h"
#include "query/executor/algorithm/procedure_names.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/query_builder.h"
#include "query/parser/validation.h"

namespace tavrisk::query {

using executor::Clock;
using executor::Deadline;
using executor::deadline_after;
using executor::ExecutionError;
using executor::RecordBatch;

std::string QueryError::to_string() const {
  return std::visit([](const auto& e) { return e.to_string(); }, error_);
}

namespace {

QueryEngine::ParseFn default_parse_fn() { return [](std::string_view text) { return parser::parse_query(text); }; }

// A fresh QueryPlanner for every query.
QueryEngine::PlannerFactory default_planner_factory() {
  return [](bool graph_native) { return executor::QueryPlanner::plan_fn(graph_native); };
}

// A statement whose plans may nest deeper than this runs on a thread of its
// own: running, printing and dropping a plan recurse once per level, and a
// few thousand levels (what the size limits allow) need more stack than a
// caller's thread is sure to have, above all with a sanitizer's larger frames.
// So does every statement reached on a thread with a small stack (a pool's
// worker, a thread started with a small stack): the deepest expressions the
// limits let through need about a megabyte in an optimised build.
constexpr std::size_t kInlineNesting = 100;

std::unexpected<QueryError> no_thread() {
  return std::unexpected(QueryError(ExecutionError::runtime("could not start a thread to run this statement")));
}

// `run()` on this thread, or on a deep stack when the statement's plans may
// nest too deeply for this one or this one's stack is small.
template <class Run>
auto with_stack_for(const Query& query, Run&& run) -> decltype(run()) {
  auto result = base::on_statement_stack(parser::plan_nesting_bound(query) > kInlineNesting, std::forward<Run>(run));
  if (!result) return no_thread();
  return std::move(*result);
}

// Lets go of parses that may be the last references to their trees:
// freeing a tree walks it whole (a long property chain, CALL within CALL),
// so on a thread with a small stack (a pool's worker, the thread that drops
// the engine) it happens on a deep stack. Should no thread start, the
// parses are kept for the life of the process rather than overflow this
// thread's stack.
void release_parses(std::vector<QueryEngine::ParsedQuery>& parses) {
  if (parses.empty()) return;
  if (!base::needs_statement_stack() || base::run_on_new_stack(base::kDeepStackBytes, [&] { parses.clear(); })) {
    parses.clear();
    return;
  }
  static std::mutex kept_mutex;
  static auto* kept = new std::vector<QueryEngine::ParsedQuery>();  // never freed
  std::lock_guard lock(kept_mutex);
  for (QueryEngine::ParsedQuery& parse : parses) kept->push_back(std::move(parse));
  parses.clear();
}

// `run()` with everything it parses and frees on a stack deep enough for it.
template <class Run>
auto on_parse_stack(Run&& run) -> decltype(run()) {
  auto result = base::on_statement_stack(false, std::forward<Run>(run));
  if (!result) return no_thread();
  return std::move(*result);
}

}  // namespace

QueryEngine::QueryEngine() : QueryEngine(kDefaultCapacity) {}

QueryEngine::~QueryEngine() {
  if (!base::needs_statement_stack()) return;  // the members free the cache here
  try {
    std::vector<ParsedQuery> cached = cache_.take_all();
    release_parses(cached);
  } catch (const std::bad_alloc&) {
    // No room even for the list of parses: the cache is freed here after all.
  }
}

QueryEngine::QueryEngine(std::size_t capacity)
    : QueryEngine(capacity, default_parse_fn(), default_planner_factory()) {}

QueryEngine::QueryEngine(std::size_t capacity, ParseFn parse, PlannerFactory planners)
    : parse_(std::move(parse)),
      planners_(std::move(planners)),
      cache_(capacity, kCacheBytes),
      timeout_seconds_(read_query_timeout_seconds()),
      memory_budget_(read_query_memory_bytes()) {}

std::expected<QueryEngine::ParsedQuery, QueryError> QueryEngine::cached_parse(std::string_view text) {
  {
    std::lock_guard lock(cache_mutex_);
    if (ParsedQuery* cached = cache_.get(text)) {
      hits_.fetch_add(1);
      return *cached;
    }
  }
  misses_.fetch_add(1);
  // Parsing and sizing walk the tree recursively: both on a deep stack when
  // this thread's is small.
  struct Sized {
    ParsedQuery query;
    std::size_t bytes;
  };
  auto parsed = base::on_statement_stack(false, [&]() -> std::expected<Sized, QueryError> {
    std::expected<Query, ParseError> made = parse_(text);
    if (!made) return std::unexpected(QueryError(std::move(made.error())));
    // A name read where it is not in scope fails as the evaluator fails on
    // it, but before anything is planned or run, so also where no row
    // would reach it.
    if (auto scoped = parser::check_scope(*made); !scoped) {
      return std::unexpected(QueryError(ExecutionError::variable_not_found(scoped.error().name())));
    }
    auto shared = std::make_shared<const Query>(std::move(*made));
    const std::size_t bytes = approximate_bytes(*shared);
    return Sized{std::move(shared), bytes};
  });
  if (!parsed) return no_thread();
  if (!*parsed) return std::unexpected(std::move(parsed->error()));
  ParsedQuery shared = std::move((*parsed)->query);
  const std::size_t bytes = (*parsed)->bytes;
  if (bytes + text.size() > kMaxCachedParseBytes) return shared;
  std::vector<ParsedQuery> dropped;
  {
    std::lock_guard lock(cache_mutex_);
    dropped = cache_.put(std::string(text), shared, bytes);
  }
  release_parses(dropped);  // outside the lock
  return shared;
}

std::size_t QueryEngine::cache_bytes() {
  std::lock_guard lock(cache_mutex_);
  return cache_.bytes();
}

std::size_t QueryEngine::cache_size() {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

// The parse is let go of on the statement's stack too: when the cache has
// dropped it meanwhile (or never took it), this is its last reference.
std::expected<RecordBatch, QueryError> QueryEngine::execute(std::string_view text, const graph::GraphStore& store) {
  return on_parse_stack([&]() -> std::expected<RecordBatch, QueryError> {
    auto query = cached_parse(text);
    if (!query) return std::unexpected(std::move(query.error()));
    return execute_parsed(**query, store);
  });
}

std::expected<RecordBatch, QueryError> QueryEngine::execute_mut(std::string_view text, graph::GraphStore& store,
                                                                std::string_view tenant) {
  return on_parse_stack([&]() -> std::expected<RecordBatch, QueryError> {
    auto query = cached_parse(text);
    if (!query) return std::unexpected(std::move(query.error()));
    return execute_parsed_mut(**query, store, tenant);
  });
}

std::expected<RecordBatch, QueryError> QueryEngine::execute_parsed(const Query& query, const graph::GraphStore& store,
                                                                   const executor::ParamMap& params) {
  const bool graph_native = read_graph_native_switch();
  const Deadline deadline = deadline_after(timeout_seconds_);
  return with_stack_for(query, [&]() -> std::expected<RecordBatch, QueryError> {
    const base::MemoryBudgetScope budget(memory_budget_);
    executor::QueryExecutor executor(store, planners_(graph_native), deadline, params);
    auto result = executor.execute(query);
    if (!result) return std::unexpected(QueryError(std::move(result.error())));
    return std::move(*result);
  });
}

std::expected<void, QueryError> QueryEngine::execute_parsed_into(const Query& query, const graph::GraphStore& store,
                                                                 executor::ResultSink& sink,
                                                                 const executor::ParamMap& params) {
  const bool graph_native = read_graph_native_switch();
  const Deadline deadline = deadline_after(timeout_seconds_);
  return with_stack_for(query, [&]() -> std::expected<void, QueryError> {
    const base::MemoryBudgetScope budget(memory_budget_);
    executor::QueryExecutor executor(store, planners_(graph_native), deadline, params);
    auto result = executor.execute_into(query, sink);
    if (!result) return std::unexpected(QueryError(std::move(result.error())));
    return {};
  });
}

std::expected<RecordBatch, QueryError> QueryEngine::execute_parsed_mut(const Query& query, graph::GraphStore& store,
                                                                       std::string_view tenant,
                                                                       const executor::ParamMap& params) {
  const Deadline deadline = deadline_after(timeout_seconds_);
  return with_stack_for(query, [&]() -> std::expected<RecordBatch, QueryError> {
    const base::MemoryBudgetScope budget(memory_budget_);
    executor::MutQueryExecutor executor(std::string(tenant), planners_(false), store, params, deadline);
    auto result = executor.execute(query);
    if (!result) return std::unexpected(QueryError(std::move(result.error())));
    return std::move(*result);
  });
}

bool QueryEngine::statement_writes(const Query& query) {
  if (query.explain || !query.union_queries.empty()) return false;
  if (executor::MutQueryExecutor::query_writes(query) || query.foreach_clause) return true;
  if (query.create_index || query.drop_index || query.create_constraint || query.create_vector_index ||
      query.create_hierarchy_index || query.drop_hierarchy_index || query.rebuild_hierarchy_index) {
    return true;
  }
  if (query.call_clause && executor::is_optimization_procedure(query.call_clause->procedure)) return true;
  for (const Clause& clause : query.clauses) {
    const auto* call = std::get_if<CallClause>(&clause);
    if (call && executor::is_optimization_procedure(call->procedure)) return true;
  }
  return false;
}

}  // namespace tavrisk::query
