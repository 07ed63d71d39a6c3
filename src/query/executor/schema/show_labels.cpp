#include "query/executor/schema/show_labels.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "graph/store.h"
#include "query/executor/schema/schema_rows.h"

namespace tavrisk::executor {

ShowLabelsOperator::ShowLabelsOperator() : RowListOperator({"label"}, "ShowLabels") {}

ExecResult<RowList> ShowLabelsOperator::compute_rows(const GraphStore& store) {
  // Deleting a label's last node leaves its entry empty: such a label is gone.
  std::vector<std::string_view> labels;
  for (const auto& [label, members] : store.label_index()) {
    if (!members.empty()) labels.push_back(label);
  }
  std::sort(labels.begin(), labels.end());
  RowList rows = new_rows();
  rows.reserve(labels.size());
  for (std::string_view label : labels) rows.add(text_value(label));
  return rows;
}

}  // namespace tavrisk::executor
