/*
 * Turns an execution error into text. Display text is the kind's prefix followed by the message;
 * debug text is the kind's name around the quoted message. Both switches cover every kind, so the
 * assertions after them are reached only by a value outside the enum.
 */
#include "query/executor/record/execution_error.h"

#include "base/assert.h"
#include "graph/model/error.h"
#include "graph/model/property.h"

namespace tavrisk::executor {

// Only the text is kept, so the result does not refer to the graph error afterwards.
ExecutionError ExecutionError::graph(const graph::GraphError& error) {
  return {Kind::GraphError, error.to_string()};
}

std::string_view ExecutionError::prefix(Kind kind) noexcept {
  switch (kind) {
    case Kind::GraphError:
      return "Graph error: ";
    case Kind::PlanningError:
      return "Planning error: ";
    case Kind::RuntimeError:
      return "Runtime error: ";
    case Kind::TypeError:
      return "Type error: ";
    case Kind::VariableNotFound:
      return "Variable not found: ";
  }
  TAVRISK_ASSERT(false);
  return "";
}

std::string_view ExecutionError::kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::GraphError:
      return "GraphError";
    case Kind::PlanningError:
      return "PlanningError";
    case Kind::RuntimeError:
      return "RuntimeError";
    case Kind::TypeError:
      return "TypeError";
    case Kind::VariableNotFound:
      return "VariableNotFound";
  }
  TAVRISK_ASSERT(false);
  return "";
}

// A TypeError with the message "bad operand" gives "Type error: bad operand".
std::string ExecutionError::to_string() const {
  std::string out(prefix(kind_));
  out += message_;
  return out;
}

std::string ExecutionError::debug() const {
  std::string out(kind_name(kind_));
  out += '(';
  graph::append_quoted(out, message_);
  out += ')';
  return out;
}

}  // namespace tavrisk::executor
