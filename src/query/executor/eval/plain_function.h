// Adapts a function over its evaluated arguments and the store, as the
// temporal and graph families write them (callable directly from tests and
// tools), to the catalogue's calling convention.
#pragma once

#include <span>

#include "query/executor/eval/function_library.h"

namespace tavrisk::executor {

using PlainFunction = ExecResult<Value> (*)(std::span<const Value> args, const graph::GraphStore* store);

template <PlainFunction F>
ExecResult<Value> call_plain(FunctionCall& call) {
  return F(call.args, call.store);
}

}  // namespace tavrisk::executor
