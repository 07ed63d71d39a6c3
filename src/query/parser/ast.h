// The query AST: `Query` with its clause records, `Expression`, and the graph
// patterns that clauses and expressions hold.
//
// Ownership: plain owned values. Every record owns its texts, lists and
// children; copying a tree copies everything, so two trees never share
// storage. No locks: a tree is built by one thread and afterwards only read
// (a const tree may be read from any number of threads).
//
// Depth: the builders refuse expression trees deeper than
// `kMaxExpressionDepth`, so the recursive walks here (copy, equality, debug
// text) and the evaluator's stay within a bounded stack. Destroying a tree
// never recurses deeper than a fixed bound, whatever its depth.
#pragma once

#include "graph/model/hash.h"
#include "graph/model/property.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavrisk::query {

using graph::PropertyValue;

// Deepest expression tree the builders hand out, in levels of nested
// expressions; the expressions inside a pattern or WHERE of an expression
// (EXISTS, pattern comprehension) are one level below it.
inline constexpr std::size_t kMaxExpressionDepth = 1000;

// An owned child with value semantics: copying copies the pointee, equality
// compares the pointees. Empty stands for an absent optional child.
template <class T>
class Box {
 public:
  Box() noexcept = default;
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  T& operator*() noexcept { return *ptr_; }
  const T& operator*() const noexcept { return *ptr_; }
  T* operator->() noexcept { return ptr_.get(); }
  const T* operator->() const noexcept { return ptr_.get(); }
  T* get() noexcept { return ptr_.get(); }
  const T* get() const noexcept { return ptr_.get(); }
  void reset() noexcept { ptr_.reset(); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

enum class BinaryOp : std::uint8_t {
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  And,
  Or,
  Add,
  Sub,
  Mul,
  Div,
  Pow,
  Xor,
  Mod,
  StartsWith,
  EndsWith,
  Contains,
  In,
  RegexMatch,
};

// The comparison with its operands swapped: `a < b` is `b > a`. Any other
// operator as it is.
constexpr BinaryOp turned_round(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::Lt: return BinaryOp::Gt;
    case BinaryOp::Le: return BinaryOp::Ge;
    case BinaryOp::Gt: return BinaryOp::Lt;
    case BinaryOp::Ge: return BinaryOp::Le;
    default: return op;
  }
}

// =, <>, <, <=, >, >=.
constexpr bool is_comparison(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
      return true;
    default:
      return false;
  }
}

// STARTS WITH, ENDS WITH, CONTAINS.
constexpr bool is_string_predicate(BinaryOp op) noexcept {
  return op == BinaryOp::StartsWith || op == BinaryOp::EndsWith || op == BinaryOp::Contains;
}

enum class UnaryOp : std::uint8_t { Not, Minus, IsNull, IsNotNull };

enum class Direction : std::uint8_t { Outgoing, Incoming, Both };

enum class PathType : std::uint8_t { Normal, Shortest, AllShortest };

// Debug names: the enumerator names ("Gt", "IsNotNull", "Outgoing", ...).
std::string_view debug_name(BinaryOp op) noexcept;
std::string_view debug_name(UnaryOp op) noexcept;
std::string_view debug_name(Direction d) noexcept;
std::string_view debug_name(PathType t) noexcept;

struct PathPattern;
struct WhereClause;

// The comma-separated paths of one pattern.
struct Pattern {
  std::vector<PathPattern> paths;
  friend bool operator==(const Pattern&, const Pattern&);
};

// Kind numbers follow the alternatives of `Expression::Node`.
enum class ExprKind : std::uint8_t {
  Property,
  Literal,
  Binary,
  Unary,
  Function,
  Variable,
  Case,
  Index,
  ListSlice,
  ExistsSubquery,
  ListComprehension,
  PredicateFunction,
  Reduce,
  PatternComprehension,
  PathVariable,
  Parameter,
  ListExpr,
  MapExpr,
};

// Where the executor keeps what a call site's function name resolved to, so
// the name is matched once rather than on every row. Starts empty and is
// filled on the first evaluation; it may be filled by several threads at once,
// all storing the same pointer. A copy starts empty again (the copy's name may
// be changed before it runs), and the slot takes no part in equality.
class ResolvedCall {
 public:
  ResolvedCall() noexcept = default;
  ResolvedCall(const ResolvedCall&) noexcept {}
  ResolvedCall& operator=(const ResolvedCall&) noexcept {
    target_.store(nullptr, std::memory_order_relaxed);
    return *this;
  }
  const void* load() const noexcept { return target_.load(std::memory_order_acquire); }
  void store(const void* target) const noexcept { target_.store(target, std::memory_order_release); }
  friend bool operator==(const ResolvedCall&, const ResolvedCall&) noexcept { return true; }

 private:
  mutable std::atomic<const void*> target_{nullptr};
};

class Expression {
 public:
  // variable.property
  struct Property {
    std::string variable;
    std::string property;
    friend bool operator==(const Property&, const Property&) = default;
  };
  // A literal value; lists and maps here hold literals only.
  struct Literal {
    PropertyValue value;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  struct Binary {
    Box<Expression> left;
    BinaryOp op = BinaryOp::Eq;
    Box<Expression> right;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  // NOT, unary minus, IS NULL, IS NOT NULL.
  struct Unary {
    UnaryOp op = UnaryOp::Not;
    Box<Expression> expr;
    friend bool operator==(const Unary&, const Unary&) = default;
  };
  // name(args); count(*) is "count" without arguments; a label test x:A:B is
  // "hasLabels" with [x, list of label names].
  struct Function {
    std::string name;
    std::vector<Expression> args;
    bool distinct = false;
    ResolvedCall resolved;
    friend bool operator==(const Function&, const Function&) = default;
  };
  // A variable; "*" stands for RETURN * / WITH * until star expansion.
  struct Variable {
    std::string name;
    friend bool operator==(const Variable&, const Variable&) = default;
  };
  // CASE operand? (WHEN w THEN t)+ (ELSE e)? END; empty boxes are absent parts.
  struct Case {
    Box<Expression> operand;
    std::vector<std::pair<Expression, Expression>> when_clauses;
    Box<Expression> else_result;
    friend bool operator==(const Case&, const Case&) = default;
  };
  // expr[index]; also expr.key on anything but a plain variable.
  struct Index {
    Box<Expression> expr;
    Box<Expression> index;
    friend bool operator==(const Index&, const Index&) = default;
  };
  // expr[start..end]; either bound may be absent (empty box).
  struct ListSlice {
    Box<Expression> expr;
    Box<Expression> start;
    Box<Expression> end;
    friend bool operator==(const ListSlice&, const ListSlice&) = default;
  };
  // EXISTS { MATCH pattern WHERE ... }, and a bare pattern used as a predicate.
  struct ExistsSubquery {
    Pattern pattern;
    Box<WhereClause> where_clause;
    friend bool operator==(const ExistsSubquery&, const ExistsSubquery&) = default;
  };
  // [variable IN list_expr WHERE filter | map_expr]; map_expr always present.
  struct ListComprehension {
    std::string variable;
    Box<Expression> list_expr;
    Box<Expression> filter;
    Box<Expression> map_expr;
    friend bool operator==(const ListComprehension&, const ListComprehension&) = default;
  };
  // all / any / none / single (variable IN list_expr WHERE predicate).
  struct PredicateFunction {
    std::string name;
    std::string variable;
    Box<Expression> list_expr;
    Box<Expression> predicate;
    friend bool operator==(const PredicateFunction&, const PredicateFunction&) = default;
  };
  // reduce(accumulator = init, variable IN list_expr | expression).
  struct Reduce {
    std::string accumulator;
    Box<Expression> init;
    std::string variable;
    Box<Expression> list_expr;
    Box<Expression> expression;
    friend bool operator==(const Reduce&, const Reduce&) = default;
  };
  // [p = path WHERE filter | projection]; the path name sits on the path.
  struct PatternComprehension {
    Pattern pattern;
    Box<Expression> filter;
    Box<Expression> projection;
    friend bool operator==(const PatternComprehension&, const PatternComprehension&) = default;
  };
  struct PathVariable {
    std::string name;
    friend bool operator==(const PathVariable&, const PathVariable&) = default;
  };
  // $name, held without the "$".
  struct Parameter {
    std::string name;
    friend bool operator==(const Parameter&, const Parameter&) = default;
  };
  // A list written with at least one non-literal element.
  struct ListExpr {
    std::vector<Expression> items;
    friend bool operator==(const ListExpr&, const ListExpr&) = default;
  };
  // A map written with at least one non-literal value; entries in text
  // order, a repeated key kept as often as written.
  struct MapExpr {
    std::vector<std::pair<std::string, Expression>> entries;
    friend bool operator==(const MapExpr&, const MapExpr&) = default;
  };

  using Node = std::variant<Property, Literal, Binary, Unary, Function, Variable, Case, Index, ListSlice,
                            ExistsSubquery, ListComprehension, PredicateFunction, Reduce, PatternComprehension,
                            PathVariable, Parameter, ListExpr, MapExpr>;

  // The null literal.
  Expression() noexcept : node_(std::in_place_type<Literal>) {}
  // Implicit from each alternative.
  Expression(Property v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(Literal v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(Binary v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(Unary v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(Function v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(Variable v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(Case v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(Index v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(ListSlice v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(ExistsSubquery v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(ListComprehension v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(PredicateFunction v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(Reduce v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(PatternComprehension v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(PathVariable v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(Parameter v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(ListExpr v) noexcept : node_(std::move(v)) {}  // NOLINT
  Expression(MapExpr v) noexcept : node_(std::move(v)) {}  // NOLINT

  Expression(const Expression&);
  Expression(Expression&&) noexcept;
  Expression& operator=(const Expression&);
  Expression& operator=(Expression&&) noexcept;
  ~Expression();

  ExprKind kind() const noexcept { return static_cast<ExprKind>(node_.index()); }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(node_);
  }
  template <class T>
  T* as() noexcept {
    return std::get_if<T>(&node_);
  }
  template <class T>
  const T* as() const noexcept {
    return std::get_if<T>(&node_);
  }
  Node& node() noexcept { return node_; }
  const Node& node() const noexcept { return node_; }

  // Structural equality; literals compare as property values (NaN != NaN).
  friend bool operator==(const Expression& a, const Expression& b) { return a.node_ == b.node_; }

  static Expression literal(PropertyValue v) { return Literal{std::move(v)}; }
  static Expression variable(std::string name) { return Variable{std::move(name)}; }
  static Expression parameter(std::string name) { return Parameter{std::move(name)}; }
  static Expression property(std::string variable, std::string key) {
    return Property{std::move(variable), std::move(key)};
  }
  static Expression binary(Expression left, BinaryOp op, Expression right) {
    return Binary{std::move(left), op, std::move(right)};
  }
  static Expression unary(UnaryOp op, Expression expr) { return Unary{op, std::move(expr)}; }
  static Expression function(std::string name, std::vector<Expression> args, bool distinct = false) {
    return Function{std::move(name), std::move(args), distinct};
  }
  static Expression index(Expression expr, Expression index) { return Index{std::move(expr), std::move(index)}; }

 private:
  Node node_;
};

using ExpressionMap = StringMap<Expression>;

// A node pattern: (variable:Label {key: value}). A node written with an
// inline map has `properties` present (possibly empty); the entries whose
// values are not literals go to `property_exprs`, absent when there are none.
struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  std::optional<PropertyValue::Map> properties;
  std::optional<ExpressionMap> property_exprs;
  friend bool operator==(const NodePattern&, const NodePattern&) = default;
};

// The hop bounds of *min..max; an absent max is unbounded.
struct LengthPattern {
  std::optional<std::uint64_t> min;
  std::optional<std::uint64_t> max;
  friend bool operator==(const LengthPattern&, const LengthPattern&) = default;
};

struct EdgePattern {
  std::optional<std::string> variable;
  std::vector<std::string> types;
  Direction direction = Direction::Both;
  std::optional<LengthPattern> length;
  std::optional<PropertyValue::Map> properties;
  std::optional<ExpressionMap> property_exprs;
  friend bool operator==(const EdgePattern&, const EdgePattern&) = default;
};

struct PathSegment {
  EdgePattern edge;
  NodePattern node;
  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

struct PathPattern {
  std::optional<std::string> path_variable;
  PathType path_type = PathType::Normal;
  NodePattern start;
  std::vector<PathSegment> segments;
  friend bool operator==(const PathPattern&, const PathPattern&) = default;
};

inline bool operator==(const Pattern& a, const Pattern& b) { return a.paths == b.paths; }

// The condition of a WHERE.
struct WhereClause {
  Expression predicate;
  friend bool operator==(const WhereClause&, const WhereClause&) = default;
};

// True when the tree is deeper than `max_depth` levels. Stops descending at
// the limit, so it is safe on trees of any depth.
bool exceeds_depth(const Expression& expr, std::size_t max_depth);

// One-line debug texts.
void append_debug(std::string& out, const Expression& e);
void append_debug(std::string& out, const Pattern& p);
void append_debug(std::string& out, const PathPattern& p);
void append_debug(std::string& out, const PathSegment& s);
void append_debug(std::string& out, const NodePattern& n);
void append_debug(std::string& out, const EdgePattern& e);
void append_debug(std::string& out, const LengthPattern& l);
void append_debug(std::string& out, const WhereClause& w);
void append_debug(std::string& out, BinaryOp op);
void append_debug(std::string& out, UnaryOp op);
void append_debug(std::string& out, Direction d);
void append_debug(std::string& out, PathType t);

template <class T>
std::string debug_text(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// ---------------------------------------------------------------------------
// Clause records.

struct MatchClause {
  Pattern pattern;
  bool optional = false;
  // Set by the planner's rewrites for an OPTIONAL MATCH every row of whose
  // matches the statement drops later (`WITH k, v WHERE v IS NULL`, or a
  // count of v that must be 0): only the rows it pads with nulls count, so
  // it may stop at a row's first match and hand nothing up for it.
  bool unmatched_only = false;
  friend bool operator==(const MatchClause&, const MatchClause&) = default;
};

// One projection item of RETURN or WITH.
struct ReturnItem {
  Expression expression;
  std::optional<std::string> alias;
  // The item's expression as written, white space trimmed at both ends.
  std::optional<std::string> source_text;

  // The result column name of the item at `position` in its list: the alias,
  // else the source text, else a variable's name, else "variable.key" for a
  // property access, else "col_" and the position.
  std::string column_name(std::size_t position) const;
  friend bool operator==(const ReturnItem&, const ReturnItem&) = default;
};

struct ReturnClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  friend bool operator==(const ReturnClause&, const ReturnClause&) = default;
};

struct OrderByItem {
  Expression expression;
  bool ascending = true;
  friend bool operator==(const OrderByItem&, const OrderByItem&) = default;
};

struct OrderByClause {
  std::vector<OrderByItem> items;
  friend bool operator==(const OrderByClause&, const OrderByClause&) = default;
};

struct WithClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  std::optional<WhereClause> where_clause;
  std::optional<OrderByClause> order_by;
  std::optional<std::uint64_t> skip;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const WithClause&, const WithClause&) = default;
};

struct UnwindClause {
  Expression expression;
  std::string variable;
  friend bool operator==(const UnwindClause&, const UnwindClause&) = default;
};

struct CreateClause {
  Pattern pattern;
  friend bool operator==(const CreateClause&, const CreateClause&) = default;
};

struct DeleteClause {
  std::vector<Expression> expressions;
  bool detach = false;
  friend bool operator==(const DeleteClause&, const DeleteClause&) = default;
};

// SET variable.property = value
struct SetItem {
  std::string variable;
  std::string property;
  Expression value;
  friend bool operator==(const SetItem&, const SetItem&) = default;
};

// SET variable:Label:Label
struct SetLabelItem {
  std::string variable;
  std::vector<std::string> labels;
  friend bool operator==(const SetLabelItem&, const SetLabelItem&) = default;
};

// SET variable = map (merge false: replaces the properties) or
// SET variable += map (merge true: merges the map into them).
struct SetEntityItem {
  std::string variable;
  Expression value;
  bool merge = false;
  friend bool operator==(const SetEntityItem&, const SetEntityItem&) = default;
};

// The kind of one entry of a SET clause.
enum class SetEntryKind : std::uint8_t { Property, Label, Entity };

// One SET clause; its entries split by kind, each list in text order.
struct SetClause {
  std::vector<SetItem> items;
  std::vector<SetLabelItem> label_items;
  std::vector<SetEntityItem> entity_items;
  // The kinds of all entries in text order: the k-th Property names items[k],
  // and so on. A clause built without it is read as all property items, then
  // all entity items.
  std::vector<SetEntryKind> order;
  friend bool operator==(const SetClause&, const SetClause&) = default;
};

// REMOVE variable.key
struct RemoveProperty {
  std::string variable;
  std::string key;
  friend bool operator==(const RemoveProperty&, const RemoveProperty&) = default;
};
// REMOVE variable:Label
struct RemoveLabel {
  std::string variable;
  std::string label;
  friend bool operator==(const RemoveLabel&, const RemoveLabel&) = default;
};
using RemoveItem = std::variant<RemoveProperty, RemoveLabel>;

struct RemoveClause {
  std::vector<RemoveItem> items;
  friend bool operator==(const RemoveClause&, const RemoveClause&) = default;
};

// MERGE pattern with its ON CREATE SET / ON MATCH SET items, each list in
// text order across all parts of its kind.
struct MergeClause {
  Pattern pattern;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  std::vector<SetLabelItem> on_create_labels;
  std::vector<SetLabelItem> on_match_labels;
  // ON CREATE SET v = map / v += map, and the same for ON MATCH SET.
  std::vector<SetEntityItem> on_create_entities;
  std::vector<SetEntityItem> on_match_entities;
  friend bool operator==(const MergeClause&, const MergeClause&) = default;
};

// FOREACH (variable IN list | body); the body clauses by kind, each list in
// text order.
struct ForeachClause {
  std::string variable;
  Expression list;
  std::vector<SetClause> set_clauses;
  std::vector<CreateClause> create_clauses;
  std::vector<RemoveClause> remove_clauses;
  std::vector<DeleteClause> delete_clauses;
  friend bool operator==(const ForeachClause&, const ForeachClause&) = default;
};

struct YieldItem {
  std::string name;
  std::optional<std::string> alias;
  friend bool operator==(const YieldItem&, const YieldItem&) = default;
};

struct CallClause {
  std::string procedure;
  std::vector<Expression> arguments;
  std::vector<YieldItem> yield_items;
  friend bool operator==(const CallClause&, const CallClause&) = default;
};

struct CreateIndexClause {
  std::string label;
  std::string property;
  std::vector<std::string> additional_properties;
  friend bool operator==(const CreateIndexClause&, const CreateIndexClause&) = default;
};

struct DropIndexClause {
  std::string label;
  std::string property;
  friend bool operator==(const DropIndexClause&, const DropIndexClause&) = default;
};

struct CreateConstraintClause {
  std::string variable;
  std::string label;
  std::string property;
  friend bool operator==(const CreateConstraintClause&, const CreateConstraintClause&) = default;
};

struct CreateVectorIndexClause {
  std::optional<std::string> name;
  std::string label;
  std::string property;
  std::string similarity = "cosine";
  std::uint64_t dimensions = 1536;
  friend bool operator==(const CreateVectorIndexClause&, const CreateVectorIndexClause&) = default;
};

struct CreateHierarchyIndexClause {
  std::string name;
  std::vector<std::string> relationship_types;
  std::optional<std::string> measure_label;
  std::optional<std::string> measure_property;
  std::vector<std::string> aggregates;
  bool reverse = false;
  friend bool operator==(const CreateHierarchyIndexClause&, const CreateHierarchyIndexClause&) = default;
};

// One clause of a pipeline-form query.
using Clause = std::variant<MatchClause, WhereClause, UnwindClause, WithClause, CreateClause, MergeClause, SetClause,
                            RemoveClause, DeleteClause, ForeachClause, CallClause, ReturnClause>;

// A WITH stage that a later WITH closed: the WITH, the UNWIND, MATCH clauses
// and WHERE read after it.
struct WithStage {
  WithClause with;
  std::optional<UnwindClause> unwind;
  std::vector<MatchClause> matches;
  std::optional<WhereClause> where;
  // Each WHERE of the stage in text order, with the number of the stage's
  // `matches` read before it (`where` is their AND), so the planner attaches
  // it to the MATCH clause it follows.
  std::vector<std::pair<std::size_t, Expression>> wheres;
};

struct Query;
struct UnionPart;

// The AST of one statement: one slot per clause kind. A default-constructed
// Query is the empty one: no clauses, empty params, every flag false.
struct Query {
  std::vector<MatchClause> match_clauses;
  std::optional<WhereClause> where_clause;
  std::optional<ReturnClause> return_clause;
  std::optional<CreateClause> create_clause;
  std::optional<OrderByClause> order_by;
  std::optional<CallClause> call_clause;
  Box<Query> call_subquery;
  std::optional<DeleteClause> delete_clause;
  std::vector<SetClause> set_clauses;
  std::vector<RemoveClause> remove_clauses;
  std::optional<WithClause> with_clause;
  std::optional<CreateVectorIndexClause> create_vector_index;
  std::optional<CreateIndexClause> create_index;
  std::optional<DropIndexClause> drop_index;
  std::optional<CreateConstraintClause> create_constraint;
  std::optional<CreateHierarchyIndexClause> create_hierarchy_index;
  std::optional<std::string> drop_hierarchy_index;
  std::optional<std::string> rebuild_hierarchy_index;
  PropertyValue::Map params;
  std::optional<ForeachClause> foreach_clause;
  std::optional<UnwindClause> unwind_clause;
  std::vector<Clause> clauses;
  std::vector<UnwindClause> unwind_clauses;
  std::optional<MergeClause> merge_clause;
  // The second and later parts of a UNION; `all` for UNION ALL.
  std::vector<UnionPart> union_queries;
  std::optional<WhereClause> where_after_with;
  std::vector<WithStage> with_chain;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> skip;
  std::optional<std::size_t> matches_before_with;
  // Where the leading section's clauses were written, for the planner, which
  // attaches a WHERE to the MATCH clause it follows: each WHERE read before
  // the first WITH, in text order, with the number of `match_clauses` read
  // before it (`where_clause` is their AND); and, for an `unwind_clause` read
  // after a MATCH and before any WITH, how many `match_clauses` precede it.
  std::vector<std::pair<std::size_t, Expression>> leading_wheres;
  std::optional<std::size_t> unwind_after_matches;
  // The same for the clauses after the latest WITH: each WHERE read there,
  // with the number of MATCH clauses read since that WITH.
  std::vector<std::pair<std::size_t, Expression>> wheres_after_with;
  // For each entry of `unwind_clauses`, how many WITH clauses were read
  // before it: 0 for an UNWIND of the part before the first WITH, k for the
  // one after the k-th WITH. A missing entry counts as 0.
  std::vector<std::size_t> unwinds_after_with;
  // For a CALL read after MATCH clauses and before any WITH, how many
  // `match_clauses` precede it.
  std::optional<std::size_t> call_after_matches;
  bool show_hierarchy_indexes = false;
  bool show_indexes = false;
  bool show_constraints = false;
  bool profile = false;
  bool pipeline_form = false;
  bool unwind_first = false;
  bool explain = false;
};

struct UnionPart {
  Query query;
  bool all = false;
};

// Roughly the bytes a statement holds: the Query itself and every heap block
// reachable from it (texts, lists, maps, boxed children, long literals),
// allocator overhead aside. The parse cache bounds its memory with it.
std::size_t approximate_bytes(const Query& query);

}  // namespace tavrisk::query
