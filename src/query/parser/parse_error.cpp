/*
 * Renders a parse error by its kind in two forms: a prefixed sentence for display, and the kind's
 * name around the quoted message for debugging.
 */
#include "query/parser/parse_error.h"

#include "graph/model/property.h"

namespace tavrisk::query {

std::string ParseError::to_string() const {
  switch (kind_) {
    case Kind::SyntaxError: return "Parse error: " + message_;
    case Kind::SemanticError: return "Semantic error: " + message_;
    case Kind::UnsupportedFeature: return "Unsupported feature: " + message_;
  }
  // Reached only if `kind_` holds none of the named values.
  return message_;
}

std::string ParseError::debug() const {
  std::string out;
  switch (kind_) {
    case Kind::SyntaxError: out = "SyntaxError("; break;
    case Kind::SemanticError: out = "SemanticError("; break;
    case Kind::UnsupportedFeature: out = "UnsupportedFeature("; break;
  }
  graph::append_quoted(out, message_);
  out += ')';
  return out;
}

}  // namespace tavrisk::query
