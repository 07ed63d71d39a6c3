/*
 * Turns registry snapshots and failures into what hierarchy statements return. Column names and
 * row values are matched by position alone, so the two lists have to change together.
 */
#include "query/executor/hierarchy/hierarchy_rows.h"

#include <cstdint>
#include <limits>

namespace tavrisk::executor {

namespace {

Value text(std::string_view s) { return Value(graph::PropertyValue::string(s)); }

// Counts and sizes are unsigned in the registry; none comes near 2^63, and a
// value that did would show as the largest Integer rather than wrap.
Value count(std::uint64_t n) {
  // The comparison is made while the number is still unsigned: 2^63 is above kMax and becomes 2^63
  // - 1, where casting first would give a negative Integer.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return Value(graph::PropertyValue::integer(static_cast<std::int64_t>(n > kMax ? kMax : n)));
}

}  // namespace

const std::vector<std::string>& hierarchy_info_columns() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> columns = {"name",  "encoding",         "nodes",        "edges",
                                                   "width", "measure",          "aggregates",   "bytes",
                                                   "structural_bytes", "rollup_bytes", "stale", "status"};
  return columns;
}

void add_info_row(RowList& rows, const index::hierarchy::HierarchyInfo& info) {
  std::string aggregates;
  for (const std::string& a : info.aggregates) {
    // The comma goes before every name but the first: "a" and "b" give "a,b", and no aggregates
    // give an empty string, not null.
    if (!aggregates.empty()) aggregates += ',';
    aggregates += a;
  }
  // An absent width or measure shows as null, while an absent encoding or declined reason shows as
  // a word. Those two words come from separate fields, each tested by itself.
  rows.add(text(info.name), text(info.encoding ? *info.encoding : "declined"), count(info.nodes), count(info.edges),
           info.width ? count(*info.width) : Value::null(), info.measure ? text(*info.measure) : Value::null(),
           text(aggregates), count(info.bytes), count(info.structural_bytes), count(info.rollup_bytes),
           Value(graph::PropertyValue::boolean(info.stale)),
           text(info.declined_reason ? *info.declined_reason : "ok"));
}

ExecutionError hierarchy_error(const index::hierarchy::HierarchyError& error) {
  return ExecutionError::runtime(error.to_string());
}

}  // namespace tavrisk::executor
