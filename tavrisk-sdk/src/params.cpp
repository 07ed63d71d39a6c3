/*
 * Binds parameter values into a parsed query in place. bind_parameters starts a Binder, which
 * walks the query's clauses down to their expressions and patterns and hands each to the
 * executor's substitution together with the parameters. Subqueries and the parts of a union go
 * through the same walk. The first error ends the walk and is returned unchanged, so a query that
 * failed may already be partly bound.
 */
#include "tavrisk-sdk/src/params.h"

#include <variant>

#include "query/executor/params.h"

namespace tavrisk::sdk {

namespace {

using executor::ExecutionError;
using Status = std::expected<void, ExecutionError>;

// Returns from the enclosing function on an error, so it fits only functions that return Status.
// The do-while makes it a single statement, usable as the body of an unbraced if or for.
#define TRY(call)                                          \
  do {                                                     \
    if (auto status_ = (call); !status_) return status_;   \
  } while (false)

class Binder {
 public:
  explicit Binder(const QueryParams& params) : params_(params) {}

  // Walks the named clause fields as well as the clauses list. A new field that holds expressions
  // has to be added here, or its parameters stay unbound.
  Status query(query::Query& q) {
    for (auto& m : q.match_clauses) TRY(pattern(m.pattern));
    TRY(placed_wheres(q.leading_wheres));
    if (q.where_clause) TRY(expr(q.where_clause->predicate));
    if (q.where_after_with) TRY(expr(q.where_after_with->predicate));
    // The planner places each WHERE from these copies, not from the AND of
    // them above, so both must hold the values.
    TRY(placed_wheres(q.wheres_after_with));
    if (q.return_clause) TRY(items(q.return_clause->items));
    if (q.order_by) TRY(order(*q.order_by));
    if (q.with_clause) TRY(with(*q.with_clause));
    for (auto& stage : q.with_chain) {
      TRY(with(stage.with));
      if (stage.unwind) TRY(expr(stage.unwind->expression));
      for (auto& m : stage.matches) TRY(pattern(m.pattern));
      if (stage.where) TRY(expr(stage.where->predicate));
      TRY(placed_wheres(stage.wheres));
    }
    if (q.unwind_clause) TRY(expr(q.unwind_clause->expression));
    for (auto& u : q.unwind_clauses) TRY(expr(u.expression));
    if (q.create_clause) TRY(pattern(q.create_clause->pattern));
    if (q.merge_clause) TRY(merge(*q.merge_clause));
    for (auto& s : q.set_clauses) TRY(set(s));
    if (q.delete_clause) TRY(exprs(q.delete_clause->expressions));
    if (q.foreach_clause) TRY(foreach(*q.foreach_clause));
    if (q.call_clause) TRY(exprs(q.call_clause->arguments));
    // The loop variable hides the member functions of the same name, hence the explicit this. The
    // clause overloads below pick the handling by the type the variant holds.
    for (auto& clause : q.clauses) TRY(std::visit([this](auto& c) { return this->clause(c); }, clause));
    // Recursion with the same parameters: a name has one value throughout the outer query, its
    // subquery and the union's parts.
    if (q.call_subquery) TRY(query(*q.call_subquery));
    for (auto& part : q.union_queries) TRY(query(part.query));
    return {};
  }

 private:
  Status expr(query::Expression& e) { return executor::substitute_expr(e, params_); }

  Status exprs(std::vector<query::Expression>& list) {
    for (auto& e : list) TRY(expr(e));
    return {};
  }

  // Only the predicate is bound; the number paired with it stays as it was.
  Status placed_wheres(std::vector<std::pair<std::size_t, query::Expression>>& list) {
    for (auto& [read_before, predicate] : list) TRY(expr(predicate));
    return {};
  }

  Status items(std::vector<query::ReturnItem>& list) {
    for (auto& item : list) TRY(expr(item.expression));
    return {};
  }

  Status order(query::OrderByClause& clause) {
    for (auto& item : clause.items) TRY(expr(item.expression));
    return {};
  }

  // A WITH carries its own WHERE and ORDER BY, so these are bound here and not by the caller.
  Status with(query::WithClause& w) {
    TRY(items(w.items));
    if (w.where_clause) TRY(expr(w.where_clause->predicate));
    if (w.order_by) TRY(order(*w.order_by));
    return {};
  }

  Status set_items(std::vector<query::SetItem>& list) {
    for (auto& item : list) TRY(expr(item.value));
    return {};
  }

  Status entity_items(std::vector<query::SetEntityItem>& list) {
    for (auto& item : list) TRY(expr(item.value));
    return {};
  }

  Status set(query::SetClause& s) {
    TRY(set_items(s.items));
    return entity_items(s.entity_items);
  }

  // Both the ON CREATE and the ON MATCH assignments are bound, since which of them applies is not
  // known until the query runs.
  Status merge(query::MergeClause& m) {
    TRY(pattern(m.pattern));
    TRY(set_items(m.on_create));
    TRY(set_items(m.on_match));
    TRY(entity_items(m.on_create_entities));
    return entity_items(m.on_match_entities);
  }

  Status foreach(query::ForeachClause& f) {
    TRY(expr(f.list));
    for (auto& s : f.set_clauses) TRY(set(s));
    for (auto& c : f.create_clauses) TRY(pattern(c.pattern));
    for (auto& d : f.delete_clauses) TRY(exprs(d.expressions));
    return {};
  }

  Status pattern(query::Pattern& p) { return executor::substitute_pattern(p, params_); }

  Status clause(query::MatchClause& c) { return pattern(c.pattern); }
  Status clause(query::WhereClause& c) { return expr(c.predicate); }
  Status clause(query::UnwindClause& c) { return expr(c.expression); }
  Status clause(query::WithClause& c) { return with(c); }
  Status clause(query::CreateClause& c) { return pattern(c.pattern); }
  Status clause(query::MergeClause& c) { return merge(c); }
  Status clause(query::SetClause& c) { return set(c); }
  // Leaves the clause untouched, but the overload must exist: the visit in query compiles only
  // when every alternative of the variant is accepted.
  Status clause(query::RemoveClause&) { return {}; }
  Status clause(query::DeleteClause& c) { return exprs(c.expressions); }
  Status clause(query::ForeachClause& c) { return foreach(c); }
  Status clause(query::CallClause& c) { return exprs(c.arguments); }
  Status clause(query::ReturnClause& c) { return items(c.items); }

#undef TRY

  // Held by reference, so the parameters must outlive the Binder; bind_parameters uses a temporary
  // one that ends with the call.
  const QueryParams& params_;
};

}  // namespace

// With no parameters the query is returned as it came, without a walk, so a parameter it still
// names is not reported here.
Status bind_parameters(query::Query& query, const QueryParams& params) {
  if (params.empty()) return {};
  return Binder(params).query(query);
}

}  // namespace tavrisk::sdk
