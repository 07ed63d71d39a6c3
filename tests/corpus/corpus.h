// The whole-query corpus: the reader of the *.cases format (see README.md in
// this folder), the text form of result cells, and the run of one case
// against a fresh embedded client. tests/python/test_corpus.py is the same
// in Python; the two must agree on every rendered value.
//
// Ownership: plain values; no lock. Each case runs on its own client.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrisk-sdk/src/models.h"

namespace tavrisk::corpus {

struct Expectation {
  enum class Kind { Table, Nothing, Error, ErrorContains };
  Kind kind = Kind::Nothing;
  // Cells exactly as written in the file (blanks trimmed, `\|` kept).
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::string error;
};

struct Step {
  std::size_t line = 0;  // of the statement's first line
  bool check = false;    // `?`: the result is checked; `>`: set-up
  bool unordered = false;
  bool readonly = false;
  std::string statement;
  std::string params;  // a JSON object's text, or empty
  Expectation expect;
};

struct Case {
  std::string file;  // the file's name, without its folder
  std::string name;
  std::size_t line = 0;
  std::vector<Step> steps;
  // Set when the file could not be read: the case then fails with it.
  std::string format_error;
  // A GoogleTest-safe name, unique over the whole corpus.
  std::string test_name;
};

// The cases of one file; a format error becomes a single failing case.
std::vector<Case> parse_cases(std::string_view file, std::string_view text);
// The cases of every *.cases file of `dir`, files in name order.
std::vector<Case> load_corpus(const std::string& dir);

// The text of one result cell (see the README's table of values).
std::string render_value(const sdk::JsonValue& value);
// Python's repr of a float: shortest round-trip digits, exponent form below
// 1e-4 and from 1e16.
std::string python_float(double value);
// A rendered value as written in a table: `|` becomes `\|`.
std::string escape_cell(std::string_view text);

// Runs the case on a new embedded client; nothing when it passes, else every
// step that failed, each with its expected and actual text. A failed set-up
// statement ends the run.
std::optional<std::string> run_case(const Case& c);

}  // namespace tavrisk::corpus
