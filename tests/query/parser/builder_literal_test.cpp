/*
 * Tests how literal text becomes values: integers, quoted strings, whole property values and the
 * counts of SKIP and LIMIT. The integer and string tables call their functions directly with raw
 * text, while values and counts first pass through the grammar by way of build_text. Results and
 * errors are both compared as strings.
 */
#include "builder_test_support.h"

#include <cmath>
#include <limits>

namespace tavrisk::query::parser {
namespace {

using testing::build_text;

TEST(IntegerLiteral, Table) {
  // Hexadecimal and octal need their prefix: 0o52 is 5 * 8 + 2 = 42, but 007 is decimal 7. The
  // range is checked with the sign applied, so 0x8000000000000000 fits only when negated. Missing
  // or invalid digits give the same out-of-range error as a number that is too large.
  const std::pair<std::string_view, std::string> cases[] = {
      {"42", "42"},
      {"0x2A", "42"},
      {"0X2a", "42"},
      {"0o52", "42"},
      {"-0x2A", "-42"},
      {"007", "7"},
      {" 12 ", "12"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0x7FFFFFFFFFFFFFFF", "9223372036854775807"},
      {"-0x8000000000000000", "-9223372036854775808"},
      {"9223372036854775808", "ERR Semantic error: integer literal out of range: `9223372036854775808`"},
      {"-9223372036854775809", "ERR Semantic error: integer literal out of range: `-9223372036854775809`"},
      {"99999999999999999999999", "ERR Semantic error: integer literal out of range: `99999999999999999999999`"},
      {"0x", "ERR Semantic error: integer literal out of range: `0x`"},
      {"0o8", "ERR Semantic error: integer literal out of range: `0o8`"},
      {"-", "ERR Semantic error: integer literal out of range: `-`"},
      {"", "ERR Semantic error: integer literal out of range: ``"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(testing::outcome(parse_integer_literal(text), [](std::int64_t v) { return std::to_string(v); }),
              expected)
        << text;
  }
}

TEST(StringLiteral, Unescape) {
  const std::pair<std::string_view, std::string> cases[] = {
      {R"('plain é')", "plain é"},
      {R"('it\'s')", "it's"},
      {R"("say \"hi\"")", "say \"hi\""},
      {R"('a\\b')", "a\\b"},
      {R"('tab\there')", "tab\there"},
      {R"('\b\f\n\r')", "\b\f\n\r"},
      {R"('x\0y')", std::string("x\0y", 3)},
      {R"('\u0041')", "A"},
      {R"('\u00e9')", "é"},
      {R"('\u41')", "A"},
      {R"('\u{41}')", "u{41}"},
      {R"('\uD800')", "uD800"},
      {R"('\uZZZZ')", "uZZZZ"},
      {R"('\u+041')", "A"},
      {R"('\u')", "u"},
      {R"('\q')", "q"},
      {R"('\N')", "N"},
      {R"('\é')", "é"},
      {R"('end\')", "end\\"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(unescape_string_literal(text), expected) << text;
}

std::string value(std::string_view text) {
  return build_text(Rule::value, text, parse_value, [](const PropertyValue& v) { return v.debug(); });
}

TEST(LiteralValue, Table) {
  // Floats beyond the range become infinity or zero, whereas an integer beyond it is an error,
  // even deep in a list. For a repeated map key the last value wins: a is 3 and the size is 2.
  const std::pair<std::string_view, std::string> cases[] = {
      {"NULL", "Null"},
      {"null", "Null"},
      {"TRUE", "Boolean(true)"},
      {"True", "Boolean(true)"},
      {"false", "Boolean(false)"},
      {"0x2A", "Integer(42)"},
      {"-7", "Integer(-7)"},
      {"1.5", "Float(1.5)"},
      {".5", "Float(0.5)"},
      {"1e3", "Float(1000.0)"},
      {"1.5E-3", "Float(0.0015)"},
      {"-2.0", "Float(-2.0)"},
      {"1e999", "Float(inf)"},
      {"-1e999", "Float(-inf)"},
      {"1e-999", "Float(0.0)"},
      {"'a'", R"(String("a"))"},
      {"['a', 1, [true]]", R"(Array([String("a"), Integer(1), Array([Boolean(true)])]))"},
      {"[]", "Array([])"},
      {"{a: 1, 'b c': 2, a: 3}", "size=2 a=Integer(3) b c=Integer(2)"},
      {"{}", "size=0"},
      {"[1, 9223372036854775808]", "ERR Semantic error: integer literal out of range: `9223372036854775808`"},
  };
  for (const auto& [text, expected] : cases) {
    // front() needs a non-empty text, which every row provides.
    if (text.front() == '{') {
      // Maps have no order: render them key by key.
      EXPECT_EQ(build_text(Rule::value, text, parse_value,
                           [](const PropertyValue& v) {
                             const auto& m = v.as_map();
                             std::string out = "size=" + std::to_string(m.size());
                             // Probing fixed keys in a fixed order makes the output stable. A row
                             // with another key needs it added here; until then just the size
                             // reveals it.
                             for (const char* k : {"a", "b c"}) {
                               if (auto it = m.find(k); it != m.end()) out += std::string(" ") + k + "=" + it->second.debug();
                             }
                             return out;
                           }),
                expected);
      // The map was already compared in its own format, which the general check below does not
      // produce.
      continue;
    }
    EXPECT_EQ(value(text), expected) << text;
  }
}

TEST(SkipLimit, ReadOneWay) {
  // The result is unsigned, yet the accepted range ends at the signed 64-bit maximum, as the
  // 9223372036854775808 case shows.
  auto count = [](std::string_view text) {
    return build_text(Rule::skip_clause, text, parse_skip_limit, [](std::uint64_t v) { return std::to_string(v); });
  };
  EXPECT_EQ(count("SKIP 0"), "0");
  EXPECT_EQ(count("SKIP 007"), "7");
  EXPECT_EQ(count("SKIP 0x10"), "16");
  EXPECT_EQ(count("SKIP 0o10"), "8");
  EXPECT_EQ(count("SKIP -1"), "ERR Semantic error: SKIP/LIMIT must not be negative: `-1`");
  EXPECT_EQ(count("SKIP -0x1"), "ERR Semantic error: SKIP/LIMIT must not be negative: `-0x1`");
  EXPECT_EQ(count("SKIP 9223372036854775808"),
            "ERR Semantic error: integer literal out of range: `9223372036854775808`");
  // LIMIT has its own grammar rule but shares the builder function with SKIP.
  EXPECT_EQ(build_text(Rule::limit_clause, "LIMIT 5", parse_skip_limit,
                       [](std::uint64_t v) { return std::to_string(v); }),
            "5");
}

}  // namespace
}  // namespace tavrisk::query::parser
