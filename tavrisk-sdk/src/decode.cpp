// A hand-written JSON reader: one pass over the body, building the records
// directly. Answers can be hundreds of megabytes, so strings are copied in
// runs, numbers go through from_chars, and no intermediate document is built
// for the record structure itself.
#include "base/stack_guard.h"
#include "tavrisk-sdk/src/decode.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "graph/model/utf8.h"

namespace tavrisk::sdk {

namespace {

using models::QueryResult;
using models::SdkEdge;
using models::SdkNode;
using models::ServerStatus;
using models::StorageStats;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at `p` that starts with a byte
// from 0x80 up, or 0 when it is not one (overlong forms, surrogates and code
// points above U+10FFFF are not).
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const std::size_t left = static_cast<std::size_t>(end - p);
  const unsigned char c = p[0];
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}


class Reader {
 public:
  explicit Reader(std::string_view in)
      : begin_(reinterpret_cast<const unsigned char*>(in.data())), p_(begin_), end_(begin_ + in.size()) {}

  const std::string& error() const { return error_; }

  // Only white space may follow the value.
  bool finish() {
    ws();
    return p_ == end_ || fail("trailing characters");
  }

  // ---- any JSON value ----

  bool value(JsonValue& out) {
    return any([&out](auto&& scalar) { out = JsonValue(std::forward<decltype(scalar)>(scalar)); },
               [&out]() -> JsonValue& { return out; });
  }

  // Any value: a scalar goes to `put` (a string, a number, a bool or
  // nullptr), an array or object is read into the value `place()` gives.
  template <class Put, class Place>
  bool any(Put&& put, Place&& place) {
    ws();
    switch (peek()) {
      case '{': {
        JsonValue& out = place();
        out = JsonValue::object();
        return object(out.get_ref<JsonObject&>());
      }
      case '[': {
        JsonValue& out = place();
        out = JsonValue::array();
        return list(out.get_ref<JsonValue::array_t&>(), [this](JsonValue& item) { return value(item); });
      }
      case '"':
        if (!string(scratch_)) return false;
        put(static_cast<const std::string&>(scratch_));
        return true;
      case 't':
        return literal("true") && (put(true), true);
      case 'f':
        return literal("false") && (put(false), true);
      case 'n':
        return literal("null") && (put(nullptr), true);
      default:
        if (peek() == '-' || is_digit(peek())) return number(put);
        return fail(peek() < 0 ? "EOF while parsing a value" : "expected value");
    }
  }

  // An object's members into `out`; a name that repeats keeps its last value.
  bool object(JsonObject& out) {
    if (!enter()) return false;
    ++p_;
    if (!at_close('}')) {
      std::string key;
      do {
        if (!member_name(key)) return false;
        if (!value(out.insert_or_assign(std::move(key), JsonValue()).first->second)) return false;
      } while (next('}'));
      if (!error_.empty()) return false;
    }
    leave();
    return true;
  }

  // ---- the records ----

  bool query_result(QueryResult& out) {
    static constexpr std::array<std::string_view, 4> kNames{"nodes", "edges", "columns", "records"};
    return record("QueryResult", kNames, [&](std::size_t field) {
      switch (field) {
        case 0:
          return list(out.nodes, [this, &out](SdkNode& n) { return node(out.records, n); });
        case 1:
          return list(out.edges, [this, &out](SdkEdge& e) { return edge(out.records, e); });
        case 2:
          return list(out.columns, [this](std::string& s) { return text(s); });
        default:
          return rows(out.records);
      }
    });
  }

  bool server_status(ServerStatus& out) {
    static constexpr std::array<std::string_view, 3> kNames{"status", "version", "storage"};
    return record("ServerStatus", kNames, [&](std::size_t field) {
      switch (field) {
        case 0:
          return text(out.status);
        case 1:
          return text(out.version);
        default:
          return storage(out.storage);
      }
    });
  }

 private:
  // ---- records and their fields ----

  // The rows: an array of arrays of any values, rows of any width.
  bool rows(models::Records& out) {
    return elements([&] { return row(out); });
  }

  bool row(models::Records& out) {
    if (!elements([&] { return cell(out); })) return false;
    out.end_row();
    return true;
  }

  // A value appended to the row being read; scalars go straight into their
  // cell, since rows hold millions of them.
  bool cell(models::Records& out) {
    using models::Cell;
    Cell cell;
    bool nested = false;
    auto put = [&](auto&& scalar) {
      using S = std::decay_t<decltype(scalar)>;
      if constexpr (std::is_same_v<S, std::string>) {
        cell = out.string(scalar);
      } else if constexpr (std::is_same_v<S, bool>) {
        cell = Cell::boolean(scalar);
      } else if constexpr (std::is_same_v<S, std::uint64_t>) {
        cell = Cell::unsigned_integer(scalar);
      } else if constexpr (std::is_same_v<S, std::int64_t>) {
        cell = Cell::integer(scalar);
      } else if constexpr (std::is_same_v<S, double>) {
        cell = Cell::floating(scalar);
      } else {
        cell = Cell::null();
      }
    };
    if (!any(put, [&]() -> JsonValue& {
          nested = true;
          return nested_;
        })) {
      return false;
    }
    if (nested) {
      cell = models::from_json(out, nested_);
      nested_ = nullptr;
    }
    out.push_cell(cell);
    return true;
  }

  // A node record, kept as the object of its three fields (other members
  // dropped) among the result's cells.
  bool node(models::Records& records, SdkNode& out) {
    static constexpr std::array<std::string_view, 3> kNames{"id", "labels", "properties"};
    std::string id;
    std::vector<std::string> labels;
    JsonObject props;
    const bool ok = record("SdkNode", kNames, [&](std::size_t field) {
      switch (field) {
        case 0:
          return text(id);
        case 1:
          return list(labels, [this](std::string& s) { return text(s); });
        default:
          return properties(props);
      }
    });
    if (!ok) return false;
    out.object = models::from_json(
        records, JsonValue{{"id", std::move(id)}, {"labels", std::move(labels)}, {"properties", std::move(props)}});
    return true;
  }

  bool edge(models::Records& records, SdkEdge& out) {
    static constexpr std::array<std::string_view, 5> kNames{"id", "source", "target", "type", "properties"};
    std::string fields[4];
    JsonObject props;
    const bool ok = record("SdkEdge", kNames, [&](std::size_t field) {
      return field < 4 ? text(fields[field]) : properties(props);
    });
    if (!ok) return false;
    out.object = models::from_json(records, JsonValue{{"id", std::move(fields[0])},
                                                      {"properties", std::move(props)},
                                                      {"source", std::move(fields[1])},
                                                      {"target", std::move(fields[2])},
                                                      {"type", std::move(fields[3])}});
    return true;
  }

  bool storage(StorageStats& out) {
    static constexpr std::array<std::string_view, 2> kNames{"nodes", "edges"};
    return record("StorageStats", kNames,
                  [&](std::size_t field) { return count(field == 0 ? out.nodes : out.edges); });
  }

  // A record as an object (members matched by exact name, others skipped) or
  // as an array of exactly one value per field in order. `field(i)` reads
  // field i at the current position.
  template <std::size_t N, class Field>
  bool record(std::string_view what, const std::array<std::string_view, N>& names, Field&& field) {
    ws();
    if (peek() == '{') {
      if (!enter()) return false;
      ++p_;
      std::array<bool, N> seen{};
      if (!at_close('}')) {
        do {
          if (!member_name(key_)) return false;
          std::size_t i = 0;
          while (i < N && names[i] != key_) ++i;
          if (i == N) {
            JsonValue skipped;
            if (!value(skipped)) return false;
            continue;
          }
          if (seen[i]) return fail("duplicate field `" + std::string(names[i]) + "`");
          seen[i] = true;
          if (!field(i)) return false;
        } while (next('}'));
        if (!error_.empty()) return false;
      }
      leave();
      for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i]) return fail("missing field `" + std::string(names[i]) + "`");
      }
      return true;
    }
    if (peek() == '[') {
      if (!enter()) return false;
      ++p_;
      for (std::size_t i = 0; i < N; ++i) {
        ws();
        if (peek() == ']') {
          return fail("invalid length " + std::to_string(i) + ", expected struct " + std::string(what) + " with " +
                      std::to_string(N) + " elements");
        }
        if (i > 0) {
          if (peek() != ',') return fail("expected `,` or `]`");
          ++p_;
        }
        if (!field(i)) return false;
      }
      ws();
      if (peek() != ']') return fail("trailing elements, expected struct " + std::string(what) + " with " +
                                     std::to_string(N) + " elements");
      ++p_;
      leave();
      return true;
    }
    return invalid_type("struct " + std::string(what));
  }

  // A JSON array into `out`, each element read by `item`.
  template <class T, class Item>
  bool list(std::vector<T>& out, Item&& item) {
    return elements([&] { return item(out.emplace_back()); });
  }

  // A JSON array, each element read by `element()` where it starts.
  template <class Element>
  bool elements(Element&& element) {
    ws();
    if (peek() != '[') return invalid_type("a sequence");
    if (!enter()) return false;
    ++p_;
    if (!at_close(']')) {
      do {
        if (!element()) return false;
      } while (next(']'));
      if (!error_.empty()) return false;
    }
    leave();
    return true;
  }

  bool text(std::string& out) {
    ws();
    if (peek() != '"') return invalid_type("a string");
    return string(out);
  }

  bool properties(JsonObject& out) {
    ws();
    if (peek() != '{') return invalid_type("a map");
    return object(out);
  }

  // An integer from 0 to 2^64 - 1: no sign, fraction or exponent.
  bool count(std::uint64_t& out) {
    ws();
    const unsigned char* start = p_;
    if (peek() != '-' && !is_digit(peek())) return invalid_type("u64");
    bool is_count = false;
    if (!number([&](auto v) {
          if constexpr (std::is_same_v<decltype(v), std::uint64_t>) {
            out = v;
            is_count = true;
          }
        })) {
      return false;
    }
    if (!is_count || *start == '-') {
      p_ = start;
      return fail("invalid value, expected u64");
    }
    return true;
  }

  // ---- lexical pieces ----

  int peek() const { return p_ < end_ ? *p_ : -1; }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message) + " at offset " + std::to_string(p_ - begin_);
    return false;
  }

  bool invalid_type(const std::string& expected) {
    const char* found = "invalid character";
    switch (peek()) {
      case -1: found = "end of input"; break;
      case '{': found = "map"; break;
      case '[': found = "sequence"; break;
      case '"': found = "string"; break;
      case 't':
      case 'f': found = "boolean"; break;
      case 'n': found = "null"; break;
      default:
        if (peek() == '-' || is_digit(peek())) found = "number";
    }
    return fail(std::string("invalid type: ") + found + ", expected " + expected);
  }

  bool enter() { return (++depth_ <= kMaxJsonDepth && !base::stack_exhausted()) || fail("recursion limit exceeded"); }
  void leave() { --depth_; }

  // Right after an opening bracket: true for an empty list, whose closing
  // bracket it consumes.
  bool at_close(char close) {
    ws();
    if (peek() != close) return false;
    ++p_;
    return true;
  }

  // After an element: true when a "," follows (another element comes),
  // false at the closing bracket, which it consumes, and false with an error
  // set for anything else.
  bool next(char close) {
    ws();
    if (peek() == ',') {
      ++p_;
      return true;
    }
    if (peek() == close) {
      ++p_;
      return false;
    }
    fail(peek() < 0 ? "EOF while parsing a list" : close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
    return false;
  }

  bool member_name(std::string& out) {
    ws();
    if (peek() != '"') return fail(peek() < 0 ? "EOF while parsing an object" : "key must be a string");
    if (!string(out)) return false;
    ws();
    if (peek() != ':') return fail("expected `:`");
    ++p_;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
      return fail("expected value");
    }
    p_ += word.size();
    return true;
  }

  // At the opening quotation mark.
  bool string(std::string& out) {
    ++p_;
    out.clear();
    for (;;) {
      const unsigned char* run = p_;
      while (p_ < end_) {
        const unsigned char c = *p_;
        if (c < 0x80) {
          if (c == '"' || c == '\\' || c < 0x20) break;
          ++p_;
        } else {
          const std::size_t n = utf8_sequence(p_, end_);
          if (n == 0) return fail("invalid UTF-8 in string");
          p_ += n;
        }
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return fail("EOF while parsing a string");
      const unsigned char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') {
        --p_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (!escape(out)) return false;
    }
  }

  // After a backslash.
  bool escape(std::string& out) {
    if (p_ == end_) return fail("EOF while parsing a string");
    switch (*p_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone leading surrogate in hex escape");
      p_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    graph::append_utf8(out, cp);
    return true;
  }

  bool hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return fail("EOF while parsing a string");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(static_cast<char>(p_[i]));
      if (d < 0) return fail("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return true;
  }

  // Scans digits, folding them into `m` (which wraps past 19 digits; the
  // callers look at the count first).
  bool digits(std::uint64_t& m) {
    if (!is_digit(peek())) return fail("invalid number");
    while (p_ < end_ && is_digit(*p_)) m = m * 10 + (*p_++ - '0');
    return true;
  }

  // Integers that fit 64 bits stay integers (unsigned from 0 up), any other
  // number is a double; one whose magnitude has no double fails. `emit`
  // receives a std::uint64_t, a std::int64_t or a double. One pass serves the
  // common cases; from_chars takes the rest.
  template <class Emit>
  bool number(Emit&& emit) {
    const unsigned char* start = p_;
    const bool negative = peek() == '-';
    if (negative) ++p_;
    std::uint64_t m = 0;  // the digits of integer and fraction parts
    const unsigned char* int_begin = p_;
    if (peek() == '0') {
      ++p_;
    } else if (!digits(m)) {
      return false;
    }
    const unsigned char* int_end = p_;
    const unsigned char* frac_begin = p_;
    const unsigned char* frac_end = p_;
    bool integral = true;
    if (peek() == '.') {
      ++p_;
      frac_begin = p_;
      if (!digits(m)) return false;
      frac_end = p_;
      integral = false;
    }
    long exponent = 0;
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      bool exp_negative = false;
      if (peek() == '+' || peek() == '-') exp_negative = *p_++ == '-';
      const unsigned char* exp_begin = p_;
      std::uint64_t ignored = 0;
      if (!digits(ignored)) return false;
      for (const unsigned char* d = exp_begin; d < p_ && exponent < 1'000'000; ++d) exponent = exponent * 10 + (*d - '0');
      if (exp_negative) exponent = -exponent;
      integral = false;
    }
    // Up to 19 digits cannot overflow 64 bits.
    const bool m_exact = (int_end - int_begin) + (frac_end - frac_begin) <= 19;
    if (integral && m_exact) {
      if (!negative) {
        emit(m);
        return true;
      }
      if (m <= std::uint64_t{1} << 63) {
        emit(static_cast<std::int64_t>(0 - m));
        return true;
      }
    }
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          emit(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          emit(v);
          return true;
        }
      }
    }
    // A mantissa of at most 2^53 and an exact power of ten (at most 10^22):
    // one correctly rounded multiplication or division.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const long scale = exponent - static_cast<long>(frac_end - frac_begin);
    if (m_exact && m <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
      const double d = scale < 0 ? static_cast<double>(m) / kPow10[-scale] : static_cast<double>(m) * kPow10[scale];
      emit(negative ? -d : d);
      return true;
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // Out of range either way: tell overflow from underflow by the
      // decimal exponent of the first significant digit.
      long magnitude = 0;
      const unsigned char* q = int_begin;
      while (q < int_end && *q == '0') ++q;
      if (q < int_end) {
        magnitude = static_cast<long>(int_end - q) - 1;
      } else {
        q = frac_begin;
        while (q < frac_end && *q == '0') ++q;
        magnitude = -static_cast<long>(q - frac_begin) - 1;
      }
      if (magnitude + exponent > 0) {
        p_ = start;
        return fail("number out of range");
      }
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != last) {
      p_ = start;
      return fail("invalid number");
    }
    emit(d);
    return true;
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::size_t depth_ = 0;
  std::string key_;      // the member name just read, reused
  std::string scratch_;  // the text value just read, reused
  JsonValue nested_;     // an array or object cell just read, reused
  std::string error_;
};

}  // namespace

std::expected<models::QueryResult, DecodeError> decode_query_result(std::string_view body) {
  Reader reader(body);
  QueryResult out;
  if (!reader.query_result(out) || !reader.finish()) return std::unexpected(DecodeError{reader.error()});
  return out;
}

std::expected<models::ServerStatus, DecodeError> decode_server_status(std::string_view body) {
  Reader reader(body);
  ServerStatus out;
  if (!reader.server_status(out) || !reader.finish()) return std::unexpected(DecodeError{reader.error()});
  return out;
}

std::expected<JsonValue, DecodeError> decode_json(std::string_view body) {
  Reader reader(body);
  JsonValue out;
  if (!reader.value(out) || !reader.finish()) return std::unexpected(DecodeError{reader.error()});
  return out;
}

std::optional<std::string> decode_error_message(std::string_view body) {
  auto value = decode_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  const auto& members = value->get_ref<const JsonObject&>();
  const auto it = members.find("error");
  if (it == members.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

}  // namespace tavrisk::sdk
