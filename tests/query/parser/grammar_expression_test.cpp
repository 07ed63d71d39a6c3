// Expression, operator and literal rules.
#include <gtest/gtest.h>

#include "grammar_test_support.h"

namespace tavrisk::query::parser {
namespace {

using testing::Case;
using testing::check;
using testing::ChildCase;
using testing::check_children;
using testing::focus_children;
using testing::focus_sexpr;
using testing::focus_text;
using testing::parse_sexpr;

// Expression rows start at the expression rule and compare the printed tree. A node without
// children prints as its rule name and source text, one with children as a bracketed list, and a
// tilde marks input left unread.
TEST(GrammarExpressions, OperatorsStandFlat) {
  // The flat shape carries no precedence: "a + b * c" yields term, add_sub_op, term,
  // mul_div_mod_op, term in source order, so code walking the tree cannot take nesting as
  // grouping. NOT is a sibling of the terms, while a unary minus sits inside its term. A minus
  // after an operand is binary even when it touches the digit: "a -1" gives add_sub_op and integer
  // "1". An operator with no operand is given back, yet the space before it stays consumed: "a +
  // )" leaves "+ )", not " + )".
  const Case cases[] = {
      {Rule::expression, "a + b * c",
       "(expression (term (primary variable\"a\")) add_sub_op\"+\" (term (primary variable\"b\")) mul_div_mod_op\"*\" "
       "(term (primary variable\"c\")))"},
      {Rule::expression, "NOT x", "(expression not_op\"NOT\" (term (primary variable\"x\")))"},
      {Rule::expression, "NOT(x)", "(expression not_op\"NOT\" (term (primary (expression (term (primary variable\"x\"))))))"},
      {Rule::expression, "NOT NOT x", "(expression not_op\"NOT\" not_op\"NOT\" (term (primary variable\"x\")))"},
      {Rule::expression, "a AND NOT b",
       "(expression (term (primary variable\"a\")) and_op\"AND\" not_op\"NOT\" (term (primary variable\"b\")))"},
      {Rule::expression, "a = NOT b",
       "(expression (term (primary variable\"a\")) comparison_op\"=\" not_op\"NOT\" (term (primary variable\"b\")))"},
      {Rule::expression, "a+-b",
       "(expression (term (primary variable\"a\")) add_sub_op\"+\" (term unary_op\"-\" (primary variable\"b\")))"},
      {Rule::expression, "a -1",
       "(expression (term (primary variable\"a\")) add_sub_op\"-\" (term (primary (value integer\"1\"))))"},
      {Rule::expression, "a-1",
       "(expression (term (primary variable\"a\")) add_sub_op\"-\" (term (primary (value integer\"1\"))))"},
      {Rule::expression, "-1", "(expression (term unary_op\"-\" (primary (value integer\"1\"))))"},
      {Rule::expression, "- -x", "(expression (term unary_op\"-\" unary_op\"-\" (primary variable\"x\")))"},
      {Rule::expression, "a * -b",
       "(expression (term (primary variable\"a\")) mul_div_mod_op\"*\" (term unary_op\"-\" (primary variable\"b\")))"},
      {Rule::expression, "+1", "ERR expected expression"},
      {Rule::expression, "NOTHING", "(expression (term (primary variable\"NOTHING\")))"},
      {Rule::expression, "a ANDb", "(expression (term (primary variable\"a\"))) ~\"ANDb\""},
      {Rule::expression, "a + )", "(expression (term (primary variable\"a\"))) ~\"+ )\""},
      {Rule::expression, "x IN[1, 2]",
       "(expression (term (primary variable\"x\")) in_op\"IN\" (term (primary (value (list (value integer\"1\") "
       "(value integer\"2\"))))))"},
      {Rule::expression, "a XOR b OR c",
       "(expression (term (primary variable\"a\")) xor_op\"XOR\" (term (primary variable\"b\")) or_op\"OR\" (term "
       "(primary variable\"c\")))"},
      {Rule::expression, "2 ^ 3", "(expression (term (primary (value integer\"2\"))) pow_op\"^\" (term (primary (value integer\"3\"))))"},
  };
  check(std::begin(cases), std::end(cases));
}

// Each operator is checked twice, once for the exact source text it covers and once for its place
// between exactly two terms. The second check catches an operator that is recognised but whose
// right side is lost.
TEST(GrammarExpressions, OperatorTokens) {
  struct OpCase {
    std::string_view text;
    // The rule expected for the operator. It both selects the node to inspect and supplies the
    // middle name of the expected child list.
    Rule op;
    std::string_view op_text;
  };
  // Symbols that share a first character need the longer one matched first. If "<" won on "a<=b",
  // the remaining "=b" could not start a term and the comparison would be lost; the same holds for
  // "==" and "=~" against "=". STARTS WITH accepts a space, a newline, a comment or nothing
  // between its words, and CONTAINS, unlike AND or IN, may run straight into the next name.
  const OpCase cases[] = {
      {"a<=b", Rule::comparison_op, "<="},
      {"a <= b", Rule::comparison_op, "<="},
      {"a<b", Rule::comparison_op, "<"},
      {"a<>b", Rule::comparison_op, "<>"},
      {"a>=b", Rule::comparison_op, ">="},
      {"a>b", Rule::comparison_op, ">"},
      {"a==b", Rule::comparison_op, "=="},
      {"a=b", Rule::comparison_op, "="},
      {"a!=b", Rule::comparison_op, "!="},
      {"a =~ 'x.*'", Rule::comparison_op, "=~"},
      {"a STARTS WITH 'x'", Rule::comparison_op, "STARTS WITH"},
      {"a starts with 'x'", Rule::comparison_op, "starts with"},
      {"a ENDS WITH 'x'", Rule::comparison_op, "ENDS WITH"},
      {"a STARTSWITH 'x'", Rule::comparison_op, "STARTSWITH"},
      {"a STARTS /* c */ WITH 'x'", Rule::comparison_op, "STARTS /* c */ WITH"},
      {"a STARTS\nWITH 'x'", Rule::comparison_op, "STARTS\nWITH"},
      {"a CONTAINS 'x'", Rule::comparison_op, "CONTAINS"},
      {"a CONTAINSx", Rule::comparison_op, "CONTAINS"},
      {"a AND b", Rule::and_op, "AND"},
      {"a and b", Rule::and_op, "and"},
      {"a AND(b)", Rule::and_op, "AND"},
      {"a XOR b", Rule::xor_op, "XOR"},
      {"a or b", Rule::or_op, "or"},
      {"a Or b", Rule::or_op, "Or"},
      {"a OR b", Rule::or_op, "OR"},
      {"a IN(b)", Rule::in_op, "IN"},
      {"a * b", Rule::mul_div_mod_op, "*"},
      {"a / b", Rule::mul_div_mod_op, "/"},
      {"a % b", Rule::mul_div_mod_op, "%"},
      {"a ^ b", Rule::pow_op, "^"},
  };
  for (const OpCase& c : cases) {
    EXPECT_EQ(focus_text(Rule::expression, c.text, c.op), c.op_text) << c.text;
    // The focus has to land on the outer expression. In "a AND(b)" the parentheses hold a second
    // expression whose only child is a term, which would not match "term and_op term".
    EXPECT_EQ(focus_children(Rule::expression, c.text, Rule::expression), "term " + std::string(rule_name(c.op)) + " term")
        << c.text;
  }
  // Word operators never begin a longer word.
  for (std::string_view text : {"a ANDROID", "a XORED", "a ORDER", "a INDEX", "a IN_X", "a NOTE", "a ANDb", "a or_x"}) {
    // A lone term shows that the word after "a" was not split: "a ORDER" must not become "a OR
    // DER", which would parse without complaint and mean something else.
    EXPECT_EQ(focus_children(Rule::expression, text, Rule::expression), "term") << text;
  }
  EXPECT_EQ(parse_sexpr(Rule::comparison_op, "!"), "ERR expected comparison_op");
  // Started directly, an operator rule stops at the end of its word. A bracket or a space ends the
  // word but is not consumed, so both appear as unread text here and in the OR case below.
  EXPECT_EQ(parse_sexpr(Rule::in_op, "IN("), "in_op\"IN\" ~\"(\"");
  EXPECT_EQ(parse_sexpr(Rule::or_op, "OR "), "or_op\"OR\" ~\" \"");
  EXPECT_EQ(parse_sexpr(Rule::or_op, "ORDER"), "ERR expected or_op");
  // The two bytes are the UTF-8 form of one accented letter. They do not count as word characters,
  // so NOT ends before them and they remain unread.
  EXPECT_EQ(parse_sexpr(Rule::not_op, "NOT\xC3\xA9"), "not_op\"NOT\" ~\"\xC3\xA9\"");
}

// A term is optional unary signs, a primary, then postfix operations. Index and member operations
// can follow one another, whereas a label check or a null test ends the term.
TEST(GrammarExpressions, TermsAndPostfixOperations) {
  // "x[0].a[1]" chains three operations, but "x IS NULL[0]" leaves "[0]" and "n:Person.name"
  // leaves ".name". An unclosed "list[1" gives back the whole bracket, not just its tail. NULL in
  // the null test needs no word end, so "x IS NULLABLE" leaves "ABLE". Slices rely on "1." not
  // being a float: in "list[1..2]" the number stops at 1 and both dots remain for the slice. With
  // both bounds absent, slice_op has no children and prints its text.
  const Case cases[] = {
      {Rule::term, "n:Label", "(term (primary variable\"n\") (postfix_op (label_check label\"Label\")))"},
      {Rule::term, "x IS NULL", "(term (primary variable\"x\") postfix_op\"IS NULL\")"},
      {Rule::term, "x IS NOT NULL", "(term (primary variable\"x\") postfix_op\"IS NOT NULL\")"},
      {Rule::term, "x is null", "(term (primary variable\"x\") postfix_op\"is null\")"},
      {Rule::term, "x ISNULL", "(term (primary variable\"x\") postfix_op\"ISNULL\")"},
      {Rule::term, "x IS NOTNULL", "(term (primary variable\"x\") postfix_op\"IS NOTNULL\")"},
      {Rule::term, "x IS NULL IS NULL", "(term (primary variable\"x\") postfix_op\"IS NULL\") ~\" IS NULL\""},
      {Rule::term, "x IS NULLABLE", "(term (primary variable\"x\") postfix_op\"IS NULL\") ~\"ABLE\""},
      {Rule::term, "x IS NULL[0]", "(term (primary variable\"x\") postfix_op\"IS NULL\") ~\"[0]\""},
      {Rule::term, "n:Person.name", "(term (primary variable\"n\") (postfix_op (label_check label\"Person\"))) ~\".name\""},
      {Rule::term, "x[0].a[1]",
       "(term (primary variable\"x\") (index_op (expression (term (primary (value integer\"0\"))))) (member_op "
       "property_key\"a\") (index_op (expression (term (primary (value integer\"1\"))))))"},
      {Rule::term, "list[1..2]",
       "(term (primary variable\"list\") (index_op (slice_op (slice_start (expression (term (primary (value "
       "integer\"1\"))))) (slice_end (expression (term (primary (value integer\"2\"))))))))"},
      {Rule::term, "list[1..]",
       "(term (primary variable\"list\") (index_op (slice_op (slice_start (expression (term (primary (value "
       "integer\"1\"))))))))"},
      {Rule::term, "list[..2]",
       "(term (primary variable\"list\") (index_op (slice_op (slice_end (expression (term (primary (value "
       "integer\"2\"))))))))"},
      {Rule::term, "list[..]", "(term (primary variable\"list\") (index_op slice_op\"..\"))"},
      {Rule::term, "list[0]", "(term (primary variable\"list\") (index_op (expression (term (primary (value integer\"0\"))))))"},
      {Rule::term, "list[-1]",
       "(term (primary variable\"list\") (index_op (expression (term unary_op\"-\" (primary (value integer\"1\"))))))"},
      {Rule::term, "list[1", "(term (primary variable\"list\")) ~\"[1\""},
      {Rule::term, "f(x).name", "(term (primary (function_call function_name\"f\" (expression (term (primary "
                                "variable\"x\"))))) (member_op property_key\"name\"))"},
      {Rule::term, "$p.name", "(term (primary parameter\"$p\") (member_op property_key\"name\"))"},
      {Rule::term, "(a).b.c",
       "(term (primary (property_access variable\"a\" property_key\"b\")) (member_op property_key\"c\"))"},
      {Rule::term, "m['k'].name",
       "(term (primary variable\"m\") (index_op (expression (term (primary (value string\"'k'\"))))) (member_op "
       "property_key\"name\"))"},
  };
  check(std::begin(cases), std::end(cases));
  // Inside a full query the postfix text must stop at NULL, without the space before AS.
  EXPECT_EQ(focus_text(Rule::query, "RETURN x IS NULL AS y", Rule::postfix_op), "IS NULL");
}

// Many primaries share a beginning, so these rows fix which alternative wins and what is left when
// a longer one fails.
TEST(GrammarExpressions, Primaries) {
  // A failed longer form falls back to a shorter one: "f(a,)" becomes variable f with "(a,)"
  // unread, and "CASE x END", having no WHEN branch, becomes a variable named CASE. Lists and maps
  // made only of literals are a value; one name or operator inside, as in "[1, x]" or "{a: 1 +
  // 2}", turns the whole into list_expr or map_expr. "(a)-->(b)" is a pattern predicate, but "(a)"
  // alone is a parenthesised expression, even with a label. A dotted path with two or more keys
  // uses nested_property_access, and starting it with "(a)" limits the primary to one key.
  const Case cases[] = {
      {Rule::primary, "a.b.c", "(primary (nested_property_access variable\"a\" property_key\"b\" property_key\"c\"))"},
      {Rule::primary, "a.b.c.d",
       "(primary (nested_property_access variable\"a\" property_key\"b\" property_key\"c\" property_key\"d\"))"},
      {Rule::primary, "a.b", "(primary (property_access variable\"a\" property_key\"b\"))"},
      {Rule::primary, "(a).b", "(primary (property_access variable\"a\" property_key\"b\"))"},
      {Rule::primary, "db.labels()", "(primary (property_access variable\"db\" property_key\"labels\")) ~\"()\""},
      {Rule::primary, "f()", "(primary (function_call function_name\"f\"))"},
      {Rule::primary, "rand()", "(primary (function_call function_name\"rand\"))"},
      {Rule::primary, "f (x)", "(primary (function_call function_name\"f\" (expression (term (primary variable\"x\")))))"},
      {Rule::primary, "f(DISTINCT)", "(primary (function_call function_name\"f\" distinct\"DISTINCT\"))"},
      {Rule::primary, "f(a,)", "(primary variable\"f\") ~\"(a,)\""},
      {Rule::primary, "count(*)", "(primary count_star\"count(*)\")"},
      {Rule::primary, "COUNT( * )", "(primary count_star\"COUNT( * )\")"},
      {Rule::primary, "count ( DISTINCT * )", "(primary (count_star distinct\"DISTINCT\"))"},
      {Rule::primary, "count(DISTINCT*)", "(primary (count_star distinct\"DISTINCT\"))"},
      {Rule::primary, "count(n)", "(primary (function_call function_name\"count\" (expression (term (primary variable\"n\")))))"},
      {Rule::primary, "$name", "(primary parameter\"$name\")"},
      {Rule::primary, "$1", "(primary parameter\"$1\")"},
      {Rule::primary, "$_x", "(primary parameter\"$_x\")"},
      {Rule::primary, "$2nd", "(primary parameter\"$2nd\")"},
      {Rule::primary, "$", "ERR expected primary"},
      {Rule::primary, "$ name", "ERR expected primary"},
      {Rule::primary, "[1, 2]", "(primary (value (list (value integer\"1\") (value integer\"2\"))))"},
      {Rule::primary, "[]", "(primary (value list\"[]\"))"},
      {Rule::primary, "{a: 1}", "(primary (value (map (map_entry property_key\"a\" (value integer\"1\")))))"},
      {Rule::primary, "{}", "(primary (value map\"{}\"))"},
      {Rule::primary, "[1, x]",
       "(primary (list_expr (expression (term (primary (value integer\"1\")))) (expression (term (primary "
       "variable\"x\")))))"},
      {Rule::primary, "{a: x}", "(primary (map_expr (map_expr_entry property_key\"a\" (expression (term (primary variable\"x\"))))))"},
      {Rule::primary, "{'full name': x}",
       "(primary (map_expr (map_expr_entry string\"'full name'\" (expression (term (primary variable\"x\"))))))"},
      {Rule::primary, "{a: 1 + 2}",
       "(primary (map_expr (map_expr_entry property_key\"a\" (expression (term (primary (value integer\"1\"))) "
       "add_sub_op\"+\" (term (primary (value integer\"2\")))))))"},
      {Rule::primary, "(a)-->(b)", "(primary (pattern_predicate (node variable\"a\") edge_pattern\"-->\" (node variable\"b\")))"},
      {Rule::primary, "(a) - -(b)",
       "(primary (pattern_predicate (node variable\"a\") edge_pattern\"- -\" (node variable\"b\")))"},
      {Rule::primary, "(a)-[:R]->(b)",
       "(primary (pattern_predicate (node variable\"a\") (edge_pattern (edge_detail (edge_types edge_type\"R\"))) "
       "(node variable\"b\")))"},
      {Rule::primary, "(a)", "(primary (expression (term (primary variable\"a\"))))"},
      {Rule::primary, "(a:Person)",
       "(primary (expression (term (primary variable\"a\") (postfix_op (label_check label\"Person\")))))"},
      {Rule::primary, "(a + 1)",
       "(primary (expression (term (primary variable\"a\")) add_sub_op\"+\" (term (primary (value integer\"1\")))))"},
      {Rule::primary, "caseId", "(primary variable\"caseId\")"},
      {Rule::primary, "existsFlag", "(primary variable\"existsFlag\")"},
      {Rule::primary, "CASE x END", "(primary variable\"CASE\") ~\" x END\""},
      {Rule::primary, "EXISTS { (n)-->(m) }", "(primary variable\"EXISTS\") ~\" { (n)-->(m) }\""},
      {Rule::primary, "exists(n.prop)",
       "(primary (function_call function_name\"exists\" (expression (term (primary (property_access variable\"n\" "
       "property_key\"prop\"))))))"},
      // Names that begin with a literal keyword stay names.
      {Rule::primary, "nullable", "(primary variable\"nullable\")"},
      {Rule::primary, "trueCount", "(primary variable\"trueCount\")"},
      {Rule::primary, "FALSEhood", "(primary variable\"FALSEhood\")"},
      {Rule::primary, "nullable.x", "(primary (property_access variable\"nullable\" property_key\"x\"))"},
      {Rule::primary, "null", "(primary (value null\"null\"))"},
      {Rule::primary, "true", "(primary (value boolean\"true\"))"},
  };
  check(std::begin(cases), std::end(cases));
  // The counterpart of the "(a) - -(b)" row: two dashes form an edge between nodes, while a single
  // dash between parentheses has to remain a subtraction.
  EXPECT_EQ(focus_sexpr(Rule::expression, "(a) - (b)", Rule::expression),
            "(expression (term (primary (expression (term (primary variable\"a\"))))) add_sub_op\"-\" (term (primary "
            "(expression (term (primary variable\"b\"))))))");
}

// DISTINCT, NULL, TRUE and FALSE must end as words: names that begin with
// them keep their meaning.
TEST(GrammarExpressions, LiteralKeywordsEndAsWords) {
  // A prefix match on DISTINCT would be silent: "count(distinctValue)" would still parse, as a
  // distinct count over a variable named Value. The value rows show the other side, where a comma,
  // a closing bracket or a non-ASCII byte ends the keyword and stays unread.
  const Case cases[] = {
      {Rule::primary, "count(distinctValue)",
       "(primary (function_call function_name\"count\" (expression (term (primary variable\"distinctValue\")))))"},
      {Rule::primary, "collect(distinctNames)",
       "(primary (function_call function_name\"collect\" (expression (term (primary variable\"distinctNames\")))))"},
      {Rule::primary, "count(DISTINCT x)",
       "(primary (function_call function_name\"count\" distinct\"DISTINCT\" (expression (term (primary variable\"x\")))))"},
      {Rule::primary, "count(DISTINCT(x))",
       "(primary (function_call function_name\"count\" distinct\"DISTINCT\" (expression (term (primary (expression (term "
       "(primary variable\"x\"))))))))"},
      {Rule::value, "nullable", "ERR expected value"},
      {Rule::value, "trueValue", "ERR expected value"},
      {Rule::value, "NULL", "(value null\"NULL\")"},
      {Rule::value, "Null", "(value null\"Null\")"},
      {Rule::value, "null,", "(value null\"null\") ~\",\""},
      {Rule::value, "FALSE)", "(value boolean\"FALSE\") ~\")\""},
      {Rule::value, "null\xC3\xA9", "(value null\"null\") ~\"\xC3\xA9\""},
  };
  check(std::begin(cases), std::end(cases));
  // Covers the same names in whole queries: a property key, an operand of a comparison and a
  // returned item. Only success is checked here, not the shape of the tree.
  EXPECT_TRUE(CypherParser::parse(Rule::query, "MATCH (n) WHERE n.nullable = trueCount RETURN falseAlarm"));
  EXPECT_TRUE(CypherParser::parse(Rule::query, "RETURN [nullable, trueX]"));
}

// These rows compare the child rule names of one chosen node, which is how code reading the tree
// tells apart forms whose optional parts differ.
TEST(GrammarExpressions, FunctionsAndAggregates) {
  // List comprehensions keep where_kw and pipe_op as children because both optional parts are
  // plain expressions: without the markers, "[x IN list WHERE x > 1]" and "[x IN list | x * 2]"
  // would have the same children. Reduce and the predicate functions have fixed parts and need no
  // marker. Without WHERE, "any(x IN list)" is an ordinary call whose single argument is the IN
  // expression, and a comma after "x IN list" makes a list_expr.
  const ChildCase cases[] = {
      {"f(DISTINCT x, y)", Rule::function_call, "function_name distinct expression expression"},
      {"reduce(acc = 0, x IN list | acc + x)", Rule::reduce_expression,
       "variable expression variable in_op expression expression"},
      {"REDUCE(acc = 0, x IN list | acc + x)", Rule::primary, "reduce_expression"},
      {"[p = (a)-->(b) WHERE b.x > 1 | b.name]", Rule::pattern_comprehension, "variable path where_clause expression"},
      {"[(a)-->(b) | b]", Rule::pattern_comprehension, "path expression"},
      {"[x IN list | x]", Rule::primary, "list_comprehension"},
      {"[x IN list]", Rule::list_comprehension, "variable in_op expression"},
      {"[x IN list WHERE x > 1]", Rule::list_comprehension, "variable in_op expression where_kw expression"},
      {"[x IN list | x * 2]", Rule::list_comprehension, "variable in_op expression pipe_op expression"},
      {"[x IN list WHERE x > 1 | x * 2]", Rule::list_comprehension,
       "variable in_op expression where_kw expression pipe_op expression"},
      {"[x IN list, y]", Rule::primary, "list_expr"},
      {"all(x IN list WHERE x > 0)", Rule::predicate_function,
       "predicate_function_name variable in_op expression expression"},
      {"SINGLE(x IN list WHERE x = 1)", Rule::primary, "predicate_function"},
      {"none(x IN list WHEREx = 1)", Rule::primary, "predicate_function"},
      {"any(x IN list)", Rule::primary, "function_call"},
      {"any(x IN list)", Rule::function_call, "function_name expression"},
      {"allNodes(x)", Rule::primary, "function_call"},
      {"EXISTS { MATCH (n)-->(m) WHERE m.age > 30 }", Rule::exists_subquery, "pattern where_clause"},
      {"exists{match (n)}", Rule::exists_subquery, "pattern"},
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", Rule::case_expression,
       "expression case_when case_when case_else"},
      {"CASE WHEN x > 1 THEN 'a' END", Rule::case_expression, "case_when"},
      {"CASE WHEN x > 1 THEN 'a' END", Rule::case_when, "expression expression"},
      {"CASE whenX THEN 1 END", Rule::case_expression, "case_when"},
      {"CASE x WHEN 1 THEN 2 ELSE 3 END", Rule::case_else, "expression"},
  };
  check_children(std::begin(cases), std::end(cases), Rule::primary);
  EXPECT_EQ(focus_text(Rule::primary, "SINGLE(x IN list WHERE x = 1)", Rule::predicate_function_name), "SINGLE");
  // WHEN may run into its condition, so "whenX" is the keyword followed by X. The trailing space
  // belongs to the node because an expression consumes the layout after it.
  EXPECT_EQ(focus_text(Rule::primary, "CASE whenX THEN 1 END", Rule::case_when), "whenX THEN 1 ");
  // A bracketed text has no shorter reading to fall back on, so a WHERE placed after the
  // projection is an error, not a partial parse.
  EXPECT_FALSE(CypherParser::parse(Rule::primary, "[x IN list | x WHERE x > 1]"));
  EXPECT_FALSE(CypherParser::parse(Rule::primary, "[x IN list WHEREx > 1]"));  // where_kw must end as a word
  // Each of these falls back to reading its first word as a variable, so the parse succeeds but
  // stops early. In the last one the missing bar rules out reduce, and "x IN list acc + x" is no
  // valid call argument either.
  for (std::string_view text : {"CASE whenCreated WHEN 1 THEN 2 END", "CASE END",
                                "CASE x WHEN 1 THEN 2 ELSE 3 ELSE 4 END", "reduce(acc = 0, x IN list acc + x)"}) {
    auto r = CypherParser::parse(Rule::primary, text);
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(r.has_value()) << text;
    // The end offset equals the text size when the whole input is read, so a smaller value is the
    // only sign of a partial parse. Callers starting at primary have to compare it themselves.
    EXPECT_LT(r->front().end, text.size()) << text;  // not read whole
  }
}

TEST(GrammarLiterals, Numbers) {
  // Each text must be consumed whole by both the float rule and the value rule. For value this
  // means a float is preferred to an integer; otherwise "1.5" would give integer 1 and leave ".5".
  // The minus sign is part of the literal here, whereas the expression rule reads "-1" as a unary
  // operator and integer 1.
  for (std::string_view text : {"1.5", ".5", "1e10", "1E-3", "2.5e+3", "-0.5", "1e5", "1E+5", "-.5", "-2.0e-3"}) {
    EXPECT_EQ(parse_sexpr(Rule::float_, text), "float\"" + std::string(text) + "\"") << text;
    EXPECT_EQ(parse_sexpr(Rule::value, text), "(value float\"" + std::string(text) + "\")") << text;
  }
  // Leading zeros are accepted, and the hexadecimal and octal prefixes work in either case. They
  // have to win over the plain decimal form, which would stop after the 0.
  for (std::string_view text : {"10", "-7", "007", "0x1F", "0X1f", "0o17", "0O17"}) {
    EXPECT_EQ(parse_sexpr(Rule::value, text), "(value integer\"" + std::string(text) + "\")") << text;
  }
  // A float needs digits after its point and after its exponent mark. When a longer number fails,
  // value keeps the integer that did match: "0o8" gives 0 and leaves "o8", because 8 is no octal
  // digit. A sign must touch its digits, so "- 5" is not a literal.
  const Case cases[] = {
      {Rule::float_, "1.", "ERR expected float"},
      {Rule::float_, "1", "ERR expected float"},
      {Rule::float_, "e5", "ERR expected float"},
      {Rule::float_, "1.e5", "ERR expected float"},
      {Rule::float_, "+1.5", "ERR expected float"},
      {Rule::float_, "1e", "ERR expected float"},
      {Rule::value, "1.", "(value integer\"1\") ~\".\""},
      {Rule::value, "0o8", "(value integer\"0\") ~\"o8\""},
      {Rule::value, "0x", "(value integer\"0\") ~\"x\""},
      {Rule::value, "- 5", "ERR expected value"},
      {Rule::value, "-x", "ERR expected value"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(GrammarLiterals, StringsListsAndMaps) {
  // Expected strings carry an extra layer of escaping, because the printer escapes backslashes and
  // double quotes in node text but leaves a newline as it is. An escaped quote does not close a
  // string, so "'abc\'" is unterminated, and "//" inside quotes starts no comment. After a comma
  // another element is required; the error names value for list and expression for list_expr.
  const Case cases[] = {
      {Rule::string, "'it\\'s'", "string\"'it\\\\'s'\""},
      {Rule::string, "\"a\\\"b\"", "string\"\\\"a\\\\\\\"b\\\"\""},
      {Rule::string, "'a//b'", "string\"'a//b'\""},
      {Rule::string, "'say \"hi\"'", "string\"'say \\\"hi\\\"'\""},
      {Rule::string, "'line\nbreak'", "string\"'line\nbreak'\""},
      {Rule::string, "''", "string\"''\""},
      {Rule::string, "\"abc", "ERR expected string"},
      {Rule::string, "'abc\\'", "ERR expected string"},
      {Rule::string, "'a' 'b'", "string\"'a'\" ~\" 'b'\""},
      {Rule::value, "[]", "(value list\"[]\")"},
      {Rule::value, "[ ]", "(value list\"[ ]\")"},
      {Rule::value, "[1, 'a', [true], {k: null}]",
       "(value (list (value integer\"1\") (value string\"'a'\") (value (list (value boolean\"true\"))) (value (map "
       "(map_entry property_key\"k\" (value null\"null\"))))))"},
      {Rule::value, "{}", "(value map\"{}\")"},
      {Rule::value, "{ }", "(value map\"{ }\")"},
      {Rule::value, "{'my key': 1, k2: 2}",
       "(value (map (map_entry string\"'my key'\" (value integer\"1\")) (map_entry property_key\"k2\" (value "
       "integer\"2\"))))"},
      {Rule::value, "[-1, 2]", "(value (list (value integer\"-1\") (value integer\"2\")))"},
      {Rule::list, "[1, 2,]", "ERR expected value"},
      {Rule::list, "[1, x]", "ERR expected value"},
      {Rule::list, "[nullable]", "ERR expected value"},
      {Rule::list_expr, "[1, 2,]", "ERR expected expression"},
      {Rule::list_expr, "[]", "list_expr\"[]\""},
      {Rule::map_expr, "{}", "map_expr\"{}\""},
  };
  check(std::begin(cases), std::end(cases));
  // The list rule refused this text above because nullable is a name. From primary the same text
  // succeeds through list_expr.
  EXPECT_EQ(focus_children(Rule::primary, "[nullable]", Rule::primary), "list_expr");
}

}  // namespace
}  // namespace tavrisk::query::parser
