// Unicode text helpers for the string functions: case mapping (ICU, root
// locale, full mappings, so the length may change), white space, and
// positions counted in characters (Unicode scalar values) over UTF-8.
//
// Malformed UTF-8 never reads out of bounds: each byte of a malformed
// sequence counts as a character of its own and case mapping copies it
// unchanged. ASCII text takes a fast path without ICU.
// Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrisk::executor {

bool is_ascii(std::string_view text) noexcept;

// Appends the text lower-cased / upper-cased (full Unicode case mapping).
// False when the case mapping fails (only on resource exhaustion in ICU).
bool append_lower(std::string& out, std::string_view text);
bool append_upper(std::string& out, std::string_view text);

// The number of characters.
std::size_t char_count(std::string_view text) noexcept;
// The byte offset of character `n` (the text's size when n >= char_count).
std::size_t char_offset(std::string_view text, std::size_t n) noexcept;

// Without leading / trailing Unicode white space (the White_Space property).
std::string_view trim_white(std::string_view text, bool leading, bool trailing) noexcept;

// Appends the characters of the text in reverse order.
void append_reversed_chars(std::string& out, std::string_view text);

// The byte length of the character starting at `pos` (1 for a malformed byte).
std::size_t char_length_at(std::string_view text, std::size_t pos) noexcept;

}  // namespace tavrisk::executor
