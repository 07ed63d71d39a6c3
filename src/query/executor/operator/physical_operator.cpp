/*
 * Supplies the defaults an operator inherits when it doesn't override them, and prints description
 * trees. Schema and column types are computed through virtual hooks on first use and then cached,
 * so an operator's bindings and inputs must be final before either is asked for.
 */
#include "query/executor/operator/physical_operator.h"

#include "base/assert.h"

namespace tavrisk::executor {

void OperatorDescription::format_into(std::string& out, std::size_t depth) const {
  if (depth > 0) {
    // Depth 1 gets no blanks and depth 2 gets three before the marker, so a child's marker sits
    // under its parent's name.
    for (std::size_t i = 1; i < depth; ++i) out += "   ";
    out += "+- ";
  }
  out += name;
  if (!details.empty()) {
    out += " (";
    out += details;
    out += ')';
  }
  out += '\n';
  for (const OperatorDescription& child : children) child.format_into(out, depth + 1);
}

std::string OperatorDescription::format(std::size_t depth) const {
  std::string out;
  format_into(out, depth);
  return out;
}

bool PhysicalOperator::try_push_limit(std::size_t) { return false; }

std::optional<std::size_t> PhysicalOperator::rows_after(const OperatorState&) const { return std::nullopt; }

const std::vector<ColumnType>& PhysicalOperator::column_types() const {
  if (!column_types_) {
    column_types_.emplace(output_column_types());
    // One column per slot: evaluators read a slot's cell by its index.
    TAVRISK_ASSERT(column_types_->size() == schema().size());
  }
  return *column_types_;
}

// Sized from the schema, so an operator that overrides only output_schema still passes the size
// check in column_types.
std::vector<ColumnType> PhysicalOperator::output_column_types() const { return value_columns(schema().size()); }

const query::Expression* PhysicalOperator::filter_predicate() const { return nullptr; }

std::vector<std::unique_ptr<PhysicalOperator>*> PhysicalOperator::children_mut() { return {}; }

bool PhysicalOperator::is_mutating() const { return false; }

// The call is virtual, so overriding is_mutating alone changes this answer too.
bool PhysicalOperator::writes() const { return is_mutating(); }

OperatorDescription PhysicalOperator::describe() const { return OperatorDescription{"Unknown", {}, {}}; }

const Schema& PhysicalOperator::schema() const {
  if (!schema_) schema_.emplace(output_schema());
  return *schema_;
}

Schema PhysicalOperator::output_schema() const { return Schema{}; }

Schema extend_schema(const Schema& input, std::initializer_list<const Name*> names) {
  Schema out = input;
  // A null entry is skipped, so a caller can pass an optional name without testing it first.
  for (const Name* name : names) {
    if (name) out.bind(*name);
  }
  return out;
}

}  // namespace tavrisk::executor
