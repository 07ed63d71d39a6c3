// The query grammar's entry: `CypherParser::parse` runs one rule of the
// grammar over a query text and yields the parse tree or a `GrammarError`.
//
// Ownership: the grammar's rules are compile-time constants; every call owns
// its own match state, so calls are independent and may run on any thread at
// once without locks. A returned tree borrows the query text (node spans are
// offsets into it); a `GrammarError` owns copies of everything it shows.
//
// Bounds: nesting is limited to `kMaxNestingDepth` levels of expressions,
// literal lists and maps, statements (CALL subqueries) and prefix operators
// (each NOT or minus sign nests its operand), so the parse tree
// is at most a few thousand nodes deep and a recursive walk over it is safe
// (the parser itself needs under 512 KiB of stack at the limit in an
// optimised build). Each call also has a step budget (100,000 rule calls plus
// 200 per byte of text, eight times what the hardest accepted shapes need),
// so no text keeps the parser busy for more than a few milliseconds per
// kilobyte.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "query/parser/rule.h"

namespace tavrisk::query::parser {

// Levels of nested expressions, literal lists/maps and statements a query
// may hold. Every recursive path through the grammar passes one of them, so
// the depth of a parse tree is bounded by a small multiple of this.
inline constexpr std::uint32_t kMaxNestingDepth = 200;
// Levels the count gives the statement and its outermost expression, which
// nothing in the text nests: the limit counts what nests inside them.
inline constexpr std::uint32_t kOuterLevels = 2;

class GrammarError {
 public:
  enum class Kind : std::uint8_t {
    Syntax,      // the text does not match the rule
    TooDeep,     // nesting beyond kMaxNestingDepth
    TooComplex,  // the step budget ran out, or the text is too long to index
  };

  // A syntax error at byte offset `position` of `text` with the rules
  // expected and unexpected there (sorted by id and deduplicated here).
  static GrammarError syntax(std::string_view text, std::uint32_t position, std::vector<Rule> expected,
                             std::vector<Rule> unexpected);
  static GrammarError too_deep(std::string_view text, std::uint32_t position);
  static GrammarError too_complex(std::string_view text, std::uint32_t position);

  Kind kind() const { return kind_; }
  // Byte offset of the error in the query text.
  std::uint32_t position() const { return position_; }
  // Line and column of the position, both from 1; the column counts code points.
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }
  const std::vector<Rule>& expected() const { return expected_; }
  const std::vector<Rule>& unexpected() const { return unexpected_; }
  // The source line holding the position, as shown in the error text.
  const std::string& source_line() const { return source_line_; }

  // The last line of the text: "expected ...", "unexpected ...; expected ...",
  // "unexpected ..." or "unknown parsing error" for a syntax error; the
  // limit's own sentence otherwise.
  std::string message() const;
  // The six-line text of a syntax error; for the limits, their sentence.
  std::string to_string() const;

 private:
  GrammarError() = default;
  void locate(std::string_view text, std::uint32_t position);

  Kind kind_ = Kind::Syntax;
  std::uint32_t position_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
  std::vector<Rule> expected_;
  std::vector<Rule> unexpected_;
  std::string source_line_;
};

struct CypherParser {
  // Runs `start`'s rule from offset 0 of `text`. On success: the nodes that
  // rule produced (one node for a normal or atomic rule; for the start rules
  // `query` and `pipeline_query`, one node that covers the whole text). The
  // start rule decides whether the whole text must be consumed.
  static std::expected<std::vector<ParseNode>, GrammarError> parse(Rule start, std::string_view text);
};

}  // namespace tavrisk::query::parser
