// GrammarError: where a parse failed and how that is shown to users.
#include <algorithm>
#include <string>

#include "query/parser/grammar.h"

namespace tavrisk::query::parser {
namespace {

// UTF-8 continuation bytes have 10 as their top two bits, so passing over them counts each
// well-formed code point once, at its lead byte.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

void sort_unique(std::vector<Rule>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The list must not be empty: with no rules, `n - 1` would wrap round and index out of range, so
// `message()` tests for that first. Three rules a, b and c come out as "a, b, or c".
void append_list(std::string& out, const std::vector<Rule>& rules) {
  const std::size_t n = rules.size();
  if (n == 1) {
    out += rule_name(rules[0]);
    return;
  }
  if (n == 2) {
    out += rule_name(rules[0]);
    out += " or ";
    out += rule_name(rules[1]);
    return;
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (i != 0) out += ", ";
    out += rule_name(rules[i]);
  }
  out += ", or ";
  out += rule_name(rules[n - 1]);
}

}  // namespace

void GrammarError::locate(std::string_view text, std::uint32_t position) {
  // A position past the end is pulled back to the end, which keeps the indexing and `substr` below
  // in range.
  position_ = static_cast<std::uint32_t>(std::min<std::size_t>(position, text.size()));
  const std::size_t p = position_;

  // Line and column: CR LF and a lone LF end a line, a lone CR does not.
  std::uint32_t line = 1, column = 1;
  for (std::size_t i = 0; i < p;) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The pair counts as a line end only when both bytes lie before the position; a position on
    // the LF itself still belongs to the line being ended.
    if (c == '\r' && i + 1 < p && text[i + 1] == '\n') {
      ++line;
      column = 1;
      i += 2;
    } else if (c == '\n') {
      ++line;
      column = 1;
      ++i;
    } else {
      if (!is_continuation(c)) ++column;
      ++i;
    }
  }
  line_ = line;
  column_ = column;

  // The source line: from after the last LF before the position to after the
  // first LF at or after it.
  const std::size_t lf_before = p == 0 ? std::string_view::npos : text.rfind('\n', p - 1);
  const std::size_t begin = lf_before == std::string_view::npos ? 0 : lf_before + 1;
  const std::size_t lf_after = text.find('\n', p);
  const std::size_t end = lf_after == std::string_view::npos ? text.size() : lf_after + 1;
  const std::string_view raw = text.substr(begin, end - begin);
  // Line-end bytes are shown as visible symbols only when the error sits on one; otherwise they
  // are dropped, so the shown line never breaks the layout. At the end of the text there is no
  // byte to look at.
  const bool at_break = p < text.size() && (text[p] == '\n' || text[p] == '\r');
  source_line_.clear();
  source_line_.reserve(raw.size());
  for (char ch : raw) {
    if (ch == '\r') {
      if (at_break) source_line_ += "\u240D";
    } else if (ch == '\n') {
      if (at_break) source_line_ += "\u240A";
    } else {
      source_line_ += ch;
    }
  }
}

GrammarError GrammarError::syntax(std::string_view text, std::uint32_t position, std::vector<Rule> expected,
                                  std::vector<Rule> unexpected) {
  GrammarError e;
  e.kind_ = Kind::Syntax;
  // Sorting makes the message independent of the order in which the parser tried the rules.
  sort_unique(expected);
  sort_unique(unexpected);
  e.expected_ = std::move(expected);
  e.unexpected_ = std::move(unexpected);
  e.locate(text, position);
  return e;
}

GrammarError GrammarError::too_deep(std::string_view text, std::uint32_t position) {
  GrammarError e;
  e.kind_ = Kind::TooDeep;
  e.locate(text, position);
  return e;
}

GrammarError GrammarError::too_complex(std::string_view text, std::uint32_t position) {
  GrammarError e;
  e.kind_ = Kind::TooComplex;
  e.locate(text, position);
  return e;
}

std::string GrammarError::message() const {
  switch (kind_) {
    case Kind::TooDeep:
      return "query is nested too deeply (limit " + std::to_string(kMaxNestingDepth) + ")";
    case Kind::TooComplex:
      return "query is too large or complex to parse";
    case Kind::Syntax:
      break;
  }
  std::string m;
  if (!unexpected_.empty()) {
    m += "unexpected ";
    append_list(m, unexpected_);
    if (!expected_.empty()) {
      m += "; expected ";
      append_list(m, expected_);
    }
  } else if (!expected_.empty()) {
    m += "expected ";
    append_list(m, expected_);
  } else {
    m += "unknown parsing error";
  }
  return m;
}

std::string GrammarError::to_string() const {
  // The limit errors show no excerpt, though their line and column are still set.
  if (kind_ != Kind::Syntax) return message();
  const std::string l = std::to_string(line_);
  const std::string pad(l.size(), ' ');

  // One blank stands for each code point before the column, so column 3 puts the caret after two.
  // Tabs are copied as tabs, so the caret lines up at whatever tab width.
  std::string underline;
  std::uint32_t taken = 0;
  for (std::size_t i = 0; i < source_line_.size() && taken + 1 < column_; ++i) {
    const auto c = static_cast<unsigned char>(source_line_[i]);
    if (is_continuation(c)) continue;
    underline += c == '\t' ? '\t' : ' ';
    ++taken;
  }
  underline += "^---";

  std::string out;
  out.reserve(64 + source_line_.size() * 2);
  out += pad;
  out += "--> ";
  out += l;
  out += ':';
  out += std::to_string(column_);
  out += '\n';
  out += pad;
  out += " |\n";
  out += l;
  out += " | ";
  out += source_line_;
  out += '\n';
  out += pad;
  out += " | ";
  out += underline;
  out += '\n';
  out += pad;
  out += " |\n";
  out += pad;
  out += " = ";
  out += message();
  return out;
}

}  // namespace tavrisk::query::parser
