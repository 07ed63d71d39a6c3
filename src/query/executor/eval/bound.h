// BoundExpr: an expression compiled once per plan against the schema of the
// rows it reads. Variables are slots, property keys are resolved against the
// store's column tables, literals are held by reference,
// function names are resolved to the library's functions. The evaluators
// (general, filter, projection) walk this form; none of them looks a name up
// in a row.
//
// A name the rows do not bind compiles to a variable without a slot, which
// fails with "Variable not found: <name>" only when a row reaches it.
//
// A part that reads no row and means the same to every evaluator
// (deterministic functions of literals, arithmetic over numbers:
// `toLower('Tennis')`, `$a + 1` once the parameter is bound,
// `date('2024-01-01')`) is computed once here and compiles to a literal of
// its value, so every row reads it as it reads a literal, column filters
// included. A part whose computation fails is left as written, to fail when
// a row reaches it.
//
// Ownership: a BoundExpr points into the Expression it was compiled from (its
// literals and the AST of subqueries and comprehensions), which must outlive
// it and stay where it is; operators keep both side by side. A computed
// literal is held by the BoundExpr itself. Immutable after compilation, so
// any number of threads may evaluate one at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "graph/model/property.h"
#include "query/executor/eval/property_read.h"
#include "query/executor/record/chunk.h"
#include "query/executor/record/record.h"
#include "query/executor/record/schema.h"
#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

struct FunctionDef;
class InListSet;
class InListMemo;

enum class BoundKind : std::uint8_t {
  Literal,    // source is the Literal
  Variable,   // slot, name; `path` for a path variable
  Property,   // slot and name of the variable, key
  Parameter,  // slot of the row binding "$name", if any
  Binary,     // op; args: left, right
  Unary,      // op; args: operand
  Case,       // args: [operand], (when, then)..., [else]
  List,       // args: items
  Map,        // args: entry values, keys from the source MapExpr
  Call,       // args: arguments, function resolved, name from the source Function
  Index,      // args: container, index
  Slice,      // args: list, [start], [end]
  ListComp,    // args: list, map, [filter]; slot: the frame's first slot; locals: the variable
  Quantifier,  // op: QuantifierOp; args: list, predicate; slot, locals as ListComp
  Reduce,      // args: init, list, step; slot; locals: accumulator, variable
  Exists,      // pattern; slot: the frame's first slot
  PatternComp, // pattern; slot
  Other,       // kinds no evaluator knows: null
  TooDeep,    // nesting beyond what the evaluators recurse into: fails when reached
};

enum class QuantifierOp : std::uint8_t { All, Any, None, Single };

// A pattern of EXISTS or of a pattern comprehension, compiled (pattern.h).
struct PatternPlan;

struct BoundExpr {
  BoundKind kind = BoundKind::Literal;
  std::uint8_t op = 0;  // BinaryOp or UnaryOp
  bool path = false;
  // Variable: what reads it takes only the reference (id(), type(), a null
  // test), so a projection hands it on unresolved and a node or relationship
  // deleted earlier in the statement still answers.
  bool reference = false;
  bool has_operand = false;  // Case
  bool has_else = false;     // Case
  bool has_start = false;    // Slice
  bool has_end = false;      // Slice
  bool has_filter = false;   // ListComp
  Slot slot = kNoSlot;
  Name name;  // variable (Variable, Property), "$name" (Parameter)
  PropertyKey key;
  // Call: the library's function, or nullptr for a name it does not know.
  const FunctionDef* function = nullptr;
  const query::Expression* source = nullptr;
  std::vector<BoundExpr> args;
  // The names a comprehension, quantifier or reduce binds in its frame, in
  // slot order from `slot`; sub-expressions read them there.
  std::vector<Name> locals;
  std::shared_ptr<const PatternPlan> pattern;  // Exists, PatternComp
  // Binary IN over a long constant list: its items hashed (in_list_set.h).
  std::shared_ptr<const InListSet> in_set;
  // Binary IN over a list the rows bind: the sets of the lists it meets
  // (in_list_set.h), shared by the copies of this expression.
  std::shared_ptr<InListMemo> in_memo;
  // A literal computed at compilation (source points at it).
  std::shared_ptr<const query::Expression> folded;

  const graph::PropertyValue& literal() const { return source->as<query::Expression::Literal>()->value; }
  query::BinaryOp binary_op() const { return static_cast<query::BinaryOp>(op); }
  query::UnaryOp unary_op() const { return static_cast<query::UnaryOp>(op); }
  // The variable's value in the row, or nullptr when the row does not bind
  // it; a cell of an id column is built into `scratch` (see RowRef::get).
  const Value* bound_in(const RowRef& row, Value& scratch) const noexcept { return row.get(slot, name, scratch); }
};

// Compiles `expr` against `schema`. `store`, when given, resolves property
// keys; the result points into `expr`.
BoundExpr compile_expression(const query::Expression& expr, const Schema& schema,
                             const graph::GraphStore* store = nullptr);

// The names in scope while compiling: the rows' schema, then the frames of
// the comprehensions and patterns around the expression, innermost last. A
// frame's names take the slots after everything outside it, so a name bound
// by a frame shadows the same name outside.
class CompileScope {
 public:
  CompileScope(const Schema& schema, const graph::GraphStore* store) : schema_(schema), store_(store) {}

  // The slot of `name`: the innermost frame binding it, else the schema's.
  Slot find(std::string_view name) const noexcept;
  // The first slot a new frame takes.
  Slot next_slot() const noexcept { return static_cast<Slot>(schema_.size() + frame_names_.size()); }
  // Opens a frame binding `names` (at next_slot()); close it with pop.
  void push(std::span<const Name> names);
  void pop(std::size_t count) { frame_names_.resize(frame_names_.size() - count); }

  BoundExpr compile(const query::Expression& expr, std::size_t depth);
  const graph::GraphStore* store() const noexcept { return store_; }

 private:
  const Schema& schema_;
  const graph::GraphStore* store_;
  std::vector<Name> frame_names_;
};

}  // namespace tavrisk::executor
