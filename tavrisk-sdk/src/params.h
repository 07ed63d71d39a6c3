// Parameter values for a parsed statement from the client. Stateless.
#pragma once

#include <expected>

#include "query/executor/record/execution_error.h"
#include "query/parser/ast.h"
#include "tavrisk-sdk/src/client.h"

namespace tavrisk::sdk {

// Puts the values of `params` in place of the $name parameters of every
// clause of the statement (its UNION parts and CALL {} subquery included),
// with the executor's substitution rules: a parameter without a value fails
// with "Unresolved parameter: $name", except inside a list or map literal,
// where it is left for evaluation; a list or map literal whose parameters all
// have values becomes a literal, so a procedure's settings map or a search
// vector may hold parameters. A pattern's inline property that becomes
// a literal joins the pattern's literal properties, so MATCH ({id: $id})
// plans like MATCH ({id: 5}). Without values nothing changes: parameters are
// then left for evaluation, as the engine leaves them.
std::expected<void, executor::ExecutionError> bind_parameters(query::Query& query, const QueryParams& params);

}  // namespace tavrisk::sdk
