// Small text and tree helpers shared by the builder files. Internal to the
// parser folder; pure functions, no state.
#pragma once

#include "query/parser/parse_error.h"
#include "query/parser/rule.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <expected>

// Builders recurse once per level of expression nesting; helpers that hold
// large locals are kept out of line so the frames on that path stay small.
#define TAVRISK_OUTLINE [[gnu::noinline]]

namespace tavrisk::query::parser::detail {

inline std::unexpected<ParseError> semantic(std::string message) {
  return std::unexpected(ParseError::semantic(std::move(message)));
}

inline bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

inline char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

inline bool istarts_with(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Skips what the grammar treats as layout between two tokens: blanks, tabs,
// line breaks, /* block */ comments and // line comments. Returns the offset
// of the first character after it.
inline std::size_t skip_layout(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos;
    } else if (text.substr(pos, 2) == "/*") {
      const std::size_t close = text.find("*/", pos + 2);
      if (close == std::string_view::npos) return pos;  // unterminated: not a comment
      pos = close + 2;
    } else if (text.substr(pos, 2) == "//") {
      const std::size_t nl = text.find('\n', pos + 2);
      pos = nl == std::string_view::npos ? text.size() : nl;
    } else {
      break;
    }
  }
  return pos;
}

inline std::string node_text(const ParseNode& node, std::string_view src) { return std::string(node.text(src)); }

}  // namespace tavrisk::query::parser::detail
