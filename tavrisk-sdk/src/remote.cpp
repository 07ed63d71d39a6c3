/*
 * Runs graph queries on a remote server by posting JSON and decoding the JSON that comes back. The
 * query methods and the graph deletion all go through post_query, which has query_body write the
 * request text, sends it and sorts the answer into a result or an error. Parameters are checked
 * for NaN and infinity before the writer sees them, since JSON has no form for either. The health
 * check is a separate GET, and ping is built on it. After construction the methods only read the
 * base address and the HTTP client.
 */
#include "tavrisk-sdk/src/remote.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tavrisk-sdk/src/decode.h"

namespace tavrisk::sdk {

namespace {

constexpr std::string_view kQueryPath = "/api/query";
constexpr std::string_view kStatusPath = "/api/status";

// Appends `s` as a quoted JSON string. Stretches that need no escape are copied in one go: for
// a"b, the quote at index 1 flushes a, the escape is written, and b follows after the loop. Bytes
// of 0x80 and above pass through unchanged, so UTF-8 text stays as it is.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Must be unsigned: where char is signed, bytes of 0x80 and above would be negative, pass for
    // control characters and index kHex out of range.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // The tail after the last escape, or the whole string if nothing was escaped.
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

template <class Number>
void append_number(std::string& out, Number n) {
  // The longest shortest-form double takes 24 characters and a 64-bit integer at most 20, so
  // to_chars cannot run out of room and its error code is not looked at.
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, result.ptr);
}

// Only finite floats reach here (query_body checks first).
void append_json(std::string& out, const JsonValue& v) {
  using T = JsonValue::value_t;
  switch (v.type()) {
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      append_number(out, v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      append_number(out, v.get<std::uint64_t>());
      return;
    case T::number_float: {
      // Marks where this number begins, so the search below does not find a dot or an e in text
      // written earlier. 2.0 comes out as "2" and gets ".0", while 1e+30 already has its e and is
      // left alone.
      const std::size_t start = out.size();
      append_number(out, v.get<double>());
      // Keep a float a float for the server: "2" would read as an integer.
      if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
      return;
    }
    case T::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const JsonValue& item : v.get_ref<const JsonValue::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      return;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.get_ref<const JsonObject&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_json(out, member);
      }
      out += '}';
      return;
    }
    default:
      out += "null";
  }
}

// Looks through nested arrays and maps, so one NaN deep inside a list fails the whole value. Empty
// containers pass, and kinds without floats fall to the default.
bool finite_everywhere(const graph::PropertyValue& v) {
  using K = graph::PropertyValue::Kind;
  switch (v.kind()) {
    case K::Float:
      return std::isfinite(v.as_float());
    case K::Vector:
      return std::ranges::all_of(v.as_vector(), [](float f) { return std::isfinite(f); });
    case K::Array:
      return std::ranges::all_of(v.as_array(), finite_everywhere);
    case K::Map:
      return std::ranges::all_of(v.as_map(), [](const auto& entry) { return finite_everywhere(entry.second); });
    default:
      return true;
  }
}

bool is_success(int status) { return status >= 200 && status < 300; }

TavriskError http_error(http::Failure failure, std::string url) {
  return TavriskError::http(http::Error{failure, std::move(url), {}}.to_string());
}

// A success answer that could not be read whole: cut off at the size cap,
// or broken off.
TavriskError unread_answer(const http::Response& response) {
  // over_limit is nonzero only when the size cap cut the body; zero here means the body broke off,
  // reported as a decode failure.
  if (response.over_limit == 0) return http_error(http::Failure::Decode, response.url);
  return TavriskError::http(http::Error{http::Failure::TooLarge, response.url, {}, response.over_limit}.to_string());
}

}  // namespace

// Gives the smallest offending name in key order, so with several bad parameters the answer does
// not depend on how the map iterates. Nothing means that all values can be written as JSON.
std::optional<std::string> non_finite_parameter(const QueryParams& params) {
  const MapKey* first = nullptr;
  for (const auto& [name, value] : params) {
    if (!finite_everywhere(value) && (!first || name < *first)) first = &name;
  }
  if (!first) return std::nullopt;
  return first->str();
}

// The error value is the name of the parameter that cannot be written, not a message. A null
// `params` leaves the member out, while an empty map is sent as an empty object.
std::expected<std::string, std::string> query_body(std::string_view graph, std::string_view cypher,
                                                   const QueryParams* params) {
  std::string out;
  // The fixed text and the four quotes take 23 bytes, so 32 leaves a little room for escapes;
  // parameters grow the string further.
  out.reserve(graph.size() + cypher.size() + 32);
  out += "{\"graph\":";
  append_string(out, graph);
  out += ",\"query\":";
  append_string(out, cypher);
  if (params) {
    if (auto bad = non_finite_parameter(*params)) return std::unexpected(std::move(*bad));
    // An object of the values, names in ascending byte order.
    JsonValue values = JsonValue::object();
    auto& members = values.get_ref<JsonObject&>();
    for (const auto& [name, value] : *params) members.insert_or_assign(name.str(), value.to_json());
    out += ",\"params\":";
    append_json(out, values);
  }
  out += '}';
  return out;
}

// Trailing slashes are dropped because the request paths begin with one: "host//" and "host" give
// the same address.
RemoteClient::RemoteClient(std::string_view base_url, http::Limits limits)
    : http_(std::make_shared<const http::Client>(limits)) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  base_url_ = std::string(base_url);
}

std::expected<models::QueryResult, TavriskError> RemoteClient::post_query(std::string_view graph,
                                                                          std::string_view cypher,
                                                                          const QueryParams* params) {
  const std::string url = base_url_ + std::string(kQueryPath);
  auto body = query_body(graph, cypher, params);
  // Stops before anything is sent.
  if (!body) return std::unexpected(http_error(http::Failure::Builder, {}));
  // A query must not be replayed on another server: it may write.
  auto response = http_->send(
      {http::Method::Post, url, *body, http::RedirectScope::SameOrigin, /*read_error_body=*/true});
  if (!response) return std::unexpected(TavriskError::http(response.error().to_string()));
  if (is_success(response->status)) {
    if (!response->body_complete) return std::unexpected(unread_answer(*response));
    auto decoded = decode_query_result(response->body);
    if (!decoded) return std::unexpected(http_error(http::Failure::Decode, response->url));
    return std::move(*decoded);
  }
  // The server's own message is used only if its body arrived whole. A body over the size cap is
  // reported as such instead, and without either the text is "Unknown error".
  std::optional<std::string> message;
  if (response->body_complete) message = decode_error_message(response->body);
  if (response->over_limit != 0) message = http::too_large_text(response->over_limit);
  return std::unexpected(TavriskError::query(message ? std::move(*message) : std::string("Unknown error")));
}

std::expected<models::QueryResult, TavriskError> RemoteClient::query(std::string_view graph, std::string_view cypher,
                                                                     const QueryParams* params) {
  return post_query(graph, cypher, params);
}

std::expected<models::QueryResult, TavriskError> RemoteClient::query_readonly(std::string_view graph,
                                                                              std::string_view cypher,
                                                                              const QueryParams* params) {
  return post_query(graph, cypher, params);
}

std::expected<void, TavriskError> RemoteClient::delete_graph(std::string_view graph) {
  // The result of the statement is dropped; the caller learns only whether it succeeded.
  auto result = post_query(graph, "MATCH (n) DELETE n", nullptr);
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

std::expected<std::vector<std::string>, TavriskError> RemoteClient::list_graphs() {
  return std::vector<std::string>{std::string(kDefaultGraph)};
}

std::expected<models::ServerStatus, TavriskError> RemoteClient::status() {
  const std::string url = base_url_ + std::string(kStatusPath);
  auto response =
      http_->send({http::Method::Get, url, {}, http::RedirectScope::AnyHost, /*read_error_body=*/false});
  if (!response) return std::unexpected(TavriskError::http(response.error().to_string()));
  if (!is_success(response->status)) {
    std::string text = "Status endpoint returned " + std::to_string(response->status) + " ";
    text += http::reason_phrase(response->status);
    return std::unexpected(TavriskError::connection(std::move(text)));
  }
  if (!response->body_complete) return std::unexpected(unread_answer(*response));
  auto decoded = decode_server_status(response->body);
  if (!decoded) return std::unexpected(http_error(http::Failure::Decode, response->url));
  return std::move(*decoded);
}

std::expected<std::string, TavriskError> RemoteClient::ping() {
  auto status_result = status();
  if (!status_result) return std::unexpected(std::move(status_result.error()));
  // The match is exact and case-sensitive; any other status text becomes a connection error that
  // quotes it.
  if (status_result->status == "healthy") return std::string("PONG");
  return std::unexpected(TavriskError::connection("Server unhealthy: " + status_result->status));
}

}  // namespace tavrisk::sdk
