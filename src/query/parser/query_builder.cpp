// Text to Query: the `query` form with its UNION parts, the pipeline form,
// then star expansion and validation.
#include "query/parser/query_builder.h"

#include "query/parser/builder_util.h"
#include "query/parser/grammar.h"
#include "query/parser/star_expansion.h"
#include "query/parser/statement_builder.h"
#include "query/parser/validation.h"

#include <fmt/format.h>

namespace tavrisk::query::parser {

using detail::semantic;

namespace {

// Sets one of the two flags. Text that does not start with PROFILE after trimming counts as
// EXPLAIN, so another keyword added to the grammar rule would end up there too.
void read_explain(const ParseNode& node, std::string_view src, Query& query) {
  if (detail::istarts_with(detail::trim(node.text(src)), "PROFILE")) {
    query.profile = true;
  } else {
    query.explain = true;
  }
}

// Whether a `union_clause` is UNION ALL: the keyword ALL stands right after
// UNION and the layout that follows it. A comment that mentions "all" does
// not count.
bool is_union_all(const ParseNode& node, std::string_view src) {
  const std::string_view text = node.text(src);
  constexpr std::size_t kUnion = 5;  // "UNION"
  // The guard keeps the scan start inside the text. For "UNION  ALL" with two spaces the scan
  // starts at 5 and stops at 7, where "ALL" begins.
  if (text.size() < kUnion) return false;
  const std::size_t after = detail::skip_layout(text, kUnion);
  return detail::istarts_with(text.substr(after), "ALL");
}

// The first statement fills `query` itself and each later one becomes a UnionPart. The flag read
// from a union_clause waits in `all` for the statement after it: in A UNION ALL B UNION C, B is
// stored with all = true and C with false. Hence the children must be visited in text order.
Built<void> build_query_form(const std::vector<ParseNode>& tree, std::string_view src, Query& query) {
  StarBudget budget;  // one for all parts of the query
  for (const ParseNode& top : tree) {
    if (top.rule != Rule::query) continue;
    bool first = true;
    bool all = false;
    for (const ParseNode& c : top.children) {
      switch (c.rule) {
        case Rule::explain_clause: read_explain(c, src, query); break;
        case Rule::union_clause: all = is_union_all(c, src); break;
        case Rule::statement:
          if (first) {
            if (auto built = parse_statement(c, src, query, budget); !built) return built;
            first = false;
          } else {
            UnionPart part;
            part.all = all;
            if (auto built = parse_statement(c, src, part.query, budget); !built) return built;
            query.union_queries.push_back(std::move(part));
            all = false;
          }
          break;
        default: break;
      }
      // A `break` inside the switch leaves only the switch, so the end of input is tested here,
      // where it ends the loop over the children.
      if (c.rule == Rule::EOI) break;
    }
  }
  return {};
}

// The keyword a refused pipeline clause is named by in its message.
std::string clause_keyword(const ParseNode& node, std::string_view src) {
  const std::string_view text = node.text(src);
  // Blank text has no first word to quote, so the rule's name stands in for it.
  if (detail::trim(text).empty()) return std::string(rule_name(node.rule));
  std::size_t end = 0;
  while (end < text.size() && !detail::is_space(text[end])) ++end;
  std::string word(text.substr(0, end));
  // Only ASCII letters change, so "call" becomes "CALL" whatever the locale, and the bytes of
  // multi-byte characters stay as they are.
  for (char& ch : word) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return word;
}

// Moves a finished clause to the end of the list, or passes its error on with the list untouched.
// The error is wrapped again because Built<T> and Built<void> are different types.
template <class T>
Built<void> append_clause(Built<T> built, Query& query) {
  if (!built) return std::unexpected(std::move(built.error()));
  query.clauses.emplace_back(std::move(*built));
  return {};
}

// Clauses are appended in call order, which keeps the text order. ORDER BY, SKIP and LIMIT go into
// fields of the query instead, where a second one would replace the first.
Built<void> build_pipeline_clause(const ParseNode& c, std::string_view src, Query& query) {
  switch (c.rule) {
    case Rule::match_clause:
    case Rule::optional_match_clause:
    case Rule::create_clause:
      // Each pattern becomes a clause of its own, so a MATCH with two patterns adds two
      // MatchClause entries.
      for (const ParseNode& p : c.children) {
        if (p.rule != Rule::pattern) continue;
        auto pattern = parse_pattern(p, src);
        if (!pattern) return std::unexpected(std::move(pattern.error()));
        if (c.rule == Rule::create_clause) {
          query.clauses.emplace_back(CreateClause{std::move(*pattern)});
        } else {
          query.clauses.emplace_back(MatchClause{std::move(*pattern), c.rule == Rule::optional_match_clause});
        }
      }
      return {};
    case Rule::where_clause: return append_clause(parse_where_clause(c, src), query);
    case Rule::unwind_clause: return append_clause(parse_unwind_clause(c, src), query);
    case Rule::with_clause: return append_clause(parse_with_clause(c, src), query);
    case Rule::merge_inline: return append_clause(parse_merge_clause(c, src), query);
    case Rule::delete_clause: return append_clause(parse_delete_clause(c, src), query);
    case Rule::set_clause: return append_clause(parse_set_clause(c, src), query);
    // This parser returns the clause itself and not a Built, so there is no error to pass on.
    case Rule::remove_clause: query.clauses.emplace_back(parse_remove_clause(c, src)); return {};
    case Rule::return_clause: return append_clause(parse_return_clause(c, src), query);
    case Rule::order_by_clause: {
      auto order = parse_order_by_clause(c, src);
      if (!order) return std::unexpected(std::move(order.error()));
      query.order_by = std::move(*order);
      return {};
    }
    case Rule::skip_clause:
    case Rule::limit_clause: {
      auto count = parse_skip_limit(c, src);
      if (!count) return std::unexpected(std::move(count.error()));
      (c.rule == Rule::skip_clause ? query.skip : query.limit) = *count;
      return {};
    }
    default:
      // The error kind matters: parse_query shows a semantic error from the pipeline form, but
      // replaces any other kind with the first grammar error.
      return semantic(fmt::format("`{}` is not yet supported in this clause position", clause_keyword(c, src)));
  }
}

Built<void> build_pipeline_form(const std::vector<ParseNode>& tree, std::string_view src, Query& query) {
  query.pipeline_form = true;
  for (const ParseNode& top : tree) {
    if (top.rule != Rule::pipeline_query) continue;
    for (const ParseNode& c : top.children) {
      if (c.rule == Rule::explain_clause) {
        read_explain(c, src, query);
      } else if (c.rule == Rule::pipeline_stmt) {
        for (const ParseNode& clause : c.children) {
          if (auto built = build_pipeline_clause(clause, src, query); !built) return built;
        }
      }
    }
  }
  // ORDER BY, SKIP and LIMIT are not in `clauses`, so a pipeline made only of them is refused here
  // as well.
  if (query.clauses.empty()) return semantic("empty clause sequence");
  // Searching from the back finds the last RETURN. It is copied, not moved, so the entry in
  // `clauses` stays intact.
  for (auto it = query.clauses.rbegin(); it != query.clauses.rend(); ++it) {
    if (const auto* ret = std::get_if<ReturnClause>(&*it)) {
      query.return_clause = *ret;
      break;
    }
  }
  return {};
}

// Both forms end here, and the order of steps counts: sizes are checked before star expansion can
// enlarge the query, and validation comes last so that it sees the expanded result. Each failure
// is reported as a semantic error.
std::expected<Query, ParseError> finish(Query query) {
  if (auto fits = check_size_limits(query); !fits) return std::unexpected(ParseError::semantic(fits.error().to_string()));
  if (!expand_stars(query)) return std::unexpected(ParseError::semantic(StarBudget::message()));
  if (auto valid = validate(query); !valid) return std::unexpected(ParseError::semantic(valid.error().to_string()));
  return query;
}

}  // namespace

// The pipeline grammar is tried only when the `query` grammar refuses the text. Once the first
// grammar accepts, an error from building or finishing is final. The tree nodes are read against
// `text`, so the builders must get the same text that was parsed.
std::expected<Query, ParseError> parse_query(std::string_view text) {
  auto tree = CypherParser::parse(Rule::query, text);
  if (tree) {
    Query query;
    if (auto built = build_query_form(*tree, text, query); !built) return std::unexpected(std::move(built.error()));
    return finish(std::move(query));
  }

  // Kept because the second parse may fail too. If both grammars refuse the text, the caller sees
  // this error and not the pipeline's.
  GrammarError first_error = std::move(tree.error());
  auto pipeline = CypherParser::parse(Rule::pipeline_query, text);
  if (!pipeline) return std::unexpected(ParseError::syntax(std::move(first_error)));
  Query query;
  if (auto built = build_pipeline_form(*pipeline, text, query); !built) {
    if (built.error().kind() == ParseError::Kind::SemanticError) return std::unexpected(std::move(built.error()));
    return std::unexpected(ParseError::syntax(std::move(first_error)));
  }
  return finish(std::move(query));
}

}  // namespace tavrisk::query::parser
