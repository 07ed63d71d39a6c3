// The reading statements (MATCH ..., UNWIND ...) and the MERGE and CREATE
// statements.
#include <optional>
#include <type_traits>

#include "query/parser/builder_util.h"
#include "query/parser/query_builder.h"
#include "query/parser/statement_builder.h"

namespace tavrisk::query::parser {

using detail::semantic;

namespace {

// A WITH arrives: a WITH read before it closes its stage, which takes the
// MATCH clauses, UNWIND and WHERE read since that WITH into `with_chain`.
void open_with_stage(Query& query, WithClause with) {
  // Trace: MATCH a, MATCH b, WITH, MATCH c, WITH. The first WITH finds none open and just records
  // 2 clauses before it. The second moves c into a stage, cuts match_clauses back to 2 and becomes
  // the open WITH.
  if (query.with_clause) {
    // The min keeps the cut inside the vector, so the iterator arithmetic and the resize below
    // stay in range.
    const std::size_t cut = std::min(query.matches_before_with.value_or(0), query.match_clauses.size());
    WithStage stage;
    stage.with = std::move(*query.with_clause);
    stage.unwind = std::move(query.unwind_clause);
    stage.matches.assign(std::make_move_iterator(query.match_clauses.begin() + static_cast<std::ptrdiff_t>(cut)),
                         std::make_move_iterator(query.match_clauses.end()));
    query.match_clauses.resize(cut);
    stage.where = std::move(query.where_after_with);
    stage.wheres = std::move(query.wheres_after_with);
    // Moving out of an optional leaves it engaged with a moved-from value, so the slots are reset
    // by hand. Without that, add_unwind would take the unwind slot as filled and list the new
    // stage's first UNWIND as a later one.
    query.with_clause.reset();
    query.unwind_clause.reset();
    query.where_after_with.reset();
    query.wheres_after_with.clear();
    query.with_chain.push_back(std::move(stage));
  }
  // Set from the first WITH on; add_where, add_unwind and the CALL case test it to learn whether a
  // WITH has been read. It must follow the cut above, so that it counts just the clauses that stay
  // in match_clauses.
  query.matches_before_with = query.match_clauses.size();
  query.with_clause = std::move(with);
}

// A WHERE keeps the place it was written: after how many MATCH clauses of
// its stage, so the planner attaches it to the one it follows.
void add_where(Query& query, WhereClause where) {
  if (query.matches_before_with) {
    // The place is relative to the WITH: with 2 clauses before it and 1 since, the WHERE is stored
    // with 1, and 0 means no MATCH of the stage came first. The unsigned subtraction relies on
    // match_clauses not shrinking below matches_before_with.
    query.wheres_after_with.emplace_back(query.match_clauses.size() - *query.matches_before_with, where.predicate);
  } else {
    query.leading_wheres.emplace_back(query.match_clauses.size(), where.predicate);
  }
  // The same WHERE also goes to the slot of the part being read, after the WITH or before it. This
  // step comes last because it gives up where, whose predicate is read above.
  detail::and_where(query.matches_before_with ? query.where_after_with : query.where_clause, std::move(where));
}

// The first UNWIND of a stage takes its slot; later ones are listed with
// the number of WITH clauses read before them.
void add_unwind(Query& query, UnwindClause unwind) {
  // MATCH, MATCH, UNWIND stores 2 here. An UNWIND with no MATCH before it leaves the field unset,
  // as does one read after a WITH.
  if (!query.unwind_clause && !query.matches_before_with && !query.match_clauses.empty()) {
    query.unwind_after_matches = query.match_clauses.size();
  }
  if (query.unwind_clause) {
    // The two lists grow together, so equal indexes belong together. The WITH count is the closed
    // stages plus the open one: after two WITH clauses with_chain holds 1 and with_clause is set,
    // which gives 2.
    query.unwind_clauses.push_back(std::move(unwind));
    query.unwinds_after_with.push_back(query.with_chain.size() + (query.with_clause ? 1 : 0));
  } else {
    query.unwind_clause = std::move(unwind);
  }
}

// Each pattern child becomes a MatchClause of its own with the same optional flag, so the places
// counted by match_clauses.size() count patterns. An error leaves the clauses appended so far in
// query.
Built<void> add_matches(const ParseNode& node, std::string_view src, bool optional, Query& query,
                        StarScope& scope) {
  for (const ParseNode& p : node.children) {
    if (p.rule != Rule::pattern) continue;
    auto pattern = parse_pattern(p, src);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    scope.bind_match(*pattern);
    query.match_clauses.push_back(MatchClause{std::move(*pattern), optional});
  }
  return {};
}

}  // namespace

// The children are handled in written order, and that order matters: the helpers derive places and
// stages from what query holds at that moment. On an error the function returns at once with query
// partly filled, so the caller should not use it then.
Built<void> parse_match_statement(const ParseNode& node, std::string_view src, Query& query, StarScope& scope) {
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::match_clause:
      case Rule::optional_match_clause:
        if (auto added = add_matches(c, src, c.rule == Rule::optional_match_clause, query, scope); !added) {
          return added;
        }
        break;
      case Rule::where_clause: {
        auto where = parse_where_clause(c, src);
        if (!where) return std::unexpected(std::move(where.error()));
        add_where(query, std::move(*where));
        break;
      }
      case Rule::unwind_clause: {
        auto unwind = parse_unwind_clause(c, src);
        if (!unwind) return std::unexpected(std::move(unwind.error()));
        // The scope has to see the variable before the clause is moved into query; the other cases
        // keep the same order of scope first, move second.
        scope.add(unwind->variable);
        add_unwind(query, std::move(*unwind));
        break;
      }
      case Rule::with_clause: {
        auto with = parse_with_clause(c, src);
        if (!with) return std::unexpected(std::move(with.error()));
        scope.project(with->items);
        open_with_stage(query, std::move(*with));
        break;
      }
      case Rule::call_clause: {
        auto call = parse_call_clause(c, src);
        if (!call) return std::unexpected(std::move(call.error()));
        scope.bind_yield(*call);
        // The place of a CALL is counted in MATCH clauses and is taken only while no WITH has been
        // read.
        if (!query.matches_before_with) query.call_after_matches = query.match_clauses.size();
        query.call_clause = std::move(*call);
        break;
      }
      case Rule::create_clause:
        for (const ParseNode& p : c.children) {
          if (p.rule != Rule::pattern) continue;
          auto pattern = parse_pattern(p, src);
          if (!pattern) return std::unexpected(std::move(pattern.error()));
          scope.bind_written(*pattern);
          query.create_clause = CreateClause{std::move(*pattern)};
        }
        break;
      case Rule::merge_inline: {
        auto merge = parse_merge_clause(c, src);
        if (!merge) return std::unexpected(std::move(merge.error()));
        scope.bind_written(merge->pattern);
        query.merge_clause = std::move(*merge);
        break;
      }
      case Rule::delete_clause: {
        auto del = parse_delete_clause(c, src);
        if (!del) return std::unexpected(std::move(del.error()));
        query.delete_clause = std::move(*del);
        break;
      }
      case Rule::foreach_clause: {
        auto foreach = parse_foreach_clause(c, src);
        if (!foreach) return std::unexpected(std::move(foreach.error()));
        query.foreach_clause = std::move(*foreach);
        break;
      }
      case Rule::set_clause: {
        auto set = parse_set_clause(c, src);
        if (!set) return std::unexpected(std::move(set.error()));
        query.set_clauses.push_back(std::move(*set));
        break;
      }
      case Rule::remove_clause: query.remove_clauses.push_back(parse_remove_clause(c, src)); break;
      default:
        // Clauses without a case of their own go to the tail reader that parse_create_statement
        // uses too.
        if (auto tail = detail::read_statement_tail(c, src, query, scope); !tail) {
          return std::unexpected(std::move(tail.error()));
        }
        break;
    }
  }
  return {};
}

// The clause is assembled in a local and stored at the end, so a MERGE that fails leaves
// query.merge_clause as it was. SET, REMOVE and RETURN are written to query as they are met.
Built<void> parse_merge_statement(const ParseNode& node, std::string_view src, Query& query, StarScope& scope) {
  MergeClause merge;
  bool has_pattern = false;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::pattern: {
        auto pattern = parse_pattern(c, src);
        if (!pattern) return std::unexpected(std::move(pattern.error()));
        scope.bind_written(*pattern);
        merge.pattern = std::move(*pattern);
        has_pattern = true;
        break;
      }
      case Rule::on_create_set:
      case Rule::on_match_set:
        if (auto added = add_merge_action(c, src, merge); !added) return added;
        break;
      case Rule::set_clause: {
        auto set = parse_set_clause(c, src);
        if (!set) return std::unexpected(std::move(set.error()));
        query.set_clauses.push_back(std::move(*set));
        break;
      }
      case Rule::remove_clause: query.remove_clauses.push_back(parse_remove_clause(c, src)); break;
      case Rule::return_clause: {
        auto ret = parse_return_clause(c, src);
        if (!ret) return std::unexpected(std::move(ret.error()));
        // The items are expanded in place, so this must run before ret is moved into query, and
        // after the pattern has bound its names.
        scope.expand(ret->items);
        query.return_clause = std::move(*ret);
        break;
      }
      default: break;
    }
  }
  if (!has_pattern) return semantic("MERGE missing pattern");
  query.merge_clause = std::move(merge);
  return {};
}

// Patterns from all CREATE clauses of the statement are flattened into one: CREATE (a), (b) CREATE
// (c) ends as a single CreateClause with three paths in written order.
Built<void> parse_create_statement(const ParseNode& node, std::string_view src, Query& query, StarScope& scope) {
  std::vector<PathPattern> paths;
  auto add_pattern = [&](const ParseNode& p) -> Built<void> {
    auto pattern = parse_pattern(p, src);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    scope.bind_written(*pattern);
    for (PathPattern& path : pattern->paths) paths.push_back(std::move(path));
    return {};
  };
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::create_clause) {
      for (const ParseNode& p : c.children) {
        if (p.rule != Rule::pattern) continue;
        if (auto added = add_pattern(p); !added) return added;
      }
    } else if (c.rule == Rule::pattern) {
      if (auto added = add_pattern(c); !added) return added;
    } else if (auto tail = detail::read_statement_tail(c, src, query, scope); !tail) {
      return std::unexpected(std::move(tail.error()));
    }
  }
  // Without any path the slot is left alone, so an engaged create_clause set here has at least one
  // path.
  if (!paths.empty()) query.create_clause = CreateClause{Pattern{std::move(paths)}};
  return {};
}

// Refills the separate slots of a Query from the flat clause list, starting at first. The accepted
// shape is leading UNWINDs or a MATCH group with an optional UNWIND, more groups, then WITH stages
// and a closing RETURN; other shapes give nullopt.
std::optional<Query> reading_statement_of(const Query& pipeline, std::size_t first) {
  const std::vector<Clause>& clauses = pipeline.clauses;
  std::size_t i = first;
  // Yields the clause at i if it has the asked type, and null for another type or past the end. It
  // reads i by reference, so advancing i moves the cursor for all the helpers below.
  auto at = [&]<class C>(std::type_identity<C>) {
    return i < clauses.size() ? std::get_if<C>(&clauses[i]) : nullptr;
  };
  const auto match = std::type_identity<MatchClause>{};
  const auto where = std::type_identity<WhereClause>{};
  const auto unwind = std::type_identity<UnwindClause>{};
  const auto with = std::type_identity<WithClause>{};

  // The copy carries over the pipeline's other fields. Clearing its list is harmless to the walk,
  // since clauses refers to the pipeline's own list.
  Query q = pipeline;
  q.clauses.clear();
  q.pipeline_form = false;
  // MATCH clauses, then at most one WHERE: a group of the grammar's.
  // Whether there was one.
  auto group = [&] {
    if (at(match) == nullptr) return false;
    while (const MatchClause* m = at(match)) {
      q.match_clauses.push_back(*m);
      ++i;
    }
    // A second WHERE in a row is not consumed; no later step takes it either, so the result
    // becomes nullopt.
    if (const WhereClause* w = at(where)) {
      add_where(q, *w);
      ++i;
    }
    return true;
  };
  auto one_unwind = [&] {
    if (const UnwindClause* u = at(unwind)) {
      add_unwind(q, *u);
      ++i;
    }
  };
  q.unwind_first = at(unwind) != nullptr;
  if (q.unwind_first) {
    while (at(unwind) != nullptr) one_unwind();
  } else if (group()) {
    one_unwind();
  } else {
    return std::nullopt;
  }
  // A successful group consumes at least one MATCH, so this loop ends.
  while (group()) {
  }
  while (const WithClause* w = at(with)) {
    open_with_stage(q, *w);
    ++i;
    one_unwind();
    while (group()) {
    }
  }
  // RETURN must be the very last clause. For MATCH, WHERE, WITH, MATCH, RETURN from 0, the first
  // group moves i to 2, the WITH to 3, the next group to 4, and 4 + 1 equals the size of 5.
  const auto* ret = i + 1 == clauses.size() ? std::get_if<ReturnClause>(&clauses[i]) : nullptr;
  if (ret == nullptr) return std::nullopt;
  q.return_clause = *ret;
  return q;
}

}  // namespace tavrisk::query::parser
