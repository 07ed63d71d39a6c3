/*
 * Feeds JSON text to the SDK's decoders and checks either the decoded value or a part of the error
 * message. Table tests loop over `Case` rows, naming the current row through a scoped trace; the
 * others decode one text and look into its parts. Server status and query results are read as
 * records, by member name or by array position, while plain JSON and the error text of a failed
 * query go through their own entry points. The two text builders make cells of a chosen depth, so
 * that the nesting limit can be met exactly from both sides.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "tavrisk-sdk/src/decode.h"

namespace tavrisk::sdk {
namespace {

// Wraps `inner` in `depth` pairs of brackets, so nested(2) is "[[1]]" and adds exactly two levels;
// nested(0) is `inner` alone.
std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// A QueryResult whose one row holds `cell`: the cell sits at depth 3.
std::string result_with_cell(const std::string& cell) {
  // The text is spliced in unquoted and unchecked, so a malformed cell such as `tru` or `01`
  // reaches the decoder as it stands. The three levels around it are the outer object, the records
  // array and the row: nested(125) therefore ends at depth 128 and nested(126) at 129.
  return R"({"nodes":[],"edges":[],"columns":["c"],"records":[[)" + cell + "]]}";
}

// A plain character pointer: joining it to another literal needs one side turned into a
// std::string first, as the rows below do.
constexpr const char* kStatus = R"({"status":"healthy","version":"1.2.3","storage":{"nodes":3,"edges":4}})";

// One row of a failure or success table. The body is an owning string because some rows are put
// together at run time.
struct Case {
  const char* name;
  std::string body;
  // Matched with find(), so "" would accept whatever message comes back; only nullptr marks a row
  // that must decode.
  const char* error;  // a part of the decoder's message; nullptr: decodes
};

// A record is read by name from an object or by position from an array: status, version, then
// storage as nodes, edges. The two differ on surplus: unknown object members are skipped, though
// their syntax is still checked (`[1,]` fails), while a surplus array element is an error. Counts
// take plain unsigned integers only, so 1.0, 1e2 and -0 are refused although their values are
// whole.
TEST(DecodeTest, ServerStatusTable) {
  const Case cases[] = {
      {"object", kStatus, nullptr},
      {"blanks around", std::string(" \t\r\n") + kStatus + "\n\r\t ", nullptr},
      {"array form", R"(["healthy","1.2.3",{"nodes":3,"edges":4}])", nullptr},
      {"nested array form", R"(["healthy","1.2.3",[3,4]])", nullptr},
      {"extra members at every level", R"({"a":[1,{"b":null}],"status":"healthy","version":"1.2.3",)"
                                       R"("storage":{"x":"y","nodes":3,"edges":4},"z":{}})",
       nullptr},
      {"largest count", R"({"status":"healthy","version":"1.2.3","storage":{"nodes":3,"edges":18446744073709551615}})",
       nullptr},
      {"empty", "", "end of input"},
      {"only blanks", "  \n", "end of input"},
      {"form feed is no blank", std::string("\f") + kStatus, "invalid type"},
      {"trailing text", std::string(kStatus) + "x", "trailing characters"},
      {"two values", std::string(kStatus) + kStatus, "trailing characters"},
      {"array too short", R"(["healthy","1.2.3"])", "struct ServerStatus with 3 elements"},
      {"empty array", "[]", "struct ServerStatus with 3 elements"},
      {"array too long", R"(["healthy","1.2.3",[3,4],5])", "trailing elements"},
      {"storage array too short", R"(["healthy","1.2.3",[3]])", "struct StorageStats with 2 elements"},
      {"not a record", R"("healthy")", "expected struct ServerStatus"},
      {"storage not a record", R"({"status":"healthy","version":"1.2.3","storage":7})", "expected struct StorageStats"},
      {"missing version", R"({"status":"healthy","storage":{"nodes":3,"edges":4}})", "missing field `version`"},
      {"null version", R"({"status":"healthy","version":null,"storage":{"nodes":3,"edges":4}})", "expected a string"},
      {"repeated member", R"({"status":"a","status":"b","version":"1","storage":{"nodes":3,"edges":4}})",
       "duplicate field `status`"},
      {"names are case-sensitive", R"({"Status":"healthy","version":"1","storage":{"nodes":3,"edges":4}})",
       "missing field `status`"},
      {"negative count", R"({"status":"h","version":"1","storage":{"nodes":-1,"edges":4}})", "expected u64"},
      {"negative zero", R"({"status":"h","version":"1","storage":{"nodes":-0,"edges":4}})", "expected u64"},
      {"fraction", R"({"status":"h","version":"1","storage":{"nodes":1.0,"edges":4}})", "expected u64"},
      {"exponent", R"({"status":"h","version":"1","storage":{"nodes":1e2,"edges":4}})", "expected u64"},
      {"count above 64 bits", R"({"status":"h","version":"1","storage":{"nodes":18446744073709551616,"edges":4}})",
       "expected u64"},
      {"count as text", R"({"status":"h","version":"1","storage":{"nodes":"3","edges":4}})", "expected u64"},
      {"skipped member malformed", R"({"x":[1,],"status":"h","version":"1","storage":{"nodes":3,"edges":4}})",
       "expected value"},
      {"trailing comma", R"({"status":"h","version":"1","storage":{"nodes":3,"edges":4},})", "key must be a string"},
      {"raw control byte", "{\"status\":\"a\tb\",\"version\":\"1\",\"storage\":[3,4]}", "control character"},
      {"invalid UTF-8", "{\"status\":\"\xC3\",\"version\":\"1\",\"storage\":[3,4]}", "invalid UTF-8"},
      {"overlong UTF-8", "{\"status\":\"\xC0\xAF\",\"version\":\"1\",\"storage\":[3,4]}", "invalid UTF-8"},
      {"encoded surrogate", "{\"status\":\"\xED\xA0\x80\",\"version\":\"1\",\"storage\":[3,4]}", "invalid UTF-8"},
      {"lone surrogate escape", R"({"status":"\ud800","version":"1","storage":[3,4]})", "lone leading surrogate"},
      {"lone trailing surrogate", R"({"status":"\udc00","version":"1","storage":[3,4]})", "lone trailing surrogate"},
      {"bad escape", R"({"status":"\x","version":"1","storage":[3,4]})", "invalid escape"},
      {"unterminated", R"({"status":"healthy)", "EOF while parsing a string"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure's output, since the assertions below are the same lines for
    // all rows.
    SCOPED_TRACE(c.name);
    auto decoded = decode_server_status(c.body);
    if (!c.error) {
      // An ASSERT leaves the whole test, not just this round of the loop: later rows don't run,
      // and error() or the value is read only in the matching state.
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
      // Rows that decode share these checks, so a new one must carry the status "healthy", version
      // 1.2.3 and 3 nodes. The edge count isn't compared here because the "largest count" row
      // holds a different one.
      EXPECT_EQ(decoded->status, "healthy");
      EXPECT_EQ(decoded->version, "1.2.3");
      EXPECT_EQ(decoded->storage.nodes, 3u);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_NE(decoded.error().message.find(c.error), std::string::npos) << decoded.error().message;
    }
  }
  // Index 5 is the "largest count" row, 2^64 - 1, so rows inserted above it shift this index. The
  // dereference needs no check of its own, as the loop has already asserted that this row decodes.
  EXPECT_EQ(decode_server_status(cases[5].body)->storage.edges, 18446744073709551615u);
}

// Mixes both record forms in one body: the first node and edge are objects, the second ones arrays
// in the order id, labels, properties and id, source, target, type, properties.
TEST(DecodeTest, QueryResultObjectAndArrayForms) {
  const std::string body = R"({"extra":{"deep":[1,2,{"x":null}]},
    "nodes":[{"id":"1","labels":["P","Q"],"properties":{"b":1,"a":2.5,"b":3,"big":18446744073709551616,
              "neg":-7,"top":18446744073709551615},"more":true},
             ["2",[],{}]],
    "edges":[{"id":"9","source":"1","target":"2","type":"KNOWS","properties":{"w":"\u00e9\ud83d\ude00"}},
             ["10","2","1","R",{}]],
    "columns":["n","x"],
    "records":[[{"id":"1"},null],[[1,[2]],"s"],[]]})";
  auto r = decode_query_result(body);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->nodes.size(), 2u);
  // The node holds only a cell; its contents lie in blocks owned by `records`, which is why the
  // conversion needs both.
  const JsonValue first = models::to_json(r->records, r->nodes[0].object);
  // The record's own fields only ("more" is dropped).
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(first["id"], "1");
  EXPECT_EQ(first["labels"], JsonValue({"P", "Q"}));
  const JsonValue& props = first["properties"];
  // Members in ascending byte order; a repeated name keeps its last value.
  std::vector<std::string> keys;
  for (const auto& [k, v] : props.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "big", "neg", "top"}));
  // `b` comes as 1 and then 3. Inside a property map the later value wins, whereas a repeated
  // field of the record itself, such as `labels`, is an error.
  EXPECT_EQ(props.at("b"), JsonValue(std::int64_t{3}));
  EXPECT_TRUE(props.at("a").is_number_float());
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold, so it falls
  // back to a double. A power of two is exact there, so the comparison below loses nothing.
  EXPECT_TRUE(props.at("big").is_number_float());
  EXPECT_DOUBLE_EQ(props.at("big").get<double>(), 18446744073709551616.0);
  EXPECT_EQ(props.at("neg").get<std::int64_t>(), -7);
  // Above the signed range an integer stays unsigned.
  const models::Cell top = r->records.block(r->records.block(r->nodes[0].object)[5])[9];
  // An object's block holds names and values in turn. Slot 5 is thus the value of the third field,
  // `properties`, and slot 9 the value of the fifth sorted name, `top`; adding a property that
  // sorts before `top` moves it.
  EXPECT_EQ(top.kind(), models::CellKind::UInt);
  EXPECT_EQ(top.as_uint(), 18446744073709551615u);
  EXPECT_EQ(models::to_json(r->records, r->nodes[1].object).dump(), R"({"id":"2","labels":[],"properties":{}})");
  ASSERT_EQ(r->edges.size(), 2u);
  const JsonValue edge = models::to_json(r->records, r->edges[0].object);
  EXPECT_EQ(edge["type"], "KNOWS");
  EXPECT_EQ(edge["properties"]["w"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
  // The dump lists members by name, so `properties` comes second here although it is last in the
  // array form.
  EXPECT_EQ(models::to_json(r->records, r->edges[1].object).dump(),
            R"({"id":"10","properties":{},"source":"2","target":"1","type":"R"})");
  EXPECT_EQ(r->columns, (std::vector<std::string>{"n", "x"}));
  ASSERT_EQ(r->records.size(), 3u);
  // Rows keep their own widths.
  EXPECT_EQ(models::to_json(r->records, r->records.row(0)[0]).dump(), R"({"id":"1"})");
  EXPECT_EQ(r->records.row(0)[1].kind(), models::CellKind::Null);
  EXPECT_EQ(models::to_json(r->records, r->records.row(1)[0]).dump(), "[1,[2]]");
  EXPECT_EQ(models::to_json(r->records, r->records.row(1)[1]).dump(), R"("s")");
  // An empty row is kept and decodes although two columns are declared: row width isn't held
  // against the column list.
  EXPECT_TRUE(r->records.row(2).empty());

  // By position a result is nodes, edges, columns, records.
  auto array_form = decode_query_result(R"([[],[],["a"],[[1]]])");
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->columns, (std::vector<std::string>{"a"}));
}

// Each row must fail, and its `error` goes to find() without a null check, so nullptr has no place
// in this table. Depth counts in skipped members too: the outer object plus nested(128) makes 129.
// For `01` the decoder takes 0 as the complete number and then finds a 1 where a comma or bracket
// must follow.
TEST(DecodeTest, QueryResultFailures) {
  const Case cases[] = {
      {"array form too short", R"([[],[],[]])", "struct QueryResult with 4 elements"},
      {"not a record", "7", "expected struct QueryResult"},
      {"null", "null", "expected struct QueryResult"},
      {"node array too short", R"({"nodes":[["1",[]]],"edges":[],"columns":[],"records":[]})",
       "struct SdkNode with 3 elements"},
      {"edge array too short", R"({"nodes":[],"edges":[["1","2","3","T"]],"columns":[],"records":[]})",
       "struct SdkEdge with 5 elements"},
      {"node not a record", R"({"nodes":[5],"edges":[],"columns":[],"records":[]})", "expected struct SdkNode"},
      {"edge not a record", R"({"nodes":[],"edges":["e"],"columns":[],"records":[]})", "expected struct SdkEdge"},
      {"repeated labels", R"({"nodes":[{"id":"1","labels":[],"labels":[],"properties":{}}],"edges":[],)"
                          R"("columns":[],"records":[]})",
       "duplicate field `labels`"},
      {"id as number", R"({"nodes":[{"id":1,"labels":[],"properties":{}}],"edges":[],"columns":[],"records":[]})",
       "expected a string"},
      {"properties as array", R"({"nodes":[{"id":"1","labels":[],"properties":[]}],"edges":[],"columns":[],)"
                              R"("records":[]})",
       "expected a map"},
      {"row not an array", R"({"nodes":[],"edges":[],"columns":[],"records":[1]})", "expected a sequence"},
      {"records missing", R"({"nodes":[],"edges":[],"columns":[]})", "missing field `records`"},
      {"records null", R"({"nodes":[],"edges":[],"columns":[],"records":null})", "expected a sequence"},
      {"number out of range", result_with_cell("1e400"), "number out of range"},
      {"leading zero", result_with_cell("01"), "expected `,` or `]`"},
      {"bare minus", result_with_cell("-"), "invalid number"},
      {"fraction without digits", result_with_cell("1."), "invalid number"},
      {"bad literal", result_with_cell("tru"), "expected value"},
      {"depth 129", result_with_cell(nested(126)), "recursion limit exceeded"},
      {"a million nested arrays", result_with_cell(nested(1'000'000)), "recursion limit exceeded"},
      {"depth 129 in a skipped member", R"({"x":)" + nested(128) + R"(,"nodes":[],"edges":[],"columns":[],"records":[]})",
       "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_query_result(c.body);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().message.find(c.error), std::string::npos) << decoded.error().message;
  }
}

TEST(DecodeTest, NumbersAndDepthLimit) {
  // 3 levels around the cell plus 125 inside it make 128, the deepest that decodes; one more is
  // the "depth 129" failure above.
  auto depth128 = decode_query_result(result_with_cell(nested(125)));
  ASSERT_TRUE(depth128.has_value()) << depth128.error().message;
  auto tiny = decode_json("[1e-400,-1e-400,-9223372036854775808,-9223372036854775809,0,-0,1E+2,2.5e-3]");
  ASSERT_TRUE(tiny.has_value()) << tiny.error().message;
  const auto& v = *tiny;
  // Too small a number rounds to zero instead of failing, unlike 1e400, which is out of range.
  EXPECT_EQ(v[0].get<double>(), 0.0);
  // -0.0 equals 0.0 under ==, so only the sign bit shows that the minus survived the underflow.
  EXPECT_TRUE(std::signbit(v[1].get<double>()));
  EXPECT_TRUE(v[2].is_number_integer());
  EXPECT_EQ(v[2].get<std::int64_t>(), INT64_MIN);
  // One below INT64_MIN fits no 64-bit integer and becomes a double, as 2^64 does at the upper
  // end.
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_unsigned());
  // Without a point or exponent, -0 stays an integer; "-0.0" in the next test is a float.
  EXPECT_TRUE(v[5].is_number_integer());
  EXPECT_EQ(v[6], JsonValue(100.0));
  EXPECT_EQ(v[7], JsonValue(0.0025));
}

// Compares the decoder with the standard library's correctly rounded conversion, near ties and
// range ends. For example, 9007199254740993.0 is 2^53 + 1, halfway between two doubles, and rounds
// to the even one, 9007199254740992.
TEST(DecodeTest, FloatsRoundLikeFromChars) {
  const char* texts[] = {"0.1", "0.3", "-2.5", "123456.789", "9007199254740993.0", "9007199254740992.5",
                         "1.7976931348623157e308", "4.9e-324", "2.2250738585072014e-308", "123456789012345678.5",
                         "0.1e-22", "1e22", "1e23", "9007199254740991e22", "8.98846567431158e307",
                         "0.0000000000000000000000001", "3.14159265358979323846264338327950288",
                         "1234567890123456789.0", "-0.0", "5e-1"};
  for (const char* text : texts) {
    auto decoded = decode_json(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    // Holds because each text has a point or an exponent; a bare "5" would decode as an integer.
    ASSERT_TRUE(decoded->is_number_float()) << text;
    double expected = 0;
    std::from_chars(text, text + std::strlen(text), expected);
    const double got = decoded->get<double>();
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << ": " << got << " vs " << expected;
  }
}

// An empty message is still a message and differs from nullopt, which means that the body as a
// whole isn't a JSON object with a string `error`. Text after the object spoils it even when the
// object itself is well formed, and of two `error` members the last counts.
TEST(DecodeTest, ErrorMessageOfAFailedQuery) {
  EXPECT_EQ(decode_error_message(R"({"error":"boom \"x\""})"), "boom \"x\"");
  EXPECT_EQ(decode_error_message(R"({"error":""})"), "");
  EXPECT_EQ(decode_error_message(R"({"error":"a","error":"b"})"), "b");
  EXPECT_EQ(decode_error_message(R"( {"code":1,"error":"x"} )"), "x");
  EXPECT_EQ(decode_error_message(R"({"error":5})"), std::nullopt);
  EXPECT_EQ(decode_error_message(R"({"message":"x"})"), std::nullopt);
  EXPECT_EQ(decode_error_message(R"(["error"])"), std::nullopt);
  EXPECT_EQ(decode_error_message(""), std::nullopt);
  EXPECT_EQ(decode_error_message("<html>"), std::nullopt);
  EXPECT_EQ(decode_error_message(R"({"error":"x"} trailing)"), std::nullopt);
}

}  // namespace
}  // namespace tavrisk::sdk
