// ParseError: the one error of turning query text into a `Query`.
//
// Ownership: a plain value that owns its payload (the grammar error keeps its
// own copies of what it shows), so it outlives the query text and the parse
// tree. No locks.
#pragma once

#include "query/parser/grammar.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavrisk::query {

class ParseError {
 public:
  enum class Kind : std::uint8_t { SyntaxError, SemanticError, UnsupportedFeature };

  // The query text matched no start rule of the grammar; the grammar error
  // is kept as this error's source.
  static ParseError syntax(parser::GrammarError grammar_error) {
    std::string text = grammar_error.to_string();
    auto source = std::make_shared<const parser::GrammarError>(std::move(grammar_error));
    return ParseError(Kind::SyntaxError, std::move(text), std::move(source));
  }
  static ParseError semantic(std::string message) {
    return ParseError(Kind::SemanticError, std::move(message), nullptr);
  }
  static ParseError unsupported(std::string message) {
    return ParseError(Kind::UnsupportedFeature, std::move(message), nullptr);
  }

  Kind kind() const noexcept { return kind_; }
  // The message after the prefix; for a syntax error the grammar error's text.
  const std::string& message() const noexcept { return message_; }

  // Display text: "Parse error: ", "Semantic error: " or "Unsupported
  // feature: " followed by the message.
  std::string to_string() const;
  // Debug text: the kind's name and the quoted message, e.g.
  // SemanticError("Missing label").
  std::string debug() const;

  // The grammar error behind a syntax error; null for the other kinds.
  const parser::GrammarError* source() const noexcept { return source_.get(); }

  friend bool operator==(const ParseError& a, const ParseError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  ParseError(Kind kind, std::string message, std::shared_ptr<const parser::GrammarError> source)
      : kind_(kind), message_(std::move(message)), source_(std::move(source)) {}

  Kind kind_;
  std::string message_;
  std::shared_ptr<const parser::GrammarError> source_;  // immutable once built; shared by copies
};

}  // namespace tavrisk::query
