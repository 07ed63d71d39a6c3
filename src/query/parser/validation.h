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

// How large one statement may be. Plans grow one operator deeper per
// relationship of a path, per path of a MATCH pattern and per clause, and
// running, printing and dropping a plan walks it recursively, so these
// bound the plan's depth (together a few thousand levels, well within any
// thread's stack); the item count bounds the work of one projection. A
// statement beyond any of them is refused before it is planned.
inline constexpr std::size_t kMaxPathRelationships = 1000;  // in one path pattern
inline constexpr std::size_t kMaxPatternPaths = 1000;       // comma-separated paths of one MATCH
inline constexpr std::size_t kMaxStatementClauses = 1000;   // all UNION parts and subqueries together
inline constexpr std::size_t kMaxProjectionItems = 10000;   // items of one RETURN, WITH or ORDER BY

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
    NestedAggregate,               // the inner aggregate's name as written
    AggregatePerElement,           // the aggregate's name as written
    AggregateInWhere,              // the aggregate's name as written
    AggregateInClause,             // the aggregate's name as written, the clause
    UngroupedInAggregate,          // the variable or property access
    UnboundWriteTarget,            // variable
    UnboundVariable,               // variable (check_scope; the executor reports it as its own)
    // The size limits above; the payload is the count found.
    TooManyRelationships,
    TooManyPaths,
    TooManyClauses,
    TooManyItems,
  };

  // A kind without payload, or with one name.
  explicit ValidationError(Kind kind, std::string name = {}) : kind_(kind), name_(std::move(name)) {}
  static ValidationError too_large(Kind kind, std::size_t count) {
    ValidationError e(kind);
    e.count_ = count;
    return e;
  }
  // An aggregate call in a clause that reads one row at a time (SET,
  // CREATE, UNWIND and the like); `clause` is its keyword.
  static ValidationError aggregate_in(std::string name, std::string clause) {
    ValidationError e(Kind::AggregateInClause, std::move(name));
    e.clause_ = std::move(clause);
    return e;
  }
  static ValidationError union_columns_differ(std::vector<std::string> main, std::vector<std::string> part) {
    ValidationError e(Kind::UnionColumnsDiffer);
    e.main_columns_ = std::move(main);
    e.part_columns_ = std::move(part);
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // The variable, column or key the error names; empty for the other kinds.
  const std::string& name() const noexcept { return name_; }
  // The clause an AggregateInClause names; empty for the other kinds.
  const std::string& clause() const noexcept { return clause_; }
  const std::vector<std::string>& main_columns() const noexcept { return main_columns_; }
  const std::vector<std::string>& part_columns() const noexcept { return part_columns_; }
  // What a size limit found; 0 for the other kinds.
  std::size_t count() const noexcept { return count_; }

  // The message users read after "Semantic error: ".
  std::string to_string() const;

  friend bool operator==(const ValidationError&, const ValidationError&) = default;

 private:
  Kind kind_;
  std::string name_;
  std::string clause_;
  std::vector<std::string> main_columns_;
  std::vector<std::string> part_columns_;
  std::size_t count_ = 0;
};

using Validated = std::expected<void, ValidationError>;

// Every rule, in this order: ORDER BY scope of the RETURN and of every WITH;
// repeated column names of the RETURN and of the WITH; UNION parts (no mix
// of UNION and UNION ALL, equal column names, each part valid); what CREATE
// and MERGE may write (also inside FOREACH and a CALL { } subquery), and
// that SET, REMOVE and DELETE change only variables the query binds before
// them; patterns as SET values; variables bound to a list or map used in a
// pattern.
Validated validate(const Query& query);

// The size limits (kMaxPathRelationships and the rest), over the statement
// as written: before star expansion, every UNION part and subquery included.
Validated check_size_limits(const Query& query);

// How many levels the plans of a statement within those limits may nest, at
// most (an estimate from its clauses, paths and relationships); a running
// plan's pulls recurse that deep.
std::size_t plan_nesting_bound(const Query& query);

// Every name the statement reads is in scope where it is read: bound by a
// clause before (a WITH or RETURN passes on only what it lists), by the
// pattern or UNWIND that holds the expression, or declared by the
// expression itself (a comprehension's element, reduce's accumulator, the
// nodes of a pattern comprehension or EXISTS). ORDER BY sees what its
// projection lists and what reaches the projection; a WITH's WHERE sees
// what the WITH lists. Every UNION part and CALL { } subquery is checked.
// The first name out of scope, in text order, fails as UnboundVariable.
// Left to the clauses themselves, which name such a fault in their own
// words when they run: a procedure's arguments, and the property maps of a
// CREATE that no reading clause comes before. A procedure called without
// YIELD binds names not known here: after it, nothing is refused.
Validated check_scope(const Query& query);

// ORDER BY after a projection that aggregates or is DISTINCT may use only
// what the projection keeps, and may not bring in an aggregate of its own.
Validated validate_order_by_scope(const std::vector<ReturnItem>& items, bool distinct,
                                  const std::optional<OrderByClause>& order_by);

// Where aggregates may stand: not inside another aggregate's argument, not
// in a part of an expression that runs per list element, not in a WHERE,
// not in a clause that works row by row (the patterns of CREATE and MERGE,
// SET and MERGE's ON CREATE / ON MATCH SET, DELETE, UNWIND, FOREACH, a
// procedure's arguments); and an item that aggregates reads, outside its
// aggregates, only what its projection groups by, also through a pattern or
// an EXISTS inside it that names a variable bound before the projection.
// Every RETURN and WITH of the statement.
Validated validate_aggregate_placement(const Query& query);

// A call of one of the ten aggregate functions (count, sum, avg, min, max,
// collect, stdev, stdevp, percentileCont, percentileDisc; any letter case).
bool is_aggregate_call(const Expression& expr) noexcept;
// The expression or one of its direct operands is an aggregate call (one
// level: 1 + count(x) does, 1 + 2 * count(x) does not).
bool contains_aggregate(const Expression& expr) noexcept;
// An aggregate call anywhere in the expression (not inside EXISTS).
bool holds_aggregate(const Expression& expr) noexcept;

}  // namespace tavrisk::query::parser
