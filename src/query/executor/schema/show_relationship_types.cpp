#include "query/executor/schema/show_relationship_types.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "graph/store.h"
#include "query/executor/schema/schema_rows.h"

namespace tavrisk::executor {

ShowRelationshipTypesOperator::ShowRelationshipTypesOperator()
    : RowListOperator({"relationshipType"}, "ShowRelationshipTypes") {}

ExecResult<RowList> ShowRelationshipTypesOperator::compute_rows(const GraphStore& store) {
  // A type stays interned after its last relationship is deleted; only the
  // types with live relationships are listed.
  const auto& names = store.edge_type_names();
  std::vector<std::string_view> types;
  for (std::size_t code = 0; code < names.size(); ++code) {
    if (store.edge_count_for_type(static_cast<std::uint16_t>(code)) > 0) types.push_back(names[code]);
  }
  std::sort(types.begin(), types.end());
  RowList rows = new_rows();
  rows.reserve(types.size());
  for (std::string_view type : types) rows.add(text_value(type));
  return rows;
}

}  // namespace tavrisk::executor
