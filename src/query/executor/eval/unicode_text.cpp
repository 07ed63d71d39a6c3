/*
 * Maps case, counts, trims and reverses UTF-8 text by character. Case mapping first tests for pure
 * ASCII, which is handled in place, and passes other text to ICU through append_case_mapped. The
 * position functions walk the text with next_char, which relies on decode_at for bytes above 0x7F,
 * so they agree on where a character ends. Appending functions write after the existing content of
 * the output string.
 */
#include "query/executor/eval/unicode_text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace tavrisk::executor {

namespace {

// ICU takes lengths as int32_t.
constexpr std::size_t kIcuMaxLength = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4);

const UCaseMap* root_case_map() {
  // Read-only after creation, so one map serves every thread; never freed.
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    // A failed open is remembered as null, and later non-ASCII mappings then return false.
    return U_SUCCESS(status) ? m : nullptr;
  }();
  return map;
}

using Utf8CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// On failure the output is cut back to its old length. The text must not view the output string,
// since resizing may move its buffer.
bool append_case_mapped(std::string& out, std::string_view text, Utf8CaseFn fn) {
  if (text.empty()) return true;
  const UCaseMap* map = root_case_map();
  if (map == nullptr || text.size() > kIcuMaxLength) return false;
  const std::size_t base = out.size();
  // Most mappings keep the length; a longer result is measured and redone.
  out.resize(base + text.size());
  UErrorCode status = U_ZERO_ERROR;
  const auto src_len = static_cast<int32_t>(text.size());
  int32_t len = fn(map, out.data() + base, static_cast<int32_t>(text.size()), text.data(), src_len, &status);
  // ICU gives the warning when the result fills the buffer exactly and leaves no room for a
  // terminating zero. That is the usual case here and is no error.
  if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed, so one retry is enough. Lower-casing
      // U+0130 grows from 2 to 3 bytes. The pointer is taken anew because resizing may have moved
      // the buffer.
      out.resize(base + static_cast<std::size_t>(len));
      status = U_ZERO_ERROR;
      len = fn(map, out.data() + base, len, text.data(), src_len, &status);
      if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
    } else {
      status = U_ZERO_ERROR;
    }
  }
  if (U_FAILURE(status) || len < 0) {
    out.resize(base);
    return false;
  }
  // Drops unused space when the result is shorter: the Kelvin sign U+212A takes 3 bytes and its
  // lower case k takes 1.
  out.resize(base + static_cast<std::size_t>(len));
  return true;
}

// Decodes the character at `pos`: its code point, or -1 for a malformed
// sequence, which then spans its longest well-formed prefix (at least one
// byte). `len` receives the byte length.
inline UChar32 decode_at(std::string_view text, std::size_t pos, std::size_t& len) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t n = text.size() - pos;
  const unsigned c = s[0];
  if (c < 0x80) {
    len = 1;
    return static_cast<UChar32>(c);
  }
  std::size_t need = 0;
  UChar32 cp = 0;
  // These bounds are narrowed for the first continuation byte only, which rules out overlong
  // forms, and the loop then restores the full range.
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    len = 1;
    return -1;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= n) {
      len = i;
      return -1;
    }
    const unsigned b = s[i];
    if (b < lo || b > hi) {
      // The offending byte is not counted, so decoding resumes on it: E2 82 41 gives a malformed
      // piece of 2 bytes, then the letter A.
      len = i;
      return -1;
    }
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 130 to 8364, which is U+20AC.
    cp = (cp << 6) | static_cast<UChar32>(b & 0x3F);
  }
  len = i;
  return cp;
}

// The offset after the character at `pos`.
inline std::size_t next_char(std::string_view text, std::size_t pos) noexcept {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return pos + 1;
  std::size_t len = 1;
  decode_at(text, pos, len);
  return pos + len;
}

// Malformed pieces decode to -1 and count as no white space, so trimming stops at them.
inline bool is_white(UChar32 c) noexcept { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

bool is_ascii(std::string_view text) noexcept {
  std::size_t i = 0;
  // Eight bytes at a time: no byte has its top bit set.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // Copying avoids an unaligned read, and byte order does not matter to the mask.
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

bool append_lower(std::string& out, std::string_view text) {
  if (is_ascii(text)) {
    const std::size_t base = out.size();
    out.resize(base + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      out[base + i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return true;
  }
  return append_case_mapped(out, text, ucasemap_utf8ToLower);
}

bool append_upper(std::string& out, std::string_view text) {
  if (is_ascii(text)) {
    const std::size_t base = out.size();
    out.resize(base + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      out[base + i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
    }
    return true;
  }
  return append_case_mapped(out, text, ucasemap_utf8ToUpper);
}

std::size_t char_count(std::string_view text) noexcept {
  if (is_ascii(text)) return text.size();
  std::size_t n = 0;
  // Each step moves on by at least one byte, so the loop ends on malformed text too.
  for (std::size_t pos = 0; pos < text.size(); pos = next_char(text, pos)) ++n;
  return n;
}

std::size_t char_offset(std::string_view text, std::size_t n) noexcept {
  std::size_t pos = 0;
  // Walks from the start, so the cost grows with n. In "éa" character 1 is at byte 2.
  for (std::size_t k = 0; k < n && pos < text.size(); ++k) pos = next_char(text, pos);
  return pos;
}

std::size_t char_length_at(std::string_view text, std::size_t pos) noexcept {
  // The position must lie inside the text, because next_char reads that byte unchecked.
  return next_char(text, pos) - pos;
}

std::string_view trim_white(std::string_view text, bool leading, bool trailing) noexcept {
  std::size_t begin = 0;
  std::size_t len = 1;
  if (leading) {
    while (begin < text.size() && is_white(decode_at(text, begin, len))) begin += len;
  }
  std::size_t end = text.size();
  if (trailing) {
    // The end of the last character that is not white space.
    end = begin;
    // Scans forward because characters are decoded from their first byte. For " a b " the end
    // moves to 2, then 4, leaving "a b"; text of white space alone leaves an empty view.
    for (std::size_t pos = begin; pos < text.size(); pos += len) {
      if (!is_white(decode_at(text, pos, len))) end = pos + len;
    }
  }
  return text.substr(begin, end - begin);
}

void append_reversed_chars(std::string& out, std::string_view text) {
  const std::size_t base = out.size();
  out.resize(base + text.size());
  std::size_t write = base + text.size();
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t next = next_char(text, pos);
    // Fills from the back while reading from the front, keeping the bytes of each character in
    // order: "aé" puts a at byte 2 and é at byte 0. Combining marks are characters of their own
    // and end up before their base letter.
    write -= next - pos;
    std::memcpy(out.data() + write, text.data() + pos, next - pos);
    pos = next;
  }
}

}  // namespace tavrisk::executor
