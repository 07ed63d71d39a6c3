// Semantic validation of a built, star-expanded Query: what the grammar
// accepts but the engine cannot run as meant. `validate` returns the first
// failing rule as a `ValidationError`; `parse_query` turns it into a
// ParseError of kind SemanticError with the same text.
//
// Ownership: pure functions over a borrowed Query; a ValidationError owns its
// texts. No state, no locks.
#pragma once

#include "query/parser/ast.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tavrisk::query::parser {

class ValidationError {
 public:
  enum class Kind : std::uint8_t {
    DuplicateColumn,               // name
    UnionColumnsDiffer,            // the main query's names, the part's names
    MixedUnion,
    CreateBoundNode,               // variable
    CreateTypeCount,
    CreateUndirected,
    CreateVariableLength,
    CreateBoundRelationship,       // variable
    MergeTypeCount,
    MergeVariableLength,
    MergeBoundVariable,            // variable
    MergeNullProperty,             // property key
    CollectionInPattern,           // variable
    PatternInSetValue,
    OrderByOutOfScope,             // variable
    OrderByAggregateWithGrouping,
    OrderByNewAggregate,
    UnboundWriteTarget,            // variable
  };

  // A kind without payload, or with one name.
  explicit ValidationError(Kind kind, std::string name = {}) : kind_(kind), name_(std::move(name)) {}
  static ValidationError union_columns_differ(std::vector<std::string> main, std::vector<std::string> part) {
    ValidationError e(Kind::UnionColumnsDiffer);
    e.main_columns_ = std::move(main);
    e.part_columns_ = std::move(part);
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // The variable, column or key the error names; empty for the other kinds.
  const std::string& name() const noexcept { return name_; }
  const std::vector<std::string>& main_columns() const noexcept { return main_columns_; }
  const std::vector<std::string>& part_columns() const noexcept { return part_columns_; }

  // The message users read after "Semantic error: ".
  std::string to_string() const;

  friend bool operator==(const ValidationError&, const ValidationError&) = default;

 private:
  Kind kind_;
  std::string name_;
  std::vector<std::string> main_columns_;
  std::vector<std::string> part_columns_;
};

using Validated = std::expected<void, ValidationError>;

// Every rule, in this order: ORDER BY scope of the RETURN and of the WITH;
// repeated column names of the RETURN and of the WITH; UNION parts (no mix
// of UNION and UNION ALL, equal column names, each part valid); what CREATE
// and MERGE may write (also inside FOREACH and a CALL { } subquery), and
// that SET, REMOVE and DELETE change only variables the query binds before
// them; patterns as SET values; variables bound to a list or map used in a
// pattern.
Validated validate(const Query& query);

// ORDER BY after a projection that aggregates or is DISTINCT may use only
// what the projection keeps, and may not bring in an aggregate of its own.
Validated validate_order_by_scope(const std::vector<ReturnItem>& items, bool distinct,
                                  const std::optional<OrderByClause>& order_by);

// A call of one of the ten aggregate functions (count, sum, avg, min, max,
// collect, stdev, stdevp, percentileCont, percentileDisc; any letter case).
bool is_aggregate_call(const Expression& expr) noexcept;
// The expression or one of its direct operands is an aggregate call (one
// level: 1 + count(x) does, 1 + 2 * count(x) does not).
bool contains_aggregate(const Expression& expr) noexcept;

}  // namespace tavrisk::query::parser
