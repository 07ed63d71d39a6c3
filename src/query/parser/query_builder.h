// `parse_query`: the one entry from query text to a finished Query. Parses
// by the start rule `query` and, only when that does not match, by
// `pipeline_query`; builds the Query, expands RETURN * and WITH *, and
// validates it. Every failure is one ParseError.
//
// Ownership: a pure function of the text; it keeps no state, touches no
// graph data and takes no locks, so it may run on any thread at once.
#pragma once

#include "query/parser/ast.h"
#include "query/parser/parse_error.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

namespace tavrisk::query::parser {

// The text as the user wrote it. Errors: SyntaxError with the grammar error
// of the `query` attempt when the text matches neither form (or when a
// pipeline clause builder fails other than semantically); SemanticError for
// a builder's or validation's complaint.
std::expected<Query, ParseError> parse_query(std::string_view text);

// The statement a pipeline's clauses from `first` on make in the fixed
// form, as parse_query builds it from their text alone, when they are
// reading clauses in an order that form takes (UNWIND clauses or MATCH
// clauses first, WITH stages, the RETURN last); nothing otherwise. The
// parameters, ORDER BY, SKIP and LIMIT of the statement stay.
std::optional<Query> reading_statement_of(const Query& pipeline, std::size_t first);

}  // namespace tavrisk::query::parser
