/*
 * Reads test cases from text files, runs their statements against an embedded client and compares
 * the results as text. load_corpus passes each file to the parser, which turns it into cases made
 * of steps, and then gives every case a test name. run_case executes the steps of one case in
 * order on a single client, so later steps see what earlier ones wrote. Results are rendered and
 * escaped into the same cell notation the files use, so the parser's splitting and the renderer's
 * escaping must stay in agreement. A malformed file becomes a single case carrying the error,
 * which run_case then reports as a failure.
 */
#include "corpus.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tavrisk-sdk/src/embedded.h"

namespace tavrisk::corpus {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the same characters, so the result lives no longer than the text behind it.
// Line breaks are not blanks here and stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// substr stops at the end of s, so a line shorter than the prefix compares unequal and nothing is
// read past its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A line number counted from 1 and what is wrong there, handed from expectation() back to parse().
struct FormatError {
  std::size_t line;
  std::string message;
};

// Splits a table line into its cells, as written. A `|` after a backslash
// belongs to the cell: no rendered value ends in a backslash, so this is the
// only reading.
std::optional<std::vector<std::string>> split_row(std::string_view line) {
  line = trim(line);
  // The length test comes first because the last test looks at the character before the closing
  // bar. A closing bar after a backslash is part of a cell, so such a line has no end and is
  // refused.
  if (line.size() < 2 || line.front() != '|' || line.back() != '|' || line[line.size() - 2] == '\\') {
    return std::nullopt;
  }
  line = line.substr(1, line.size() - 2);
  std::vector<std::string> cells;
  std::size_t start = 0;
  // Runs one position past the end so that the last cell is pushed as well. `| a | b |` gives "a"
  // and "b", and `||` gives one empty cell.
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || (line[i] == '|' && (i == 0 || line[i - 1] != '\\'))) {
      // The backslash of an escaped bar stays in the cell, since escape_cell writes the actual
      // values the same way.
      cells.emplace_back(trim(line.substr(start, i - start)));
      start = i + 1;
    }
  }
  return cells;
}

// Walks the lines with one cursor, i_, which parse(), continued() and expectation() all move
// forward. The lines are views into the text given to the constructor, so that text must outlive
// the parser.
class Parser {
 public:
  Parser(std::string_view file, std::string_view text) : file_(file) {
    std::size_t start = 0;
    // With <=, text ending in a line break yields one more, empty line, and empty text yields a
    // single one. Both are skipped later, and line numbers are unaffected.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      // Files with Windows line ends parse alike; a carriage return left in place would stop a
      // table line from ending in its bar.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      start = end + 1;
    }
  }

  // A params: line is held until the next statement takes it, so one still held at a new case or
  // at the end of the file is an error. Names have to differ within one file only.
  std::vector<Case> parse() {
    std::vector<Case> cases;
    std::set<std::string, std::less<>> names;
    std::optional<std::pair<std::size_t, std::string>> params;
    // The first error replaces the whole result: cases already parsed from this file are dropped
    // and one case named "format" is returned in their place.
    auto fail = [&](std::size_t line, std::string message) {
      Case bad;
      bad.file = file_;
      bad.name = "format";
      bad.line = line;
      bad.format_error = file_ + ":" + std::to_string(line) + ": " + message;
      return std::vector<Case>{bad};
    };
    while (i_ < lines_.size()) {
      const std::string_view line = lines_[i_];
      // After the increment i_ is both the number of this line counted from 1 and the index of the
      // line after it, which is where continued() and expectation() start reading.
      const std::size_t number = ++i_;
      if (skippable(line)) continue;
      if (starts_with(line, "=== ")) {
        if (params) return fail(params->first, "params: without a statement after it");
        std::string name(trim(line.substr(4)));
        if (name.empty()) return fail(number, "a case needs a name");
        if (!names.insert(name).second) return fail(number, "a second case named '" + name + "'");
        Case& c = cases.emplace_back();
        c.file = file_;
        c.name = std::move(name);
        c.line = number;
        continue;
      }
      if (cases.empty()) return fail(number, "text before the first '=== name' line");
      if (starts_with(line, "params:")) {
        if (params) return fail(number, "two params: lines for one statement");
        // Only the text is stored here; whether it is a JSON object of usable values is decided in
        // run_case.
        params.emplace(number, continued(line.substr(7)));
        continue;
      }
      Step step;
      step.line = number;
      std::string_view rest;
      if (starts_with(line, "> ")) {
        rest = line.substr(2);
      } else if (line.front() == '?') {
        const std::size_t space = line.find(' ');
        const std::string_view marker = line.substr(0, space);
        // A lone "?" without a blank after it is refused too. In that case the marker is the whole
        // line, which the message then quotes.
        if (space == std::string_view::npos ||
            (marker != "?" && marker != "?~" && marker != "?ro" && marker != "?ro~")) {
          return fail(number, "unknown marker '" + std::string(marker) + "'");
        }
        step.check = true;
        // The marker carries two independent flags: "?ro~" is read-only with rows in any order,
        // "?~" only the latter.
        step.readonly = marker.find("ro") != std::string_view::npos;
        step.unordered = marker.back() == '~';
        rest = line.substr(space + 1);
      } else {
        return fail(number, "expected '=== name', '> statement', '? statement' or 'params:', got '" +
                                std::string(line) + "'");
      }
      // Must come before expectation() is called, so that the cursor has passed the indented lines
      // of the statement and stands where the expected result may begin.
      step.statement = continued(rest);
      if (trim(step.statement).empty()) return fail(number, "empty statement");
      if (params) {
        step.params = std::move(params->second);
        // Parameters hold for one statement only; the next one starts without any unless it has
        // its own line.
        params.reset();
      }
      if (step.check) {
        if (auto error = expectation(step.expect, number)) return fail(error->line, error->message);
      }
      cases.back().steps.push_back(std::move(step));
    }
    if (params) return fail(params->first, "params: without a statement after it");
    // Can only be checked once all lines are read, because steps are added to the last case as
    // they come.
    for (const Case& c : cases) {
      if (c.steps.empty()) return fail(c.line, "case '" + c.name + "' has no statement");
    }
    return cases;
  }

 private:
  // A comment needs its # in the first column. An indented one directly below a statement is taken
  // as part of that statement.
  static bool skippable(std::string_view line) { return trim(line).empty() || line.front() == '#'; }

  // The text of a statement (or params) line with the lines after it that
  // start with two blanks, joined by line breaks.
  std::string continued(std::string_view first) {
    std::string text(first);
    // A blank line or a comment line ends the text, even if more indented lines follow.
    while (i_ < lines_.size() && starts_with(lines_[i_], "  ") && !trim(lines_[i_]).empty()) {
      text += '\n';
      // Removes just the two blanks that mark a continuation. Deeper indentation is kept, so a
      // line indented by four blanks still starts with two.
      text += lines_[i_].substr(2);
      ++i_;
    }
    return text;
  }

  // Fills out and returns nothing on success, otherwise returns the error. Blank lines and
  // comments may stand between the statement and its expected result.
  std::optional<FormatError> expectation(Expectation& out, std::size_t statement_line) {
    while (i_ < lines_.size() && skippable(lines_[i_])) ++i_;
    // No line is left to blame, so the error points at the statement itself.
    if (i_ == lines_.size()) return FormatError{statement_line, "a '?' statement without what it must give"};
    const std::string_view line = lines_[i_];
    const std::size_t number = ++i_;
    if (trim(line) == "-") {
      out.kind = Expectation::Kind::Nothing;
      return std::nullopt;
    }
    if (starts_with(line, "!~ ") || starts_with(line, "! ")) {
      const bool contains = line[1] == '~';
      out.kind = contains ? Expectation::Kind::ErrorContains : Expectation::Kind::Error;
      out.error = std::string(trim(line.substr(contains ? 3 : 2)));
      if (out.error.empty()) return FormatError{number, "an empty error text"};
      return std::nullopt;
    }
    // Whatever is not "-" or an error line must be a table, and its first line is the header. A
    // header with no rows below it is valid and expects an empty result with those columns.
    auto header = split_row(line);
    if (!header) {
      return FormatError{number, "expected a table, '-', '! error' or '!~ error', got '" + std::string(line) + "'"};
    }
    out.kind = Expectation::Kind::Table;
    out.header = std::move(*header);
    // The table ends at the first line that does not start with a bar, so a blank line or a
    // comment between rows cuts it off.
    while (i_ < lines_.size() && trim(lines_[i_]).starts_with('|')) {
      auto row = split_row(lines_[i_]);
      // Moved on before the checks, so that i_ is the number of this row, counted from 1, in both
      // messages.
      ++i_;
      if (!row) return FormatError{i_, "a table line must start and end with '|'"};
      if (row->size() != out.header.size()) {
        return FormatError{i_, "a row of " + std::to_string(row->size()) + " cells under a header of " +
                                   std::to_string(out.header.size())};
      }
      out.rows.push_back(std::move(*row));
    }
    return std::nullopt;
  }

  std::string file_;
  std::vector<std::string_view> lines_;
  std::size_t i_ = 0;
};

// Keeps ASCII letters and digits and turns each run of other characters into one underscore, with
// none at either end. File "match-all.cases" with case "a  b!" gives "match_all_a_b". Different
// cases can end up with the same name, which load_corpus sorts out with a number.
std::string test_name_of(const Case& c) {
  const std::string stem = c.file.substr(0, c.file.rfind('.'));
  std::string out;
  for (char ch : stem + "_" + c.name) {
    const bool word = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (word) {
      out += ch;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Line breaks and other control characters are escaped so that a value always fits on one table
// line. The closing quote also means that a string cell never ends in a backslash, which split_row
// relies on.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\'';
  for (char ch : s) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken
        // for control characters. As it is, UTF-8 text passes through unchanged, while byte 0x1b
        // becomes \x1b.
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
          out += "\\x";
          out += kHex[static_cast<unsigned char>(ch) >> 4];
          out += kHex[static_cast<unsigned char>(ch) & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '\'';
}

// With the sizes equal and every key present there is no room for another key. This holds as long
// as the keys passed in are distinct.
bool has_exactly(const sdk::JsonValue& v, std::initializer_list<const char*> keys) {
  if (!v.is_object() || v.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!v.contains(key)) return false;
  }
  return true;
}

// Gives a string without quotes, for labels, types and ids, and anything else as its JSON text.
std::string text_of(const sdk::JsonValue& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Declared ahead because maps contain values and values contain maps.
void append_value(std::string& out, const sdk::JsonValue& v);

// `{k: v, ...}`; JSON objects already keep their keys in byte order.
void append_map(std::string& out, const sdk::JsonValue& object) {
  out += '{';
  bool first = true;
  for (const auto& [key, item] : object.items()) {
    if (!first) out += ", ";
    first = false;
    // Keys are written bare, neither quoted nor escaped; only the values go through append_value.
    out += key;
    out += ": ";
    append_value(out, item);
  }
  out += '}';
}

// Nodes, relationships and paths arrive as plain JSON objects and are told apart by their exact
// set of keys. A map that happens to have the same keys and kinds of value is therefore rendered
// the same way.
void append_value(std::string& out, const sdk::JsonValue& v) {
  using Type = sdk::JsonValue::value_t;
  switch (v.type()) {
    case Type::null: out += "null"; return;
    case Type::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Type::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    // Kept apart from the signed case so that numbers above the int64 range print correctly.
    case Type::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Type::number_float: out += python_float(v.get<double>()); return;
    case Type::string: append_quoted(out, v.get_ref<const std::string&>()); return;
    case Type::array: {
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        append_value(out, v[i]);
      }
      out += ']';
      return;
    }
    case Type::object: break;
    default: out += v.dump(); return;
  }
  // A node such as {"id": 3, "labels": ["B", "A"], "properties": {"x": 1}} becomes (:A:B {x: 1}).
  // The id is not shown, and the labels are sorted so that their order in the result does not
  // matter.
  if (has_exactly(v, {"id", "labels", "properties"}) && v["labels"].is_array() && v["properties"].is_object()) {
    std::vector<std::string> labels;
    for (const auto& label : v["labels"]) labels.push_back(text_of(label));
    std::sort(labels.begin(), labels.end());
    out += '(';
    for (const std::string& label : labels) out += ":" + label;
    if (!v["properties"].empty()) {
      if (!labels.empty()) out += ' ';
      append_map(out, v["properties"]);
    }
    out += ')';
    return;
  }
  // Shown by type and properties only, as in [:R {w: 0.5}]. Two relationships that differ just in
  // their ids or ends look the same.
  if (has_exactly(v, {"id", "properties", "source", "target", "type"}) && v["properties"].is_object()) {
    out += "[:" + text_of(v["type"]);
    if (!v["properties"].empty()) {
      out += ' ';
      append_map(out, v["properties"]);
    }
    out += ']';
    return;
  }
  if (has_exactly(v, {"edges", "length", "nodes"}) && v["edges"].is_array() && v["nodes"].is_array()) {
    const auto& nodes = v["nodes"];
    const auto& edges = v["edges"];
    out += '<';
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // The edge before node i is edge i - 1: nodes 1 and 2 with edge 7 give <(1), [7], (2)>. A
      // question mark stands in where the edge list is too short, which avoids reading past its
      // end.
      if (i) out += ", [" + (i - 1 < edges.size() ? text_of(edges[i - 1]) : std::string("?")) + "], ";
      out += "(" + text_of(nodes[i]) + ")";
    }
    out += '>';
    return;
  }
  append_map(out, v);
}

// Parameter values from their JSON text.
std::optional<graph::PropertyValue> to_property(const sdk::JsonValue& v) {
  using graph::PropertyValue;
  using Type = sdk::JsonValue::value_t;
  switch (v.type()) {
    case Type::null: return PropertyValue::null();
    case Type::boolean: return PropertyValue::boolean(v.get<bool>());
    case Type::number_integer: return PropertyValue::integer(v.get<std::int64_t>());
    case Type::number_unsigned:
      // Integers are signed 64-bit on the other side, so 9223372036854775808 is refused here
      // instead of wrapping to a negative number.
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return PropertyValue::integer(static_cast<std::int64_t>(v.get<std::uint64_t>()));
    case Type::number_float: return PropertyValue::floating(v.get<double>());
    case Type::string: return PropertyValue::string(v.get_ref<const std::string&>());
    case Type::array: {
      PropertyValue::Array items;
      for (const auto& item : v) {
        auto p = to_property(item);
        // One value that cannot be converted makes the whole array or map fail, at any depth.
        if (!p) return std::nullopt;
        items.push_back(std::move(*p));
      }
      return PropertyValue::array(std::move(items));
    }
    case Type::object: {
      PropertyValue::Map entries;
      for (const auto& [key, item] : v.items()) {
        auto p = to_property(item);
        if (!p) return std::nullopt;
        entries.insert_or_assign(key, std::move(*p));
      }
      return PropertyValue::map(std::move(entries));
    }
    default: return std::nullopt;
  }
}

using Result = std::expected<sdk::models::QueryResult, sdk::TavriskError>;

// Cells hold rendered and escaped text, so they compare directly with the cells split_row cut from
// the file.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// Column names are only escaped, while values are rendered first and then escaped. The order
// matters, because a bar inside a rendered string has to be escaped too.
Table table_of(const sdk::models::QueryResult& result) {
  Table t;
  for (const std::string& column : result.columns) t.header.push_back(escape_cell(column));
  for (std::size_t r = 0; r < result.records.size(); ++r) {
    auto& row = t.rows.emplace_back();
    for (const auto& cell : result.records.row(r)) {
      row.push_back(escape_cell(render_value(sdk::models::to_json(result.records, cell))));
    }
  }
  return t;
}

// The table as it would be written in a case, columns aligned.
std::string table_text(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  // Widths count bytes, so columns with non-ASCII text can look uneven. This affects only the
  // printed message, never the comparison.
  std::vector<std::size_t> width(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) width[c] = header[c].size();
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size() && c < width.size(); ++c) width[c] = std::max(width[c], row[c].size());
  }
  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    out += '|';
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // Compares before subtracting, because the sizes are unsigned and a cell wider than its
      // column would otherwise give a huge padding.
      const std::size_t pad = c < width.size() && width[c] > cells[c].size() ? width[c] - cells[c].size() : 0;
      out += ' ' + cells[c] + std::string(pad, ' ') + " |";
    }
    out += '\n';
  };
  line(header);
  for (const auto& row : rows) line(row);
  return out;
}

// Writes the expectation back in the notation of the case files, so that it lines up with
// actual_text in a failure message.
std::string expected_text(const Expectation& e) {
  switch (e.kind) {
    case Expectation::Kind::Table: return table_text(e.header, e.rows);
    case Expectation::Kind::Nothing: return "-\n";
    case Expectation::Kind::Error: return "! " + e.error + "\n";
    case Expectation::Kind::ErrorContains: return "!~ " + e.error + "\n";
  }
  return {};
}

std::string actual_text(const Result& result) {
  if (!result) return "! " + result.error().to_string() + "\n";
  // Only a result without columns counts as nothing. A query that returns columns but no rows
  // prints as a header alone.
  if (result->columns.empty() && result->records.empty()) return "-\n";
  const Table t = table_of(*result);
  return table_text(t.header, t.rows);
}

// An expected error never matches a successful result, and the other two kinds never match an
// error. Columns must agree in name and order even where the rows may come in any order.
bool matches(const Step& step, const Result& result) {
  const Expectation& e = step.expect;
  switch (e.kind) {
    case Expectation::Kind::Error: return !result && result.error().to_string() == e.error;
    case Expectation::Kind::ErrorContains:
      return !result && result.error().to_string().find(e.error) != std::string::npos;
    case Expectation::Kind::Nothing: return result && result->columns.empty() && result->records.empty();
    case Expectation::Kind::Table: {
      if (!result) return false;
      Table t = table_of(*result);
      if (t.header != e.header) return false;
      if (!step.unordered) return t.rows == e.rows;
      // Sorts copies on both sides, leaving the step as it was for the failure message. Repeated
      // rows still count: a, a, b does not match a, b, b.
      auto expected = e.rows;
      std::sort(expected.begin(), expected.end());
      std::sort(t.rows.begin(), t.rows.end());
      return t.rows == expected;
    }
  }
  return false;
}

}  // namespace

std::vector<Case> parse_cases(std::string_view file, std::string_view text) { return Parser(file, text).parse(); }

std::vector<Case> load_corpus(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  // Looks at the directory itself, not at folders inside it, and throws if it cannot be opened.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".cases") files.push_back(entry.path());
  }
  // The order of directory entries is unspecified. Sorting keeps the order of the cases, and the
  // numbers given to repeated names, the same between runs.
  std::sort(files.begin(), files.end());
  std::vector<Case> all;
  std::map<std::string, int> used;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (Case& c : parse_cases(path.filename().string(), text.str())) {
      c.test_name = test_name_of(c);
      // The count runs across all files: the first use of a name keeps it, the second gets "_2",
      // the third "_3".
      if (const int n = ++used[c.test_name]; n > 1) c.test_name += "_" + std::to_string(n);
      all.push_back(std::move(c));
    }
  }
  return all;
}

// Takes the shortest digits that read back as the same double and lays them out as Python's repr
// does. 100 comes as "1e+02" and leaves as "100.0"; 1e16 leaves as "1e+16".
std::string python_float(double value) {
  // NaN and the infinities have no digits or exponent to take apart, so they must be dealt with
  // before the code below.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  // The longest finite double takes 24 characters in this form, so the buffer is ample.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));  // e.g. "-1.25e+20", "1e-05"
  std::string out;
  // The sign is set aside as text, which is why negative zero comes out as "-0.0".
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char ch : text.substr(0, e)) {
    if (ch != '.') digits += ch;
  }
  int exponent = 0;
  const char* first = text.data() + e + 1;
  // from_chars accepts a minus sign but not a plus sign.
  if (*first == '+') ++first;
  std::from_chars(first, text.data() + text.size(), exponent);
  // Exponents from -4 to 15 are written out in full: 0.0001 stays as it is, while 0.00001 becomes
  // "1e-05", its exponent padded to two digits.
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    const std::string magnitude = std::to_string(std::abs(exponent));
    if (magnitude.size() < 2) out += '0';
    out += magnitude;
  } else if (exponent >= 0) {
    // The number of digits before the point. For 1.25 the digits are 125 and whole is 1; for 100
    // there is one digit and whole is 3, so two zeros and ".0" are added.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits + std::string(whole - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  } else {
    // For 0.0025 the digits are 25 and the exponent is -3, which puts two zeros after the point.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

std::string render_value(const sdk::JsonValue& value) {
  std::string out;
  append_value(out, value);
  return out;
}

// Only bars are escaped. Backslashes already in the text stay single, and split_row leaves both as
// they are, so the two sides agree.
std::string escape_cell(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '|') out += '\\';
    out += ch;
  }
  return out;
}

// Returns nothing if the case passes, otherwise a text with all failures found, each headed by the
// file and line of its step.
std::optional<std::string> run_case(const Case& c) {
  if (!c.format_error.empty()) return c.format_error;
  // Each case has its own client, and its steps share it.
  sdk::EmbeddedClient client;
  std::string failures;
  for (const Step& step : c.steps) {
    const std::string where = c.file + ":" + std::to_string(step.line) + ": ";
    sdk::QueryParams params;
    if (!step.params.empty()) {
      // Parsing without exceptions gives a discarded value for bad JSON. That is not an object, so
      // it ends in the same message as an array or a bare number.
      const auto json = sdk::JsonValue::parse(step.params, nullptr, false);
      auto converted = json.is_object() ? to_property(json) : std::nullopt;
      if (!converted) {
        if (!failures.empty()) failures += '\n';
        return failures + where + "params: is not a JSON object of parameter values: " + step.params;
      }
      params = std::move(converted->as_map());
    }
    // Without a params: line no values are given at all, as from Python.
    const sdk::QueryParams* given = step.params.empty() ? nullptr : &params;
    Result result = step.readonly ? client.query_readonly(sdk::kDefaultGraph, step.statement, given)
                                  : client.query(sdk::kDefaultGraph, step.statement, given);
    if (!step.check) {
      // A failed set-up step ends the case, since the steps after it would run on a state they do
      // not expect. Differences found earlier are still returned with it.
      if (!result) {
        if (!failures.empty()) failures += '\n';
        return failures + where + "set-up statement failed: " + result.error().to_string() + "\n" + step.statement;
      }
      continue;
    }
    // Later steps still run, so one pass shows every difference.
    if (!matches(step, result)) {
      if (!failures.empty()) failures += '\n';
      failures += where + (step.unordered ? "(rows in any order) " : "") + step.statement + "\nexpected:\n" +
                  expected_text(step.expect) + "actual:\n" + actual_text(result);
    }
  }
  if (failures.empty()) return std::nullopt;
  return failures;
}

}  // namespace tavrisk::corpus
