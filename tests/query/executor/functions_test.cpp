// The function library: dispatch (case-insensitive names, the null rule,
// argument order, too few arguments) and every family, as tables of calls
// with their result's debug text or the error's display text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "query/executor/eval/function_library.h"
#include "query/executor/eval/functions.h"
#include "random/chacha.h"

namespace tavrisk::executor {
namespace {

using graph::PropertyValue;

// Short builders for the value kinds the tables use. Functions choose by kind, so I(1) and F(1)
// are different cases: valueType gives INTEGER for one and FLOAT for the other.
Value I(std::int64_t v) { return Value(PropertyValue::integer(v)); }
Value F(double v) { return Value(PropertyValue::floating(v)); }
Value S(std::string_view v) { return Value(PropertyValue::string(v)); }
Value B(bool v) { return Value(PropertyValue::boolean(v)); }
// A bare null, printed as Null. PN below is a property that holds null, printed as Property(Null).
// The null rule treats both alike, but results differ: toInteger of bad text gives the second,
// toIntegerOrNull the first.
Value N() { return Value::null(); }
Value PN() { return Value(PropertyValue::null()); }
Value DT(std::int64_t millis) { return Value(PropertyValue::datetime(millis)); }
// An array stored as one property value, as opposed to lst, a runtime list of whole values that
// can also hold bare nulls. Functions keep the difference: tail of ints gives an Array, tail of
// lst gives a List.
Value ints(std::vector<std::int64_t> items) {
  PropertyValue::Array a;
  for (auto i : items) a.push_back(PropertyValue::integer(i));
  return Value(PropertyValue::array(std::move(a)));
}
Value vec(std::vector<float> items) { return Value(PropertyValue::vector(std::move(items))); }
Value lst(std::vector<Value> items) { return Value(Value::List(std::move(items))); }
Value pmap(std::vector<std::pair<std::string, std::int64_t>> entries) {
  PropertyValue::Map m;
  for (auto& [k, v] : entries) m.emplace(k, PropertyValue::integer(v));
  return Value(PropertyValue::map(std::move(m)));
}
Value rmap() { return Value(ValueMap{}); }

std::string show(const ExecResult<Value>& r) { return r ? r->debug() : r.error().to_string(); }

struct Case {
  std::string name;
  std::vector<Value> args;
  std::string expected;
};

// Calls functions by name with arguments already evaluated. The last argument is null for all of
// them, so a table can only hold functions that do not need what it would point to. EXPECT, unlike
// ASSERT, lets the remaining rows run after a mismatch.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(show(eval_function(c.name, c.args, nullptr)), c.expected) << c.name << " with " << c.args.size()
                                                                         << " argument(s)";
  }
}

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(FunctionDispatchTest, NamesNullRuleAndArgumentCounts) {
  // Shows the order of checks in a call. A null, even in a position the function does not use,
  // gives Null before an unknown name, a wrong kind or a missing argument is reported: foo(1,
  // null), abs("x", null) and range(null) all give Null. coalesce and exists see nulls themselves.
  // The count check is a minimum, so abs(-1, "ignored") is 1.
  run_cases({
      // One function whatever the letter case, Unicode letters included.
      {"toUpper", {S("a")}, "Property(String(\"A\"))"},
      {"TOUPPER", {S("a")}, "Property(String(\"A\"))"},
      {"toupper", {S("a")}, "Property(String(\"A\"))"},
      {"ToUpperCase", {S("a")}, "Property(String(\"A\"))"},
      // Unknown names: the name as written, unless an argument is null.
      {"foo", {I(1)}, "Runtime error: Unknown function: foo"},
      {"FooBar", {}, "Runtime error: Unknown function: FooBar"},
      {"foo", {N()}, "Null"},
      {"foo", {I(1), PN()}, "Null"},
      // The null rule comes before everything a function checks.
      {"size", {N()}, "Null"},
      {"valueType", {PN()}, "Null"},
      {"toStringOrNull", {N()}, "Null"},
      {"range", {N()}, "Null"},
      {"abs", {S("x"), N()}, "Null"},
      // coalesce and exists are exempt.
      {"coalesce", {N(), I(1), I(2)}, "Property(Integer(1))"},
      {"coalesce", {PN(), S("a")}, "Property(String(\"a\"))"},
      {"coalesce", {}, "Null"},
      {"coalesce", {N(), PN()}, "Null"},
      {"exists", {N()}, "Property(Boolean(false))"},
      {"exists", {PN()}, "Property(Boolean(false))"},
      {"exists", {I(0)}, "Property(Boolean(true))"},
      // Too few arguments: fixed texts where there are any, else ours.
      {"abs", {}, "Runtime error: abs() requires 1 argument"},
      {"atan2", {F(1)}, "Runtime error: atan2() requires 2 arguments"},
      {"exists", {}, "Runtime error: exists() requires 1 argument"},
      {"toUpper", {}, "Runtime error: toUpper() requires 1 argument"},
      {"left", {S("abc")}, "Runtime error: left() requires 2 arguments"},
      {"percentileCont", {I(5)}, "Runtime error: percentileCont requires 2 arguments"},
      {"percentileDisc", {I(5)}, "Runtime error: percentileDisc requires 2 arguments"},
      {"substring", {S("abc")}, "Runtime error: substring() requires at least 2 arguments"},
      {"replace", {S("a"), S("b")}, "Runtime error: replace() requires 3 arguments"},
      {"split", {S("a")}, "Runtime error: split() requires 2 arguments: split(string, delimiter)"},
      {"range", {I(1)}, "Runtime error: range() requires at least 2 arguments"},
      {"head", {}, "Runtime error: head() requires 1 argument"},
      // Arguments beyond those a function reads are ignored.
      {"abs", {I(-1), S("ignored")}, "Property(Integer(1))"},
      {"pi", {S("ignored")}, "Property(Float(3.141592653589793))"},
  });
}

// Arguments are evaluated in position order, each once, and only when needed:
// the first error ends the call; coalesce stops at its first non-null.
TEST(FunctionDispatchTest, EvaluatesArgumentsInOrderWhenNeeded) {
  // Stands in for the argument evaluator: returns the prepared result for a position and records
  // the position, so the test sees which arguments were evaluated, in what order and how often.
  struct Scripted {
    std::vector<ExecResult<Value>> results;
    std::vector<std::size_t> asked;
    ExecResult<Value> operator()(std::size_t i) {
      asked.push_back(i);
      return results[i];
    }
  };
  const auto fail = [](std::string m) -> ExecResult<Value> { return std::unexpected(ExecutionError::runtime(m)); };
  struct OrderCase {
    std::string name;
    std::vector<ExecResult<Value>> args;
    std::string expected;
    std::vector<std::size_t> asked;
  };
  // abs uses only its first argument, yet the second is evaluated too, because an error or a null
  // in it counts. coalesce(null, 7, fail) asks positions 0 and 1 and never reaches the failure;
  // put the failure second and it ends the call before the 1 is seen. exists asks position 0
  // alone.
  const std::vector<OrderCase> cases = {
      {"abs", {I(-2), fail("second")}, "Runtime error: second", {0, 1}},
      {"abs", {fail("first"), fail("second")}, "Runtime error: first", {0}},
      // A null before a failing argument does not hide the failure.
      {"abs", {N(), fail("second")}, "Runtime error: second", {0, 1}},
      {"unknownFn", {I(1), fail("second")}, "Runtime error: second", {0, 1}},
      {"coalesce", {N(), I(7), fail("third")}, "Property(Integer(7))", {0, 1}},
      {"coalesce", {N(), fail("second"), I(1)}, "Runtime error: second", {0, 1}},
      {"exists", {I(1), fail("second")}, "Property(Boolean(true))", {0}},
  };
  for (const OrderCase& c : cases) {
    Scripted script{c.args, {}};
    // args calls this script and not a copy of it, or asked would stay empty below; the script
    // must therefore outlive args.
    LazyArguments<Scripted> args(c.args.size(), script);
    // For unknownFn resolve_function gives null. call_function accepts that, still evaluates the
    // arguments, and takes the name separately so it can quote it as written.
    EXPECT_EQ(show(call_function(resolve_function(c.name), c.name, args, nullptr)), c.expected) << c.name;
    EXPECT_EQ(script.asked, c.asked) << c.name;
  }
}

TEST(FunctionDispatchTest, CatalogueResolvesEveryNameToOneEntry) {
  std::set<std::string_view> names;
  for (const FunctionDef* def : all_functions()) {
    EXPECT_TRUE(names.insert(def->name).second) << def->name;
    // Compares addresses: lookup must lead to the catalogue's own entry, not to an equal one.
    EXPECT_EQ(resolve_function(def->name), def) << def->name;
    // Names are matched in lower case; the display name differs only in case.
    std::string upper(def->display);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(resolve_function(upper), def) << upper;
  }
  EXPECT_EQ(resolve_function("nosuchfunction"), nullptr);
  EXPECT_EQ(resolve_function(""), nullptr);
}

// Covers the edges of numeric functions. Conversion to integer clamps and maps NaN to 0:
// floor(1e300) is kMax and floor(NaN) is 0. Rounding sends halves away from zero, so 2.5 gives 3
// and -2.5 gives -3. 0.49999999999999994 must give 0: adding 0.5 and taking the floor would give
// 1, because the sum rounds up to 1.0. cot(0) is infinity and not an error.
TEST(MathFunctionsTest, Table) {
  // round with a precision p scales by 10^p, rounds and scales back, giving a float: 2.567 becomes
  // 256.7, 257, 2.57, and 1234 with -2 becomes 12.34, 12, 1200. A float precision is cut to an
  // integer, so 0.9 and NaN both act as 0. A huge p makes the factor infinite, and infinity over
  // infinity is NaN; a very negative p makes it 0, and 0 over 0 is NaN too. stdev and the
  // percentiles see one value here: the deviation is 0 and the percentile is the value itself.
  run_cases({
      {"abs", {I(-5)}, "Property(Integer(5))"},
      {"abs", {F(-2.5)}, "Property(Float(2.5))"},
      {"abs", {F(-0.0)}, "Property(Float(0.0))"},
      {"abs", {I(kMax)}, "Property(Integer(9223372036854775807))"},
      {"abs", {I(kMin)}, "Runtime error: integer overflow"},
      {"abs", {S("1")}, "Type error: abs() requires numeric"},
      {"ceil", {F(1.2)}, "Property(Integer(2))"},
      {"ceil", {F(-1.2)}, "Property(Integer(-1))"},
      {"ceil", {I(7)}, "Property(Integer(7))"},
      {"ceil", {B(true)}, "Type error: ceil() requires numeric"},
      {"floor", {F(1e300)}, "Property(Integer(9223372036854775807))"},
      {"floor", {F(-1e300)}, "Property(Integer(-9223372036854775808))"},
      {"floor", {F(kNaN)}, "Property(Integer(0))"},
      {"floor", {F(-1.5)}, "Property(Integer(-2))"},
      {"floor", {S("x")}, "Type error: floor() requires numeric"},
      {"round", {F(2.5)}, "Property(Integer(3))"},
      {"round", {F(-2.5)}, "Property(Integer(-3))"},
      {"round", {F(0.49999999999999994)}, "Property(Integer(0))"},
      {"round", {I(4)}, "Property(Integer(4))"},
      {"round", {S("x")}, "Type error: round() requires numeric"},
      {"round", {F(2.567), I(2)}, "Property(Float(2.57))"},
      {"round", {I(1234), I(-2)}, "Property(Float(1200.0))"},
      {"round", {F(2.5), F(0.9)}, "Property(Float(3.0))"},
      {"round", {F(2.5), F(kNaN)}, "Property(Float(3.0))"},
      // Precision far beyond a double: the factor stops at infinity or zero.
      {"round", {F(1.5), I(2147483647)}, "Property(Float(NaN))"},
      {"round", {F(1.5), F(1e18)}, "Property(Float(NaN))"},
      {"round", {F(1.5), I(-2147483648LL)}, "Property(Float(NaN))"},
      {"round", {S("x"), I(1)}, "Type error: Expected numeric argument"},
      {"round", {F(1), S("x")}, "Type error: Expected numeric argument"},
      {"sign", {F(-0.0)}, "Property(Integer(0))"},
      {"sign", {F(kNaN)}, "Property(Integer(0))"},
      {"sign", {F(-3.5)}, "Property(Integer(-1))"},
      {"sign", {I(kMin)}, "Property(Integer(-1))"},
      {"sign", {I(9)}, "Property(Integer(1))"},
      {"sign", {S("x")}, "Type error: sign() requires numeric"},
      {"sqrt", {I(16)}, "Property(Float(4.0))"},
      {"sqrt", {S("x")}, "Type error: sqrt() requires numeric"},
      {"exp", {I(0)}, "Property(Float(1.0))"},
      {"exp", {S("x")}, "Type error: exp() requires numeric"},
      {"log", {F(1)}, "Property(Float(0.0))"},
      {"log", {B(false)}, "Type error: log() requires numeric"},
      {"log10", {I(1000)}, "Property(Float(3.0))"},
      {"log10", {S("x")}, "Type error: Expected numeric argument"},
      {"sin", {I(0)}, "Property(Float(0.0))"},
      {"cos", {I(0)}, "Property(Float(1.0))"},
      {"tan", {I(0)}, "Property(Float(0.0))"},
      {"cot", {I(0)}, "Property(Float(inf))"},
      {"asin", {I(1)}, "Property(Float(1.5707963267948966))"},
      {"acos", {I(1)}, "Property(Float(0.0))"},
      {"atan", {I(1)}, "Property(Float(0.7853981633974483))"},
      {"atan2", {I(1), I(1)}, "Property(Float(0.7853981633974483))"},
      {"atan2", {I(1), S("x")}, "Type error: Expected numeric argument"},
      {"sinh", {I(0)}, "Property(Float(0.0))"},
      {"cosh", {I(0)}, "Property(Float(1.0))"},
      {"tanh", {I(0)}, "Property(Float(0.0))"},
      {"haversin", {F(M_PI)}, "Property(Float(1.0))"},
      {"degrees", {I(1)}, "Property(Float(57.29577951308232))"},
      {"radians", {I(1)}, "Property(Float(0.017453292519943295))"},
      {"isNaN", {F(kNaN)}, "Property(Boolean(true))"},
      {"isnan", {I(1)}, "Property(Boolean(false))"},
      {"isnan", {S("x")}, "Type error: Expected numeric argument"},
      {"e", {}, "Property(Float(2.718281828459045))"},
      {"pi", {}, "Property(Float(3.141592653589793))"},
      {"stdev", {I(1)}, "Property(Float(0.0))"},
      {"stdevp", {}, "Property(Float(0.0))"},
      {"percentileCont", {I(5), F(0.5)}, "Property(Integer(5))"},
      {"percentileDisc", {S("a"), F(0.5)}, "Property(String(\"a\"))"},
  });
}

TEST(MathFunctionsTest, RandIsUniformOnTheUnitInterval) {
  double sum = 0;
  std::set<double> seen;
  for (int i = 0; i < 2000; ++i) {
    auto r = eval_function("rand", {}, nullptr);
    ASSERT_TRUE(r && r->as_property() && r->as_property()->is(graph::PropertyKind::Float)) << show(r);
    const double v = r->as_property()->as_float();
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
    sum += v;
    seen.insert(v);
  }
  // The mean of 2000 uniform draws has a standard deviation of about 0.0065 (0.289 / sqrt(2000)),
  // so 0.05 is more than seven deviations wide and a chance failure is practically ruled out.
  EXPECT_NEAR(sum / 2000, 0.5, 0.05);
  EXPECT_GT(seen.size(), 1990u);
}

TEST(GeneralFunctionsTest, RandomUuidsAreVersionFourAndDistinct) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, whose top
  // two bits are the fixed variant 10. The other digits are free.
  const std::regex layout("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  std::set<char> variants;
  // Calls in quick succession (many within one clock tick) still differ.
  for (int i = 0; i < 1000; ++i) {
    auto r = eval_function("randomUUID", {}, nullptr);
    ASSERT_TRUE(r && r->as_property() && r->as_property()->is(graph::PropertyKind::String)) << show(r);
    const std::string text(r->as_property()->as_string());
    ASSERT_TRUE(std::regex_match(text, layout)) << text;
    seen.insert(text);
    // Index 19 is the first digit of the fourth group: 8 + 1 + 4 + 1 + 4 + 1 characters come
    // before it.
    variants.insert(text[19]);
  }
  EXPECT_EQ(seen.size(), 1000u);
  // Two bits of that digit are random, so 1000 draws show all four values except with a chance of
  // about 4 * 0.75^1000. A missing one means those bits are not random.
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

// Entropy source that fails without writing to the buffer. Its text must come back inside the
// error of the calls made while it is installed.
std::expected<void, random::RandomError> no_entropy(std::span<std::uint8_t>) {
  return std::unexpected(random::RandomError::entropy_unavailable("Function not implemented"));
}

// A thread whose generator cannot be keyed gets an error value from rand and
// randomUUID, and a later call keys it once entropy is back.
TEST(MathFunctionsTest, RandWithoutEntropyFailsAsAValue) {
  std::vector<std::string> results;
  // A new thread is needed because the generator is kept per thread: the test's own thread may
  // have been keyed by earlier tests and would not ask for entropy again.
  std::thread worker([&] {
    // Installs the failing source and keeps the one it replaces, which has to be put back before
    // the last call, or that call would fail as well.
    const random::EntropySource previous = random::exchange_entropy_source(&no_entropy);
    results.push_back(show(eval_function("rand", {}, nullptr)));
    results.push_back(show(eval_function("randomUUID", {}, nullptr)));
    random::exchange_entropy_source(previous);
    auto r = eval_function("rand", {}, nullptr);
    results.push_back(r ? "keyed" : show(r));
  });
  // The worker writes results without a lock; joining first makes those writes visible here and
  // ends the thread before results goes away.
  worker.join();
  EXPECT_EQ(results, (std::vector<std::string>{
                         "Runtime error: Cannot obtain operating-system entropy: Function not implemented",
                         "Runtime error: Cannot obtain operating-system entropy: Function not implemented",
                         "keyed",
                     }));
}

// Lengths and positions count characters, not bytes: héllo takes 6 bytes in UTF-8, yet its size is
// 5 and its left 2 are hé. Case mapping may change the length or depend on position: ß becomes SS,
// and a Σ at the end of a word becomes ς. The size of a path is its number of edges, so two nodes
// and one edge give 1. Numbers turn into text without an exponent, and 1.0 loses its fraction and
// becomes 1.
TEST(StringFunctionsTest, Table) {
  // A negative count for left and right gives the whole text, while a negative start or length for
  // substring gives an empty one. replace with an empty search text inserts at each boundary, so
  // three characters take four insertions: -a-b-c-. Otherwise matches are taken from the left
  // without overlap: aaa with aa removed leaves a. split keeps empty pieces, so a,,b, has four,
  // and an empty text has one; with an empty delimiter it yields the single characters, and none
  // for an empty text.
  run_cases({
      {"toString", {S("héllo")}, "Property(String(\"héllo\"))"},
      {"toString", {I(-42)}, "Property(String(\"-42\"))"},
      {"toString", {I(kMin)}, "Property(String(\"-9223372036854775808\"))"},
      {"toString", {F(1.0)}, "Property(String(\"1\"))"},
      {"toString", {F(0.1)}, "Property(String(\"0.1\"))"},
      {"toString", {F(-0.0)}, "Property(String(\"-0\"))"},
      {"toString", {F(1e21)}, "Property(String(\"1000000000000000000000\"))"},
      {"toString", {F(1.5e-7)}, "Property(String(\"0.00000015\"))"},
      {"toString", {F(kNaN)}, "Property(String(\"NaN\"))"},
      {"toString", {F(kInf)}, "Property(String(\"inf\"))"},
      {"toString", {F(-kInf)}, "Property(String(\"-inf\"))"},
      {"toString", {B(true)}, "Property(String(\"true\"))"},
      {"toString", {DT(1500)}, "Property(String(\"1970-01-01T00:00:01.500+00:00\"))"},
      {"toString", {Value(PropertyValue::duration({14, 25, 18367, 0}))}, "Property(String(\"P14M25DT18367S\"))"},
      {"toString", {ints({1})}, "Type error: Cannot convert to string"},
      {"toString", {lst({I(1)})}, "Type error: Cannot convert to string"},
      {"toString", {pmap({})}, "Type error: Cannot convert to string"},
      {"toString", {vec({1})}, "Type error: Cannot convert to string"},
      {"toString", {Value::node_ref(graph::NodeId{1})}, "Type error: Cannot convert to string"},
      {"toUpper", {S("ß")}, "Property(String(\"SS\"))"},
      {"toUpper", {S("straße ǆ")}, "Property(String(\"STRASSE Ǆ\"))"},
      {"toLower", {S("ÀB")}, "Property(String(\"àb\"))"},
      {"toLowerCase", {S("ΑΣ")}, "Property(String(\"ας\"))"},
      {"toUpper", {I(1)}, "Type error: Expected string argument"},
      {"toLower", {lst({})}, "Type error: Expected string argument"},
      {"trim", {S("\u00a0\u3000 a b\t\n\u2029")}, "Property(String(\"a b\"))"},
      {"ltrim", {S("  a  ")}, "Property(String(\"a  \"))"},
      {"rtrim", {S("  a  ")}, "Property(String(\"  a\"))"},
      {"trim", {S(" \t ")}, "Property(String(\"\"))"},
      {"trim", {I(1)}, "Type error: Expected string argument"},
      {"size", {S("héllo")}, "Property(Integer(5))"},
      {"length", {S("")}, "Property(Integer(0))"},
      {"size", {ints({1, 2, 3})}, "Property(Integer(3))"},
      {"size", {vec({1, 2})}, "Property(Integer(2))"},
      {"size", {lst({I(1), N()})}, "Property(Integer(2))"},
      {"size", {Value::path({graph::NodeId{1}, graph::NodeId{2}}, {graph::EdgeId{1}})}, "Property(Integer(1))"},
      {"size", {I(1)}, "Type error: size() requires string, list, or path"},
      {"size", {pmap({{"a", 1}})}, "Type error: size() requires string, list, or path"},
      {"left", {S("héllo"), I(2)}, "Property(String(\"hé\"))"},
      {"left", {S("abc"), I(-1)}, "Property(String(\"abc\"))"},
      {"left", {S("abc"), I(10)}, "Property(String(\"abc\"))"},
      {"left", {I(1), I(1)}, "Type error: Expected string argument"},
      {"left", {S("abc"), F(1)}, "Type error: Expected integer argument"},
      {"right", {S("abc"), I(2)}, "Property(String(\"bc\"))"},
      {"right", {S("héllo"), I(4)}, "Property(String(\"éllo\"))"},
      {"right", {S("abc"), I(-1)}, "Property(String(\"abc\"))"},
      {"right", {S("abc"), I(0)}, "Property(String(\"\"))"},
      {"substring", {S("héllo"), I(1), I(2)}, "Property(String(\"él\"))"},
      {"substring", {S("abc"), I(-1)}, "Property(String(\"\"))"},
      {"substring", {S("abc"), I(3)}, "Property(String(\"\"))"},
      // A start beyond the text: the length is not read.
      {"substring", {S("abc"), I(3), S("x")}, "Property(String(\"\"))"},
      {"substring", {S("abc"), I(1), I(100)}, "Property(String(\"bc\"))"},
      {"substring", {S("abc"), I(1)}, "Property(String(\"bc\"))"},
      {"substring", {S("abc"), I(1), I(-5)}, "Property(String(\"\"))"},
      {"substring", {S("abc"), I(0), S("x")}, "Type error: Expected integer argument"},
      {"replace", {S("abc"), S(""), S("-")}, "Property(String(\"-a-b-c-\"))"},
      {"replace", {S("héé"), S(""), S(".")}, "Property(String(\".h.é.é.\"))"},
      {"replace", {S("aaaa"), S("aa"), S("b")}, "Property(String(\"bb\"))"},
      {"replace", {S("aaa"), S("aa"), S("")}, "Property(String(\"a\"))"},
      {"replace", {S(""), S(""), S("x")}, "Property(String(\"x\"))"},
      {"replace", {S("abc"), I(1), S("x")}, "Type error: Expected string argument"},
      {"reverse", {S("abc")}, "Property(String(\"cba\"))"},
      {"reverse", {S("aé😀b")}, "Property(String(\"b😀éa\"))"},
      {"reverse", {ints({1, 2})}, "Property(Array([Integer(2), Integer(1)]))"},
      {"reverse", {vec({1, 2})}, "Property(Array([Float(2.0), Float(1.0)]))"},
      {"reverse", {lst({I(1), S("a")})}, "List([Property(String(\"a\")), Property(Integer(1))])"},
      {"reverse", {I(1)}, "Type error: Expected string argument"},
      {"split", {S("a,,b,"), S(",")},
       "Property(Array([String(\"a\"), String(\"\"), String(\"b\"), String(\"\")]))"},
      {"split", {S(""), S(",")}, "Property(Array([String(\"\")]))"},
      {"split", {S("aé"), S("")}, "Property(Array([String(\"a\"), String(\"é\")]))"},
      {"split", {S(""), S("")}, "Property(Array([]))"},
      {"split", {S("a--b"), S("--")}, "Property(Array([String(\"a\"), String(\"b\")]))"},
      {"split", {S("a"), I(1)}, "Type error: Expected string argument"},
  });
}

// Text that is no number gives a null property, and a kind that cannot be converted gives a type
// error; the OrNull forms turn both into a bare Null. toInteger takes an optional sign and digits
// only, so 1.5, 1e3 and a leading space give null, and so does 9223372036854775808, one above
// kMax. A float is cut toward zero, 2.9 to 2 and -2.9 to -2, and clamped at the limits.
TEST(ConversionFunctionsTest, Table) {
  // toFloat accepts more text than toInteger: no digits on one side of the point, an exponent, and
  // infinity whatever its letter case. Values beyond the range become infinite and tiny ones 0,
  // without an error. The OrNull forms also take fewer kinds: toBoolean(-3) is true but
  // toBooleanOrNull(1) is Null, and toString formats a datetime where toStringOrNull gives Null.
  // valueType answers ANY for datetimes, vectors, runtime lists and runtime maps.
  run_cases({
      {"toInteger", {S("12")}, "Property(Integer(12))"},
      {"toInteger", {S("+12")}, "Property(Integer(12))"},
      {"toInteger", {S("-9223372036854775808")}, "Property(Integer(-9223372036854775808))"},
      {"toInteger", {S("9223372036854775808")}, "Property(Null)"},
      {"toInteger", {S(" 12")}, "Property(Null)"},
      {"toInteger", {S("1.5")}, "Property(Null)"},
      {"toInteger", {S("")}, "Property(Null)"},
      {"toInteger", {S("-")}, "Property(Null)"},
      {"toInteger", {S("+-1")}, "Property(Null)"},
      {"toInteger", {S("1e3")}, "Property(Null)"},
      {"toInt", {F(2.9)}, "Property(Integer(2))"},
      {"toInteger", {F(-2.9)}, "Property(Integer(-2))"},
      {"toInteger", {F(1e300)}, "Property(Integer(9223372036854775807))"},
      {"toInteger", {F(kNaN)}, "Property(Integer(0))"},
      {"toInteger", {I(5)}, "Property(Integer(5))"},
      {"toInteger", {B(true)}, "Type error: Cannot convert to integer"},
      {"toInteger", {lst({})}, "Type error: Cannot convert to integer"},
      {"toIntegerOrNull", {B(true)}, "Null"},
      {"toIntegerOrNull", {S("x")}, "Null"},
      {"toIntegerOrNull", {F(3.7)}, "Property(Integer(3))"},
      {"toFloat", {S("1e3")}, "Property(Float(1000.0))"},
      {"toFloat", {S("-.5")}, "Property(Float(-0.5))"},
      {"toFloat", {S("5.")}, "Property(Float(5.0))"},
      {"toFloat", {S("+1E+2")}, "Property(Float(100.0))"},
      {"toFloat", {S("InFinity")}, "Property(Float(inf))"},
      {"toFloat", {S("-inf")}, "Property(Float(-inf))"},
      {"toFloat", {S("NaN")}, "Property(Float(NaN))"},
      {"toFloat", {S("1e400")}, "Property(Float(inf))"},
      {"toFloat", {S("-1e400")}, "Property(Float(-inf))"},
      {"toFloat", {S("1e-400")}, "Property(Float(0.0))"},
      {"toFloat", {S("x")}, "Property(Null)"},
      {"toFloat", {S(".")}, "Property(Null)"},
      {"toFloat", {S("1e")}, "Property(Null)"},
      {"toFloat", {S(" 1")}, "Property(Null)"},
      {"toFloat", {S("0x10")}, "Property(Null)"},
      {"toFloat", {S("nan(1)")}, "Property(Null)"},
      {"toFloat", {I(3)}, "Property(Float(3.0))"},
      {"toFloat", {B(false)}, "Type error: Cannot convert to float"},
      {"toFloatOrNull", {S("x")}, "Null"},
      {"toFloatOrNull", {B(false)}, "Null"},
      {"toBoolean", {S("TRUE")}, "Property(Boolean(true))"},
      {"toBoolean", {S("False")}, "Property(Boolean(false))"},
      {"toBoolean", {S("yes")}, "Type error: Cannot convert 'yes' to boolean"},
      {"toBoolean", {S(" true")}, "Type error: Cannot convert ' true' to boolean"},
      {"toBoolean", {I(0)}, "Property(Boolean(false))"},
      {"toBoolean", {I(-3)}, "Property(Boolean(true))"},
      {"toBoolean", {B(true)}, "Property(Boolean(true))"},
      {"toBoolean", {F(1.0)}, "Type error: toBoolean() requires a boolean, string, or integer"},
      {"toBooleanOrNull", {I(1)}, "Null"},
      {"toBooleanOrNull", {S("yes")}, "Null"},
      {"toBooleanOrNull", {S("tRuE")}, "Property(Boolean(true))"},
      {"toStringOrNull", {F(2.5)}, "Property(String(\"2.5\"))"},
      {"toStringOrNull", {DT(0)}, "Null"},
      {"toStringOrNull", {ints({})}, "Null"},
      {"valueType", {I(1)}, "Property(String(\"INTEGER\"))"},
      {"valueType", {F(1)}, "Property(String(\"FLOAT\"))"},
      {"valueType", {S("")}, "Property(String(\"STRING\"))"},
      {"valueType", {B(true)}, "Property(String(\"BOOLEAN\"))"},
      {"valueType", {ints({1})}, "Property(String(\"LIST\"))"},
      {"valueType", {pmap({})}, "Property(String(\"MAP\"))"},
      {"valueType", {DT(0)}, "Property(String(\"ANY\"))"},
      {"valueType", {vec({1})}, "Property(String(\"ANY\"))"},
      {"valueType", {lst({})}, "Property(String(\"ANY\"))"},
      {"valueType", {rmap()}, "Property(String(\"ANY\"))"},
      {"valueType", {Value::node_ref(graph::NodeId{1})}, "Property(String(\"NODE\"))"},
      {"valueType", {Value::path({graph::NodeId{1}}, {})}, "Property(String(\"PATH\"))"},
  });
}

// range includes its end when a step lands on it: 1, 5, 2 gives 1, 3, 5. The step defaults to 1,
// and a step pointing away from the end gives an empty array. A sum past the 64-bit limits ends
// the sequence: from kMin by kMax it goes to -1, then kMax - 1, and stops after three values. The
// size is limited to 100000000, so 1 to 100000001 is one value too long.
TEST(ListFunctionsTest, Table) {
  run_cases({
      {"head", {ints({1, 2})}, "Property(Integer(1))"},
      {"head", {ints({})}, "Null"},
      {"head", {vec({1.5f, 2})}, "Property(Float(1.5))"},
      {"head", {lst({S("a"), I(2)})}, "Property(String(\"a\"))"},
      {"head", {lst({})}, "Null"},
      {"head", {S("abc")}, "Type error: head() requires list"},
      {"last", {ints({1, 2})}, "Property(Integer(2))"},
      {"last", {lst({S("a"), I(2)})}, "Property(Integer(2))"},
      {"last", {I(1)}, "Type error: last() requires list"},
      {"tail", {ints({1, 2, 3})}, "Property(Array([Integer(2), Integer(3)]))"},
      {"tail", {ints({1})}, "Property(Array([]))"},
      {"tail", {ints({})}, "Property(Array([]))"},
      {"tail", {lst({I(1), I(2)})}, "List([Property(Integer(2))])"},
      {"tail", {vec({1})}, "Type error: tail() requires list"},
      {"range", {I(1), I(5), I(2)}, "Property(Array([Integer(1), Integer(3), Integer(5)]))"},
      {"range", {I(5), I(1), I(-2)}, "Property(Array([Integer(5), Integer(3), Integer(1)]))"},
      {"range", {I(5), I(1)}, "Property(Array([]))"},
      {"range", {I(1), I(5), I(-1)}, "Property(Array([]))"},
      {"range", {I(3), I(3)}, "Property(Array([Integer(3)]))"},
      {"range", {I(1), I(5), I(0)}, "Runtime error: range() step cannot be 0"},
      {"range", {I(1), F(5)}, "Type error: Expected integer argument"},
      // Near the 64-bit limits the sequence ends instead of wrapping.
      {"range", {I(kMax - 1), I(kMax), I(5)}, "Property(Array([Integer(9223372036854775806)]))"},
      {"range", {I(kMax - 2), I(kMax), I(2)},
       "Property(Array([Integer(9223372036854775805), Integer(9223372036854775807)]))"},
      {"range", {I(kMin + 1), I(kMin), I(kMin)}, "Property(Array([Integer(-9223372036854775807)]))"},
      {"range", {I(kMin), I(kMax), I(kMax)},
       "Property(Array([Integer(-9223372036854775808), Integer(-1), Integer(9223372036854775806)]))"},
      {"range", {I(0), I(kMax)}, "Runtime error: range() would produce more than 100000000 values"},
      {"range", {I(1), I(100000001)}, "Runtime error: range() would produce more than 100000000 values"},
      {"isEmpty", {S("")}, "Property(Boolean(true))"},
      {"isEmpty", {S("a")}, "Property(Boolean(false))"},
      {"isEmpty", {ints({})}, "Property(Boolean(true))"},
      {"isEmpty", {pmap({})}, "Property(Boolean(true))"},
      {"isEmpty", {pmap({{"a", 1}})}, "Property(Boolean(false))"},
      {"isEmpty", {lst({})}, "Property(Boolean(true))"},
      {"isEmpty", {lst({I(1)})}, "Property(Boolean(false))"},
      {"isEmpty", {rmap()}, "Property(Boolean(true))"},
      {"isEmpty", {I(0)}, "Type error: isEmpty() requires a string, list, or map"},
      {"isEmpty", {vec({})}, "Type error: isEmpty() requires a string, list, or map"},
  });
}

// Every finite float and every integer survives toString then toFloat /
// toInteger unchanged.
TEST(ConversionFunctionsTest, TextRoundTrips) {
  // A fixed start makes the values the same in each run, so a failure can be reproduced.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  // Picked by hand for the edges: negative zero, the smallest subnormal 5e-324, the largest finite
  // double, and 1.0 / 3, which needs all its digits to come back.
  std::vector<double> floats = {0.0,   -0.0, 1.0, 0.1, 1e21, 1e-7, 5e-324, std::numeric_limits<double>::max(),
                                -1e308, 2.5,  1.0 / 3};
  for (int i = 0; i < 20000; ++i) {
    double d;
    const std::uint64_t bits = next();
    // Random bits copied into a double reach all exponents, subnormals included, where a random
    // number scaled to a range would stay within a few. memcpy is the defined way to reinterpret
    // them.
    std::memcpy(&d, &bits, sizeof d);
    // Infinities and NaN are left out: a NaN's text does not carry its bit pattern, so the
    // comparison of bytes below could fail for it.
    if (std::isfinite(d)) floats.push_back(d);
  }
  for (double d : floats) {
    auto text = eval_function("toString", std::vector<Value>{F(d)}, nullptr);
    ASSERT_TRUE(text) << show(text);
    const std::string_view s = text->as_property()->as_string();
    ASSERT_EQ(s.find_first_of("eE"), std::string_view::npos) << s;
    auto back = eval_function("toFloat", std::vector<Value>{*text}, nullptr);
    ASSERT_TRUE(back && back->as_property()->is(graph::PropertyKind::Float)) << s;
    const double r = back->as_property()->as_float();
    // Compares bytes, since == takes 0.0 and -0.0 as equal and would miss a lost sign.
    ASSERT_EQ(std::memcmp(&r, &d, sizeof d), 0) << s;
  }
  std::vector<std::int64_t> integers = {0, 1, -1, kMin, kMax};
  // The shift covers all magnitudes: by 0 it leaves a full 64-bit number, by 63 only 0 or -1,
  // because a right shift of a negative number keeps the sign.
  for (int i = 0; i < 20000; ++i) integers.push_back(static_cast<std::int64_t>(next()) >> (i % 64));
  for (std::int64_t v : integers) {
    auto text = eval_function("toString", std::vector<Value>{I(v)}, nullptr);
    ASSERT_TRUE(text) << show(text);
    auto back = eval_function("toInteger", std::vector<Value>{*text}, nullptr);
    ASSERT_EQ(show(back), I(v).debug());
  }
}

}  // namespace
}  // namespace tavrisk::executor
