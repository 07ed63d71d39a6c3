// Literal values: integers, floats, strings, lists and maps of literals.
#include "base/stack_guard.h"
#include "query/parser/builder.h"
#include "query/parser/builder_util.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "graph/model/utf8.h"

namespace tavrisk::query::parser {

using detail::semantic;
using detail::trim;

// Sign and base prefix are peeled off first, then the digits are gathered as an unsigned magnitude
// checked against a limit that depends on the sign. Every failure, malformed text included, gives
// the same error, which quotes the trimmed text.
Built<std::int64_t> parse_integer_literal(std::string_view text) {
  const std::string_view s = trim(text);
  auto out_of_range = [&] { return semantic(fmt::format("integer literal out of range: `{}`", s)); };
  std::string_view r = s;
  const bool negative = !r.empty() && r.front() == '-';
  if (negative) r.remove_prefix(1);
  unsigned base = 10;
  // The prefix is looked for after the sign, so `-0x10` reads as -16.
  if (r.size() >= 2 && r[0] == '0' && (r[1] == 'x' || r[1] == 'X')) {
    base = 16;
    r.remove_prefix(2);
  } else if (r.size() >= 2 && r[0] == '0' && (r[1] == 'o' || r[1] == 'O')) {
    base = 8;
    r.remove_prefix(2);
  }
  // Catches text with no digits at all: blank input, a lone `-` or a bare `0x`.
  if (r.empty()) return out_of_range();
  // Accumulate the magnitude; the most negative value has one more unit of
  // magnitude than the most positive.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (const char c : r) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return out_of_range();
    }
    // Letters were accepted above whatever the base, so this is what refuses `a` in a decimal
    // literal or `8` in an octal one.
    if (digit >= base) return out_of_range();
    // Tests before multiplying, so the magnitude can never pass the limit or wrap. With the
    // positive limit 9223372036854775807 and 922337203685477580 read so far, a next digit 7 gives
    // a bound of 922337203685477580 and passes, while 8 gives 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / base) return out_of_range();
    magnitude = magnitude * base + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // This magnitude does not fit a positive signed 64-bit value, so it cannot go through the cast
  // and negation below.
  if (magnitude == (std::uint64_t{1} << 63)) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

namespace {

// Byte length of the UTF-8 character that starts with `lead` (1 for stray
// continuation bytes, so malformed text still advances).
std::size_t utf8_length(unsigned char lead) noexcept {
  // The tests run from the highest lead byte down, since a four-byte lead would also satisfy the
  // lower bounds.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Reads up to four characters after "\u" as a hexadecimal scalar value (one
// leading "+" allowed). Returns the value or nothing.
std::optional<std::uint32_t> read_unicode_escape(std::string_view taken) {
  std::string_view digits = taken;
  // Only the sign is dropped; a `+` with nothing after it still yields nothing.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + d;
  }
  // Surrogates are not scalar values and have no UTF-8 encoding, so they are refused here and the
  // caller keeps the text instead.
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return value;
}

}  // namespace

std::string unescape_string_literal(std::string_view text) {
  // The quotes are cut off by position without looking at them; text shorter than two bytes gives
  // an empty string.
  std::string_view body = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view{};
  if (body.find('\\') == std::string_view::npos) return std::string(body);
  std::string out;
  // No escape yields more bytes than it was written with, so this one reservation is enough.
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) {  // a backslash at the very end stands for itself
      out += '\\';
      ++i;
      continue;
    }
    const char e = body[i + 1];
    // Steps past the backslash and the escaped byte, so in the cases below `i` is the first byte
    // not yet read.
    i += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case '\\': out += '\\'; break;
      case '0': out += '\0'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Take up to four characters (not bytes).
        std::size_t end = i;
        for (int n = 0; n < 4 && end < body.size(); ++n) {
          // The clamp to the body's end matters when the last character is cut short: its lead
          // byte may promise more bytes than are left.
          end = std::min(body.size(), end + utf8_length(static_cast<unsigned char>(body[end])));
        }
        const std::string_view taken = body.substr(i, end - i);
        i = end;
        if (const auto cp = read_unicode_escape(taken)) {
          graph::append_utf8(out, *cp);
        } else {
          out += 'u';
          out += taken;
        }
        break;
      }
      default: {
        // Any other escaped character stands for itself, whole (it may be a
        // multi-byte character).
        const std::size_t len = utf8_length(static_cast<unsigned char>(e));
        out += e;
        // The lead byte is already out, so only the continuation bytes remain, capped at what the
        // body still holds.
        const std::size_t rest = std::min(len - 1, body.size() - i);
        out.append(body.substr(i, rest));
        i += rest;
        break;
      }
    }
  }
  return out;
}

namespace {

Built<PropertyValue> parse_float_text(std::string_view node_text) {
  const std::string_view s = trim(node_text);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must use up the whole trimmed text. A range error is let through here because
  // from_chars still reports where the number ended; it leaves `value` unset, so the block below
  // has to supply one.
  if (ptr != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return semantic(fmt::format("float literal out of range: `{}`", node_text));
  }
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: huge magnitudes become infinities, tiny
    // ones zero, keeping the sign.
    const bool negative = !s.empty() && s.front() == '-';
    const std::size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (negative) value = -value;
  }
  return PropertyValue::floating(value);
}

// Nested values go back through parse_value, whose stack check thereby also bounds the nesting of
// maps.
Built<PropertyValue> parse_map_literal(const ParseNode& node, std::string_view src) {
  PropertyValue::Map map;
  for (const ParseNode& entry : node.children) {
    if (entry.rule != Rule::map_entry) continue;
    std::string key;
    PropertyValue value;
    for (const ParseNode& part : entry.children) {
      switch (part.rule) {
        // A quoted key is unescaped, while a bare one is taken exactly as written.
        case Rule::string: key = unescape_string_literal(part.text(src)); break;
        case Rule::property_key: key = std::string(part.text(src)); break;
        case Rule::value: {
          auto v = parse_value(part, src);
          if (!v) return std::unexpected(std::move(v.error()));
          value = std::move(*v);
          break;
        }
        default: break;
      }
    }
    // A repeated key keeps its last value: `{a: 1, a: 2}` gives a = 2.
    map.insert_or_assign(std::move(key), std::move(value));
  }
  return PropertyValue::map(std::move(map));
}

}  // namespace

// The first child with a known rule decides the result and ends the walk. Lists and maps recurse
// through here once per level, hence the stack check before anything else.
Built<PropertyValue> parse_value(const ParseNode& node, std::string_view src) {
  if (base::stack_exhausted()) return too_deep();
  for (const ParseNode& child : node.children) {
    switch (child.rule) {
      case Rule::null_:
        return PropertyValue::null();
      case Rule::boolean:
        // Anything other than `true`, in any letter case, becomes false.
        return PropertyValue::boolean(detail::iequals(trim(child.text(src)), "true"));
      case Rule::integer: {
        auto v = parse_integer_literal(child.text(src));
        if (!v) return std::unexpected(std::move(v.error()));
        return PropertyValue::integer(*v);
      }
      case Rule::float_:
        return parse_float_text(child.text(src));
      case Rule::string:
        return PropertyValue::string(unescape_string_literal(child.text(src)));
      case Rule::list: {
        PropertyValue::Array items;
        // An upper bound, as children that are not values are skipped.
        items.reserve(child.children.size());
        for (const ParseNode& item : child.children) {
          if (item.rule != Rule::value) continue;
          auto v = parse_value(item, src);
          if (!v) return std::unexpected(std::move(v.error()));
          items.push_back(std::move(*v));
        }
        return PropertyValue::array(std::move(items));
      }
      case Rule::map:
        return parse_map_literal(child, src);
      default:
        break;
    }
  }
  // A node with no recognised child reads as null, not as an error.
  return PropertyValue::null();
}

Built<std::uint64_t> parse_skip_limit(const ParseNode& node, std::string_view src) {
  // Accepts the integer node itself or a clause around it.
  const ParseNode* integer = node.rule == Rule::integer ? &node : nullptr;
  for (const ParseNode& child : node.children) {
    if (child.rule == Rule::integer) integer = &child;
  }
  if (integer == nullptr) return semantic("SKIP/LIMIT requires a count");
  const std::string_view written = trim(integer->text(src));
  auto v = parse_integer_literal(written);
  if (!v) return std::unexpected(std::move(v.error()));
  // A count too large for a signed 64-bit integer has already failed above with the literal's own
  // error. After this test the value is zero or more, so the cast keeps it unchanged; `0x10` gives
  // 16.
  if (*v < 0) return semantic(fmt::format("SKIP/LIMIT must not be negative: `{}`", written));
  return static_cast<std::uint64_t>(*v);
}

}  // namespace tavrisk::query::parser
