// PreparedExpression: one expression made ready for evaluation over many rows.
//
// Operators that evaluate the same expression row after row (filters, sort
// keys, projections) prepare it once. Expressions built from literals,
// property reads and operators are turned into a flat program that runs
// without recursion, keeps where each row binds its variables and where the
// store keeps each property, and borrows every value it reads. Anything the
// program does not handle in a row (a node operand, a result that needs
// storage, an error) sends that row to the general evaluator, so results and
// errors are exactly those of eval_expression.
//
// Ownership: refers to the expression, which must outlive it and stay where
// it is (the program points into its literals and names). Owned by one
// operator and used by one thread at a time (evaluation updates its
// remembered positions); no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/record/property_read.h"
#include "query/executor/record/record.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class PreparedExpression {
 public:
  explicit PreparedExpression(const Expression& expr);

  PreparedExpression(const PreparedExpression&) = delete;
  PreparedExpression& operator=(const PreparedExpression&) = delete;
  PreparedExpression(PreparedExpression&&) noexcept = default;
  PreparedExpression& operator=(PreparedExpression&&) noexcept = default;

  // As eval_into(expression, row, store, out).
  std::expected<void, ExecutionError> eval_into(const Record& row, const GraphStore& store, EvalSlot& out);
  // As eval_expression(expression, row, store).
  ExecResult<Value> eval(const Record& row, const GraphStore& store);

  const Expression& expression() const noexcept { return *expr_; }
  // Whether rows normally take the flat program (for tests and EXPLAIN-free diagnostics).
  bool compiled() const noexcept { return !program_.empty(); }

 private:
  // PropertyLiteral fuses the commonest shape, var.key <op> literal.
  enum class Code : std::uint8_t { Literal, Property, Binary, Unary, PropertyLiteral };
  struct Step {
    Code code;
    std::uint8_t op = 0;  // BinaryOp or UnaryOp
    const PropertyValue* literal = nullptr;
    PropView literal_view;  // the literal's view, made once
    std::string_view variable;
    std::string_view key;
    // Where the last row bound the variable: position and name block.
    std::uint32_t binding = 0;
    Name binding_name;  // held, so its block cannot be reused for another name
    // Where the store keeps the property for nodes.
    const graph::storage::ColumnStore* columns = nullptr;
    const graph::storage::Column* column = nullptr;
    const void* columns_data = nullptr;
  };

  // Runs the program; false sends the row to the general evaluator.
  bool run(const Record& row, const GraphStore& store, PropView& out);
  [[gnu::always_inline]] inline bool load_property(Step& step, const Record& row, const GraphStore& store,
                                                   PropView& out);

  static constexpr std::size_t kMaxStack = 16;

  const Expression* expr_;
  // What rows the program does not handle are evaluated from.
  BoundExpr general_;
  std::vector<Step> program_;
  ColumnIndexCache columns_cache_;
};

}  // namespace tavrisk::executor
