#include "query/executor/query_executor.h"

#include "query/parser/made_names.h"

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/filter/filter.h"
#include "query/executor/misc/materialized.h"
#include "query/executor/operator/memory.h"
#include "query/executor/operator/write_settle.h"
#include "query/executor/planner/plan_diagnostics.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/profile/profile.h"
#include "query/executor/project/project.h"

namespace tavrisk::executor {

const char* const kWriteRefusal = "a statement that writes cannot run read-only: run it with query, not query_readonly";
const char* const kUnionWriteRefusal = "writes inside a UNION are not supported";

namespace {

void append_fixed2(std::string& out, double v) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.2f", v);
  if (n > 0) out.append(buf, static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)));
}

// Every line of `text` indented by four blanks; a carriage return before a
// line feed is dropped and a final line feed adds no empty line.
void append_indented(std::string& out, std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "    ";
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

void append_diagnostics(std::string& out, const PlanDiagnostics& d) {
  out += "\n--- Planner Diagnostics ---\n";
  out += "Candidates evaluated: ";
  out += std::to_string(d.candidate_count);
  out += "\nChosen plan cost: ";
  append_fixed2(out, d.chosen_cost);
  out += '\n';
  if (d.candidates.size() > 1) {
    out += "Alternative plans:\n";
    const std::size_t shown = std::min<std::size_t>(d.candidates.size(), 6);
    for (std::size_t i = 1; i < shown; ++i) {
      out += "  #";
      out += std::to_string(i + 1);
      out += " (cost ";
      append_fixed2(out, d.candidates[i].cost);
      out += "):\n";
      append_indented(out, d.candidates[i].plan_text);
    }
    if (d.candidates.size() > 6) {
      out += "  ... and ";
      out += std::to_string(d.candidates.size() - 6);
      out += " more\n";
    }
  }
}

// The store's statistics as EXPLAIN and PROFILE print them.
std::string statistics_text(const GraphStore& store);

// The rows of a UNION without ALL: a row is dropped when an earlier row, of
// its own part or of an earlier one, repeats it. Two rows are alike when,
// position by position over each row's own result columns, both leave the
// column unbound or both bind values that are one key as DISTINCT sees them
// (same_key: nodes and relationships by identity, whatever form they came in;
// Integer 1 and Float 1.0 apart; lists, maps and paths by content, however
// they were made). The rows
// kept are in arrival order, so the same query on the same store keeps the
// same rows.
class UnionRows {
 public:
  UnionRows() : seen_(0, Hash{}, Eq{this}) {}
  UnionRows(const UnionRows&) = delete;
  UnionRows& operator=(const UnionRows&) = delete;

  // Keeps the rows of one part's result that repeat no earlier row.
  void add(RecordBatch&& part) {
    const auto columns = static_cast<std::uint32_t>(columns_.size());
    columns_.push_back(std::move(part.columns));
    for (Record& record : part.records) {
      const std::size_t hash = hash_of(columns_[columns], record);
      if (seen_.contains(Probe{&columns_[columns], &record, hash})) continue;
      // The row goes in first: the table may compare the new entry with
      // the ones it holds, which reads the row by its index.
      kept_.push_back(std::move(record));
      seen_.insert(Kept{kept_.size() - 1, columns, hash});
    }
  }

  std::vector<Record> take() { return std::move(kept_); }

 private:
  // A kept row: its index and the index of its part's column list.
  struct Kept {
    std::size_t row;
    std::uint32_t columns;
    std::size_t hash;
  };
  struct Probe {
    const std::vector<std::string>* columns;
    const Record* record;
    std::size_t hash;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Kept& k) const { return k.hash; }
    std::size_t operator()(const Probe& p) const { return p.hash; }
  };
  struct Eq {
    using is_transparent = void;
    const UnionRows* rows;
    bool operator()(const Kept& a, const Kept& b) const { return (*this)(rows->probe(a), rows->probe(b)); }
    bool operator()(const Probe& a, const Kept& b) const { return (*this)(a, rows->probe(b)); }
    bool operator()(const Kept& a, const Probe& b) const { return (*this)(rows->probe(a), b); }
    bool operator()(const Probe& a, const Probe& b) const {
      if (a.columns->size() != b.columns->size()) return false;
      for (std::size_t c = 0; c < a.columns->size(); ++c) {
        const Value* x = a.record->get((*a.columns)[c]);
        const Value* y = b.record->get((*b.columns)[c]);
        if (x == nullptr || y == nullptr ? x != y : !same_key(*x, *y)) return false;
      }
      return true;
    }
  };

  Probe probe(const Kept& k) const { return Probe{&columns_[k.columns], &kept_[k.row], k.hash}; }

  static std::size_t hash_of(const std::vector<std::string>& columns, const Record& record) {
    std::size_t hash = absl::HashOf(columns.size());
    for (const std::string& column : columns) {
      const Value* v = record.get(column);
      hash = v ? absl::HashOf(hash, v->hash()) : absl::HashOf(hash, false);
    }
    return hash;
  }

  // One column list per part, in part order.
  std::vector<std::vector<std::string>> columns_;
  std::vector<Record> kept_;
  absl::flat_hash_set<Kept, Hash, Eq> seen_;
};

// Pulls the plan rooted in `root` in chunks to its end with `ctx`, appending
// every row to `records`, or to nothing when `records` is null (a statement
// whose rows nobody sees still runs every write).
ExecResult<void> pull_rows(PhysicalOperator& root, ExecContext& ctx, std::vector<Record>* records) {
  StatePtr state = root.make_state();
  Chunk chunk = root.make_chunk();
  DeadlineTicker ticker;
  while (true) {
    auto more = root.pull(ctx, *state, chunk);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    const std::size_t n = chunk.selection().count(chunk.size());
    if (auto in_time = ticker.tick(n); !in_time) return in_time;
    if (records) {
      if (auto held = charge_memory(n * root.schema().size() * sizeof(Value)); !held) return held;
    }
    if (records) append_records(chunk, root.schema(), *records);
  }
}

// A read plan's projections hand nodes and relationships up as the
// references they hold (ProjectOperator::pass_references): the sink builds
// each once, and the store does not change while a read runs.
void pass_references(PhysicalOperator& root) {
  std::vector<PhysicalOperator*> pending{&root};
  while (!pending.empty()) {
    PhysicalOperator* op = pending.back();
    pending.pop_back();
    if (auto* project = dynamic_cast<ProjectOperator*>(op)) project->pass_references();
    for (OperatorPtr* child : op->children_mut()) {
      if (*child) pending.push_back(child->get());
    }
  }
}

}  // namespace

ExecResult<const query::Query*> with_parameters(const query::Query& query, const ParamMap& params,
                                                std::optional<query::Query>& storage) {
  if (query.params.empty() && params.empty()) return &query;
  ParamMap merged = query.params;
  for (const auto& [name, value] : params) merged.insert_or_assign(name, value);
  query::Query& work = storage.emplace(query);
  if (auto s = substitute_params(work, merged); !s) return std::unexpected(std::move(s.error()));
  return &work;
}

RecordBatch plan_text_result(std::string text) {
  Record row;
  row.bind("plan", Value(PropertyValue::string(query::shown_text(std::move(text)))));
  RecordBatch out;
  out.records.push_back(std::move(row));
  out.columns.emplace_back("plan");
  return out;
}

// ---- QueryExecutor ----

QueryExecutor::QueryExecutor(const GraphStore& store, PlanFn planner, Deadline deadline, ParamMap params)
    : store_(store), planner_(std::move(planner)), deadline_(deadline), params_(std::move(params)) {}

ExecResult<RecordBatch> QueryExecutor::execute(const query::Query& query) {
  RecordSink sink(&store_);
  if (auto run = execute_into(query, sink); !run) return std::unexpected(std::move(run.error()));
  return sink.take();
}

namespace {

// A result that came whole (UNION, EXPLAIN, PROFILE, a CALL {} subquery)
// handed to the sink.
ExecResult<void> deliver(ExecResult<RecordBatch> result, ResultSink& sink) {
  if (!result) return std::unexpected(std::move(result.error()));
  sink.begin(result->columns);
  sink.append(std::move(result->records));
  return {};
}

}  // namespace

ExecResult<void> QueryExecutor::execute_into(const query::Query& query, ResultSink& sink) {
  // The deadline holds from here: planning, every UNION part and subquery,
  // and both runs of PROFILE count against it.
  QueryDeadlineScope scope(deadline_);
  if (auto s = check_query_deadline(); !s) return std::unexpected(std::move(s.error()));
  std::optional<query::Query> substituted;
  auto prepared = with_parameters(query, params_, substituted);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const query::Query& work = **prepared;
  if (work.call_subquery) return deliver(execute_call_subquery(work, *work.call_subquery), sink);
  // EXPLAIN and PROFILE of a UNION answer for its first part alone: one
  // plan row, with none of the other parts' rows under its column.
  if (!work.union_queries.empty() && !work.explain && !work.profile) return deliver(execute_union(work), sink);
  return execute_part_into(work, sink);
}

ExecResult<RecordBatch> QueryExecutor::execute_part(const query::Query& work) {
  RecordSink sink(&store_);
  if (auto run = execute_part_into(work, sink); !run) return std::unexpected(std::move(run.error()));
  return sink.take();
}

ExecResult<void> QueryExecutor::execute_part_into(const query::Query& work, ResultSink& sink) {
  auto plan = planner_(work, store_);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (work.explain) return deliver(explain_plan_with_stats(*plan->root, store_), sink);
  if (plan->is_write) return std::unexpected(ExecutionError::runtime(in_union_ ? kUnionWriteRefusal : kWriteRefusal));
  pass_references(*plan->root);
  if (work.profile) return deliver(profile(work, std::move(*plan)), sink);
  return execute_plan_into(std::move(*plan), sink);
}

ExecResult<RecordBatch> QueryExecutor::execute_union(const query::Query& first) {
  // The planner leaves UNION parts aside, so the first part runs as it is.
  const std::vector<query::UnionPart>& parts = first.union_queries;
  // Every statement with a UNION runs read-only, whatever its parts hold.
  in_union_ = true;
  auto result = execute_part(first);
  if (!result) return result;
  const bool all = parts.front().all;

  if (all) {
    for (const query::UnionPart& part : parts) {
      auto more = execute(part.query);
      if (!more) return more;
      result->records.insert(result->records.end(), std::make_move_iterator(more->records.begin()),
                             std::make_move_iterator(more->records.end()));
    }
    return result;
  }

  std::vector<std::string> columns = result->columns;
  UnionRows rows;
  rows.add(std::move(*result));
  for (const query::UnionPart& part : parts) {
    auto more = execute(part.query);
    if (!more) return more;
    rows.add(std::move(*more));
  }
  return RecordBatch{rows.take(), std::move(columns)};
}

ExecResult<RecordBatch> QueryExecutor::execute_plan(ExecutionPlan plan) {
  RecordSink sink(&store_);
  if (auto run = execute_plan_into(std::move(plan), sink); !run) return std::unexpected(std::move(run.error()));
  return sink.take();
}

ExecResult<void> QueryExecutor::execute_plan_into(ExecutionPlan plan, ResultSink& sink) {
  QueryDeadlineScope scope(deadline_);
  sink.begin(plan.columns);
  std::size_t rows = 0;
  auto in_time = [&]() -> ExecResult<void> {
    if (deadline_ && Clock::now() > *deadline_) {
      return std::unexpected(ExecutionError::runtime("Query timed out after " + std::to_string(rows) + " rows"));
    }
    return {};
  };
  PhysicalOperator& root = *plan.root;
  // Each result column read from its slot of the root's chunks.
  const Schema& schema = root.schema();
  std::vector<Slot> slots;
  slots.reserve(plan.columns.size());
  for (const std::string& column : plan.columns) slots.push_back(schema.find(column));
  ExecContext ctx{store_};
  StatePtr state = root.make_state();
  Chunk chunk = root.make_chunk();
  bool hinted = false;
  while (true) {
    auto more = root.pull(ctx, *state, chunk);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // A chunk holds up to two batches: the deadline is checked as each one fills.
    const std::size_t n = chunk.selection().count(chunk.size());
    if (!hinted) {
      hinted = true;
      if (const std::optional<std::size_t> after = root.rows_after(*state)) sink.expect_rows(n + *after);
    }
    if (auto held = charge_memory(n * slots.size() * sizeof(Value)); !held) return held;
    for (std::size_t i = 0; i < n;) {
      const std::size_t take = std::min(n - i, kExecutorBatchSize - rows % kExecutorBatchSize);
      if (!sink.append(chunk, schema, slots, i, i + take)) return {};
      rows += take;
      i += take;
      if (rows % kExecutorBatchSize == 0) {
        if (auto ok = in_time(); !ok) return ok;
      }
    }
  }
  // The last batch, when it was not full.
  if (rows % kExecutorBatchSize != 0) return in_time();
  return {};
}

RecordBatch QueryExecutor::explain_plan_with_stats(const PhysicalOperator& root, const GraphStore& store) {
  std::string text = root.describe().format(0);
  if (std::optional<PlanDiagnostics> diagnostics = take_plan_diagnostics()) append_diagnostics(text, *diagnostics);
  text += "\n--- Statistics ---\n";
  text += statistics_text(store);
  return plan_text_result(std::move(text));
}

ExecResult<RecordBatch> QueryExecutor::execute_call_subquery(const query::Query& outer,
                                                             const query::Query& subquery) {
  // A subquery that writes is refused before anything runs; one that cannot
  // be planned runs anyway and reports its own failure.
  if (auto probe = planner_(subquery, store_); probe && probe->is_write) {
    return std::unexpected(ExecutionError::runtime("writes inside a CALL {} subquery are not supported"));
  }
  auto inner = execute(subquery);
  if (!inner) return inner;
  if (!outer.match_clauses.empty()) {
    return std::unexpected(ExecutionError::runtime("CALL {} subquery followed by MATCH is not supported"));
  }
  if (!outer.return_clause) return inner;

  // The outer WHERE, then the RETURN end as any RETURN is planned (ORDER BY,
  // DISTINCT, SKIP and LIMIT), over the subquery's rows.
  OperatorPtr chain = std::make_unique<MaterializedOperator>(std::move(inner->records));
  if (outer.where_clause) {
    chain = std::make_unique<FilterOperator>(std::move(chain), outer.where_clause->predicate);
  }
  auto end = plan_return_end(outer, std::move(chain));
  if (!end) return std::unexpected(std::move(end.error()));
  push_down_limit(outer, *end->op);
  return execute_plan(ExecutionPlan{std::move(end->columns), std::move(end->op), false});
}

ExecResult<RecordBatch> QueryExecutor::profile(const query::Query& query, ExecutionPlan plan) {
  std::string text = plan.root->describe().format(0);
  const std::vector<profile::ProfileNode> nodes = profile::instrument(plan.root);

  const Clock::time_point instrumented_start = Clock::now();
  CountingSink instrumented_rows;
  if (auto run = execute_plan_into(std::move(plan), instrumented_rows); !run) return std::unexpected(std::move(run.error()));
  const auto instrumented = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - instrumented_start);

  // The plain run of a fresh plan gives the row count and the time to report.
  auto again = planner_(query, store_);
  if (!again) return std::unexpected(std::move(again.error()));
  const Clock::time_point plain_start = Clock::now();
  CountingSink plain_rows;
  if (auto run = execute_plan_into(std::move(*again), plain_rows); !run) return std::unexpected(std::move(run.error()));
  const auto plain = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - plain_start);

  text += "\n\n--- Profile ---\nRows: ";
  text += std::to_string(plain_rows.rows());
  text += ", Execution time: ";
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(plain.count()) / 1e6);
  if (n > 0) text.append(buf, static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)));
  text += "ms\n\n";
  text += profile::report(nodes, instrumented, plain);
  text += "\n--- Statistics ---\n";
  text += statistics_text(store_);
  return plan_text_result(std::move(text));
}

// ---- MutQueryExecutor ----

MutQueryExecutor::MutQueryExecutor(std::string tenant, PlanFn planner, GraphStore& store, ParamMap params,
                                   Deadline deadline)
    : tenant_(std::move(tenant)),
      planner_(std::move(planner)),
      store_(store),
      params_(std::move(params)),
      deadline_(deadline) {}

bool MutQueryExecutor::query_writes(const query::Query& q) {
  if (q.create_clause || q.merge_clause || q.foreach_clause || !q.set_clauses.empty() || !q.remove_clauses.empty() ||
      q.delete_clause) {
    return true;
  }
  for (const query::Clause& clause : q.clauses) {
    if (std::holds_alternative<query::CreateClause>(clause) || std::holds_alternative<query::MergeClause>(clause) ||
        std::holds_alternative<query::SetClause>(clause) || std::holds_alternative<query::RemoveClause>(clause) ||
        std::holds_alternative<query::DeleteClause>(clause) || std::holds_alternative<query::ForeachClause>(clause)) {
      return true;
    }
  }
  return false;
}

namespace {

// RETURN or a procedure CALL, in its slot or in the pipeline form's clause list.
bool query_returns_rows(const query::Query& q) {
  if (q.return_clause || q.call_clause) return true;
  for (const query::Clause& clause : q.clauses) {
    if (std::holds_alternative<query::ReturnClause>(clause) || std::holds_alternative<query::CallClause>(clause)) {
      return true;
    }
  }
  return false;
}

}  // namespace

ExecResult<RecordBatch> MutQueryExecutor::execute(const query::Query& query) {
  // The deadline holds from here, planning included, as for a read query.
  QueryDeadlineScope scope(deadline_);
  // A copy only when parameter values go into it: a write statement is often
  // short, and copying its tree costs as much as running it.
  std::optional<query::Query> substituted;
  auto prepared = with_parameters(query, params_, substituted);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const query::Query& work = **prepared;
  if (work.call_subquery) {
    // The subquery runs read-only, under the statement's deadline.
    QueryExecutor reader(store_, std::move(planner_), deadline_);
    return reader.execute_call_subquery(work, *work.call_subquery);
  }

  // The statement is atomic: the store records what undoes each change, and
  // a failure of any kind (an error value, also one raised after the writes,
  // or an exception) takes everything back before the write lock is given
  // up. The plan is gone by then, so nothing holds on to the store's state.
  const bool opened = store_.open_statement();
  auto run = [&]() -> ExecResult<RecordBatch> {
    auto plan = planner_(work, store_);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (work.explain) return QueryExecutor::explain_plan_with_stats(*plan->root, store_);

    // Every writer below a reader runs to its end before the reader's first
    // row goes up.
    prepare_writes(plan->root);
    const bool rows_seen = !query_writes(work) || query_returns_rows(work);
    std::vector<Record> records;
    ExecContext ctx = ExecContext::writing(store_, tenant_);
    if (auto pulled = pull_rows(*plan->root, ctx, rows_seen ? &records : nullptr); !pulled) {
      return std::unexpected(std::move(pulled.error()));
    }
    // A deadline that passed in the last stretch of work still ends the
    // statement, as after a read query's last batch.
    if (auto in_time = check_query_deadline(); !in_time) return std::unexpected(std::move(in_time.error()));
    if (!rows_seen) return RecordBatch{};
    return RecordBatch{std::move(records), std::move(plan->columns)};
  };
  ExecResult<RecordBatch> result;
  try {
    result = run();
  } catch (...) {
    if (opened) store_.rollback_statement();
    throw;
  }
  if (opened) {
    if (result) {
      store_.commit_statement();
    } else {
      store_.rollback_statement();
    }
  }
  return result;
}

namespace {

std::string statistics_text(const GraphStore& store) { return store.statistics()->format(); }

}  // namespace

}  // namespace tavrisk::executor
