#include "query/executor/eval/chunk_eval.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "graph/store.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/comprehensions.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/function_library.h"
#include "query/executor/eval/functions.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/eval/property_read.h"

namespace tavrisk::executor {

namespace {

using K = graph::PropertyKind;
using T = ChunkValues::Type;
using query::BinaryOp;
using query::UnaryOp;
using CV = ChunkValues;

constexpr std::uint8_t kValue = ChunkValues::kValue;
constexpr std::uint32_t kNoNode = ~std::uint32_t{0};
constexpr std::uint8_t kNullProperty = ChunkValues::kNullProperty;
constexpr std::uint8_t kNull = ChunkValues::kNull;
// Deeper expressions are left to the row evaluators, which guard their
// stack themselves.
constexpr std::size_t kMaxDepth = 64;
// The elements of the lists a comprehension or quantifier walks for one
// chunk; longer lists are left to the rows.
constexpr std::size_t kMaxElements = std::size_t{1} << 18;

// Calls f(i, li, ri) for every output row i, li and ri being the rows of
// the two operands (0 for a constant); one row when both are constant.
template <class F>
[[gnu::always_inline]] inline void each_row(const CV& l, const CV& r, std::size_t n, F&& f) {
  if (l.constant && r.constant) {
    f(std::size_t{0}, std::size_t{0}, std::size_t{0});
  } else if (l.constant) {
    for (std::size_t i = 0; i < n; ++i) f(i, std::size_t{0}, i);
  } else if (r.constant) {
    for (std::size_t i = 0; i < n; ++i) f(i, i, std::size_t{0});
  } else {
    for (std::size_t i = 0; i < n; ++i) f(i, i, i);
  }
}

std::uint8_t state_of(const PropView& v) { return v.is_null() ? kNullProperty : kValue; }

// A column of views whose rows with a value all hold one scalar kind
// becomes a typed column of that kind, so what reads it runs typed loops.
void narrow(CV& v) {
  if (v.type != T::View) return;
  std::optional<K> kind;
  for (std::size_t i = 0; i < v.size; ++i) {
    if (v.state[i] != kValue) continue;
    if (!kind) {
      kind = v.views[i].kind;
    } else if (*kind != v.views[i].kind) {
      return;
    }
  }
  if (!kind) return;
  if (*kind == K::String) {
    // A long text read where a value holds it is shared there, as the row
    // evaluators share it: the view (and what it points at) stays.
    for (std::size_t i = 0; i < v.size; ++i) {
      if (v.state[i] == kValue && v.views[i].full && v.built[i] == ChunkValues::kBorrowed &&
          v.views[i].s.size() > 14) {
        return;
      }
    }
  }
  switch (*kind) {
    case K::Integer:
    case K::DateTime:
      if (v.ints.size() < v.size) v.ints.resize(v.size);
      for (std::size_t i = 0; i < v.size; ++i) v.ints[i] = v.state[i] == kValue ? v.views[i].i : 0;
      v.type = *kind == K::Integer ? T::Int : T::DateTime;
      return;
    case K::Float:
      if (v.floats.size() < v.size) v.floats.resize(v.size);
      for (std::size_t i = 0; i < v.size; ++i) v.floats[i] = v.state[i] == kValue ? v.views[i].f : 0.0;
      v.type = T::Float;
      return;
    case K::Boolean:
      if (v.bools.size() < v.size) v.bools.resize(v.size);
      for (std::size_t i = 0; i < v.size; ++i) v.bools[i] = v.state[i] == kValue && v.views[i].b;
      v.type = T::Bool;
      return;
    case K::String:
      if (v.texts.size() < v.size) v.texts.resize(v.size);
      for (std::size_t i = 0; i < v.size; ++i) v.texts[i] = v.state[i] == kValue ? v.views[i].s : std::string_view();
      v.type = T::String;
      return;
    default:
      return;
  }
}

// The store's read of a property for rows [0, n) as a column.
void from_column(const graph::PropertyColumn& c, std::size_t n, CV& out) {
  using CK = graph::PropertyColumn::Kind;
  auto states = [&] {
    for (std::size_t i = 0; i < n; ++i) out.state[i] = c.valid(i) ? kValue : kNullProperty;
  };
  switch (c.kind()) {
    case CK::Integer: {
      out.reset(T::Int, n);
      const std::int64_t* v = c.integers().data();
      std::copy(v, v + n, out.ints.data());
      states();
      return;
    }
    case CK::Float: {
      out.reset(T::Float, n);
      const double* v = c.floats().data();
      std::copy(v, v + n, out.floats.data());
      states();
      return;
    }
    case CK::Boolean: {
      out.reset(T::Bool, n);
      const std::uint8_t* v = c.booleans().data();
      std::copy(v, v + n, out.bools.data());
      states();
      return;
    }
    case CK::String: {
      out.reset(T::String, n);
      const std::string_view* v = c.strings().data();
      std::copy(v, v + n, out.texts.data());
      states();
      return;
    }
    case CK::Value: {
      out.reset(T::View, n);
      const graph::PropertyValue* v = c.values().data();
      for (std::size_t i = 0; i < n; ++i) {
        out.views[i] = PropView::of(v[i]);
        out.state[i] = state_of(out.views[i]);
      }
      narrow(out);
      return;
    }
    case CK::Null:
      break;
  }
  out.reset(T::Int, n);
  for (std::size_t i = 0; i < n; ++i) out.state[i] = kNullProperty;
}

// Row `from[k]` of `in` as row k of `out`, for k < n.
void gather(const CV& in, const std::uint32_t* from, std::size_t n, CV& out) {
  out.reset(in.type, n);
  for (std::size_t k = 0; k < n; ++k) out.state[k] = in.state[from[k]];
  switch (in.type) {
    case T::Int:
    case T::DateTime:
      for (std::size_t k = 0; k < n; ++k) out.ints[k] = in.ints[from[k]];
      return;
    case T::Float:
      for (std::size_t k = 0; k < n; ++k) out.floats[k] = in.floats[from[k]];
      return;
    case T::Bool:
      for (std::size_t k = 0; k < n; ++k) out.bools[k] = in.bools[from[k]];
      return;
    case T::String:
      for (std::size_t k = 0; k < n; ++k) out.texts[k] = in.texts[from[k]];
      return;
    case T::View:
      for (std::size_t k = 0; k < n; ++k) out.views[k] = in.views[from[k]];
      for (std::size_t k = 0; k < n; ++k) out.built[k] = in.built_at(from[k]);
      return;
  }
}

void fill_constant(const graph::PropertyValue& lit, CV& out) {
  switch (lit.kind()) {
    case K::Integer:
      out.reset(T::Int, 1, true);
      out.ints[0] = lit.as_integer();
      break;
    case K::DateTime:
      out.reset(T::DateTime, 1, true);
      out.ints[0] = lit.as_datetime();
      break;
    case K::Float:
      out.reset(T::Float, 1, true);
      out.floats[0] = lit.as_float();
      break;
    case K::Boolean:
      out.reset(T::Bool, 1, true);
      out.bools[0] = lit.as_bool();
      break;
    case K::String:
      if (lit.as_string().size() > 14) {
        // A long text is shared with the literal, as the row evaluators
        // share it: the view keeps pointing at it.
        out.reset(T::View, 1, true);
        out.views[0] = PropView::of(lit);
        break;
      }
      out.reset(T::String, 1, true);
      out.texts[0] = lit.as_string();
      break;
    case K::Null:
      out.reset(T::Int, 1, true);
      out.state[0] = kNullProperty;
      return;
    default:
      out.reset(T::View, 1, true);
      out.views[0] = PropView::of(lit);
      break;
  }
  out.state[0] = kValue;
}

bool numeric(const CV& v) { return v.type == T::Int || v.type == T::Float; }

bool arithmetic(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Mod:
    case BinaryOp::Pow:
      return true;
    default:
      return false;
  }
}

// ---- typed kernels; each agrees with binary_into on every row it decides --

bool int_arithmetic(BinaryOp op, const CV& l, const CV& r, std::size_t n, CV& out) {
  out.reset(T::Int, n, l.constant && r.constant);
  const std::int64_t* a = l.ints.data();
  const std::int64_t* b = r.ints.data();
  const std::uint8_t* sa = l.state.data();
  const std::uint8_t* sb = r.state.data();
  std::int64_t* o = out.ints.data();
  std::uint8_t* so = out.state.data();
  bool bad = false;
  // f(x, y, failed): the result, or failed set (overflow, zero divisor),
  // which matters only for rows where both sides hold values.
  auto run = [&](auto f) {
    each_row(l, r, n, [&](std::size_t i, std::size_t li, std::size_t ri) {
      const bool v = (sa[li] | sb[ri]) == 0;
      so[i] = v ? kValue : kNullProperty;
      bool failed = false;
      o[i] = f(a[li], b[ri], failed);
      bad |= v & failed;
    });
  };
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  switch (op) {
    case BinaryOp::Add:
      run([](std::int64_t x, std::int64_t y, bool& failed) {
        std::int64_t z;
        failed = __builtin_add_overflow(x, y, &z);
        return z;
      });
      break;
    case BinaryOp::Sub:
      run([](std::int64_t x, std::int64_t y, bool& failed) {
        std::int64_t z;
        failed = __builtin_sub_overflow(x, y, &z);
        return z;
      });
      break;
    case BinaryOp::Mul:
      run([](std::int64_t x, std::int64_t y, bool& failed) {
        std::int64_t z;
        failed = __builtin_mul_overflow(x, y, &z);
        return z;
      });
      break;
    case BinaryOp::Div:
      run([](std::int64_t x, std::int64_t y, bool& failed) {
        failed = y == 0 || (x == kMin && y == -1);
        return failed ? 0 : x / y;
      });
      break;
    case BinaryOp::Mod:
      run([](std::int64_t x, std::int64_t y, bool& failed) {
        failed = y == 0 || (x == kMin && y == -1);
        return failed ? 0 : x % y;
      });
      break;
    default:
      return false;
  }
  return !bad;
}

template <class A, class B>
void float_arithmetic(BinaryOp op, const CV& l, const A* a, const CV& r, const B* b, std::size_t n, CV& out) {
  out.reset(T::Float, n, l.constant && r.constant);
  const std::uint8_t* sa = l.state.data();
  const std::uint8_t* sb = r.state.data();
  double* o = out.floats.data();
  std::uint8_t* so = out.state.data();
  auto run = [&](auto f) {
    each_row(l, r, n, [&](std::size_t i, std::size_t li, std::size_t ri) {
      so[i] = (sa[li] | sb[ri]) == 0 ? kValue : kNullProperty;
      o[i] = f(static_cast<double>(a[li]), static_cast<double>(b[ri]));
    });
  };
  switch (op) {
    case BinaryOp::Add:
      return run([](double x, double y) { return x + y; });
    case BinaryOp::Sub:
      return run([](double x, double y) { return x - y; });
    case BinaryOp::Mul:
      return run([](double x, double y) { return x * y; });
    case BinaryOp::Div:
      return run([](double x, double y) { return x / y; });
    case BinaryOp::Mod:
      return run([](double x, double y) { return std::fmod(x, y); });
    default:
      return run([](double x, double y) { return std::pow(x, y); });
  }
}

// Calls f with the operand's numbers (integers or floats) as an array.
template <class F>
void with_numbers(const CV& v, F&& f) {
  if (v.type == T::Int) {
    f(v.ints.data());
  } else {
    f(v.floats.data());
  }
}

bool ordering(BinaryOp op) {
  return op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge;
}

template <class A, class B>
void compare_loop(BinaryOp op, const CV& l, const A* a, const CV& r, const B* b, std::size_t n, CV& out) {
  out.reset(T::Bool, n, l.constant && r.constant);
  const std::uint8_t* sa = l.state.data();
  const std::uint8_t* sb = r.state.data();
  std::uint8_t* o = out.bools.data();
  std::uint8_t* so = out.state.data();
  // A NaN is unordered beside anything: the order comparisons give null.
  constexpr bool floats = std::is_floating_point_v<A> || std::is_floating_point_v<B>;
  auto run = [&](auto f) {
    each_row(l, r, n, [&](std::size_t i, std::size_t li, std::size_t ri) {
      bool v = (sa[li] | sb[ri]) == 0;
      if constexpr (floats) {
        if (ordering(op)) v = v && !std::isnan(static_cast<double>(a[li])) && !std::isnan(static_cast<double>(b[ri]));
      }
      so[i] = v ? kValue : kNullProperty;
      o[i] = f(a[li], b[ri]);
    });
  };
  auto wide = [](auto x) {
    if constexpr (floats && std::is_integral_v<decltype(x)>) {
      return static_cast<double>(x);
    } else {
      return x;
    }
  };
  switch (op) {
    case BinaryOp::Eq:
      return run([&](auto x, auto y) { return wide(x) == wide(y); });
    case BinaryOp::Ne:
      return run([&](auto x, auto y) { return wide(x) != wide(y); });
    case BinaryOp::Lt:
      return run([&](auto x, auto y) { return wide(x) < wide(y); });
    case BinaryOp::Le:
      return run([&](auto x, auto y) { return wide(x) <= wide(y); });
    case BinaryOp::Gt:
      return run([&](auto x, auto y) { return wide(x) > wide(y); });
    default:
      return run([&](auto x, auto y) { return wide(x) >= wide(y); });
  }
}

bool typed_comparison(BinaryOp op, const CV& l, const CV& r, std::size_t n, CV& out) {
  if (l.type == r.type) {
    switch (l.type) {
      case T::Int:
      case T::DateTime:
        compare_loop(op, l, l.ints.data(), r, r.ints.data(), n, out);
        return true;
      case T::Float:
        compare_loop(op, l, l.floats.data(), r, r.floats.data(), n, out);
        return true;
      case T::Bool:
        compare_loop(op, l, l.bools.data(), r, r.bools.data(), n, out);
        return true;
      case T::String:
        compare_loop(op, l, l.texts.data(), r, r.texts.data(), n, out);
        return true;
      case T::View:
        return false;
    }
  }
  // An integer and a float compare in order by value; they are never equal
  // (the kinds differ), which the general kernel answers.
  if (ordering(op) && numeric(l) && numeric(r)) {
    with_numbers(l, [&](const auto* a) { with_numbers(r, [&](const auto* b) { compare_loop(op, l, a, r, b, n, out); }); });
    return true;
  }
  return false;
}

void logic(BinaryOp op, const CV& l, const CV& r, std::size_t n, CV& out) {
  out.reset(T::Bool, n, l.constant && r.constant);
  const std::uint8_t* a = l.bools.data();
  const std::uint8_t* b = r.bools.data();
  const std::uint8_t* sa = l.state.data();
  const std::uint8_t* sb = r.state.data();
  std::uint8_t* o = out.bools.data();
  std::uint8_t* so = out.state.data();
  switch (op) {
    case BinaryOp::And:
      // False beside anything is false; null beside true or null is null.
      return each_row(l, r, n, [&](std::size_t i, std::size_t li, std::size_t ri) {
        const bool lv = sa[li] == kValue;
        const bool rv = sb[ri] == kValue;
        const bool is_false = (lv && !a[li]) || (rv && !b[ri]);
        so[i] = is_false || (lv && rv) ? kValue : kNullProperty;
        o[i] = !is_false;
      });
    case BinaryOp::Or:
      return each_row(l, r, n, [&](std::size_t i, std::size_t li, std::size_t ri) {
        const bool lv = sa[li] == kValue;
        const bool rv = sb[ri] == kValue;
        const bool is_true = (lv && a[li]) || (rv && b[ri]);
        so[i] = is_true || (lv && rv) ? kValue : kNullProperty;
        o[i] = is_true;
      });
    default:
      return each_row(l, r, n, [&](std::size_t i, std::size_t li, std::size_t ri) {
        so[i] = (sa[li] | sb[ri]) == 0 ? kValue : kNullProperty;
        o[i] = a[li] != b[ri];
      });
  }
}

void text_test(BinaryOp op, const CV& l, const CV& r, std::size_t n, CV& out) {
  out.reset(T::Bool, n, l.constant && r.constant);
  const std::string_view* a = l.texts.data();
  const std::string_view* b = r.texts.data();
  const std::uint8_t* sa = l.state.data();
  const std::uint8_t* sb = r.state.data();
  std::uint8_t* o = out.bools.data();
  std::uint8_t* so = out.state.data();
  auto run = [&](auto f) {
    each_row(l, r, n, [&](std::size_t i, std::size_t li, std::size_t ri) {
      so[i] = (sa[li] | sb[ri]) == 0 ? kValue : kNullProperty;
      o[i] = f(a[li], b[ri]);
    });
  };
  switch (op) {
    case BinaryOp::StartsWith:
      return run([](std::string_view x, std::string_view y) { return has_prefix(x, y); });
    case BinaryOp::EndsWith:
      return run([](std::string_view x, std::string_view y) { return x.ends_with(y); });
    default:
      return run([](std::string_view x, std::string_view y) { return x.find(y) != std::string_view::npos; });
  }
}

}  // namespace

// ---- the program ----------------------------------------------------------

struct ChunkExpression::Node {
  enum class Op : std::uint8_t {
    Constant,      // the literal of `expr`
    NodeProperty,  // `read`: a property of a node variable held as ids
    CellProperty,  // a property of a variable held as values (`expr`, slot)
    Cell,          // a variable held as values (slot)
    Binary,
    Not,
    Minus,
    IsNull,
    IsNotNull,
    SearchedCase,  // args: (when, then)..., [else]
    SimpleCase,    // args: operand, (when, then)..., [else]
    Index,         // args: container, index
    EpochMillis,   // datetime({epochMillis: args[0]})
    ToString,
    Call,          // any other library function, row by row
    Local,         // the element of the comprehension or quantifier at depth `source`
    Quantifier,    // args: list, predicate; `quantifier`
    ListComp,      // args: list, map, [filter]
  };
  Op op = Op::Constant;
  BinaryOp bop = BinaryOp::Eq;
  bool has_else = false;
  bool has_filter = false;
  // ListComp under size(): the list is built as the rows build it (so it
  // fails where they fail) and its size is the result.
  bool count_only = false;
  // SearchedCase whose conditions can neither fail nor change anything:
  // each is evaluated for every row, with no rows picked out per WHEN.
  bool eager = false;
  // An eager SearchedCase whose conditions are `x < c1`, `x < c2`, ... (or
  // all `<=`) over one property read x and strictly ascending integer
  // literals: each row's branch is found by a binary search of the bounds,
  // x read and compared once instead of once per WHEN.
  std::uint32_t ladder_operand = kNoNode;
  bool ladder_le = false;
  std::vector<std::int64_t> ladder_bounds;
  QuantifierOp quantifier = QuantifierOp::Any;
  // The frame depth of the rows the node is evaluated for: 0 for the
  // chunk's rows, d for the elements of the d-th comprehension around it.
  std::uint8_t depth = 0;
  std::uint8_t source = 0;  // Local
  // Binary: the operator rules of the evaluator it stands in for.
  ChunkExpression::BinaryRule rule = nullptr;
  Slot slot = kNoSlot;
  std::uint32_t read = 0;
  const BoundExpr* expr = nullptr;
  std::vector<std::uint32_t> args;
  const InListSet* in_set = nullptr;
  InListMemo* in_memo = nullptr;
  const FunctionDef* function = nullptr;
  std::string_view written;

  // Run state.
  CV out;
  // CASE: the output positions of each branch's rows, and its values.
  std::vector<std::vector<std::uint32_t>> parts;
  std::vector<const CV*> part_values;
  std::vector<std::uint32_t> rows_a, rows_b, taken;
  std::vector<std::uint32_t> pos_a, pos_b;
  // Comprehensions and quantifiers: per row, its element count (or no list)
  // and the elements held or kept.
  std::vector<std::uint32_t> counts;
  std::vector<std::uint32_t> branch;
  std::vector<std::uint8_t> is_list;
  std::vector<std::uint32_t> kept;
};

struct ChunkExpression::Program {
  // One store read per chunk for each (node variable, key), shared by every
  // occurrence of that property in the expression.
  struct Read {
    Slot slot = kNoSlot;
    const BoundExpr* expr = nullptr;
    graph::PropertyColumn column;
    CV values;
    std::uint64_t generation = 0;
  };

  std::vector<Node> nodes;
  std::uint32_t root = 0;
  std::vector<Read> reads;
  // The elements of the lists walked at each frame depth (index 0 unused):
  // each element's view, its row at the depth below, its position among
  // the rows the walking node was given, and its chunk row.
  struct Frame {
    std::vector<PropView> elements;
    std::vector<std::uint8_t> built;
    std::vector<std::uint32_t> parent;
    std::vector<std::uint32_t> pos;
    std::vector<std::uint32_t> chunk_row;
  };
  std::vector<Frame> frames;
  std::vector<std::uint32_t> iota;
  // The columns the expression reads and the type each must have.
  std::vector<std::pair<Slot, ColumnType>> uses;

  // Per evaluation.
  const Chunk* chunk = nullptr;
  const graph::GraphStore* store = nullptr;
  std::uint64_t generation = 0;
  std::vector<std::uint32_t> rows;      // the chunk's selected rows
  std::vector<std::uint32_t> index_of;  // chunk row -> its place among them
  std::vector<std::uint32_t> places;
  std::vector<NodeId> ids;
  std::vector<Value> call_args;
  std::vector<std::uint32_t> mapped;

  const CV* eval(std::uint32_t id, const std::uint32_t* at, std::size_t n);

 private:
  const CV* node_property(Node& node, const std::uint32_t* at, std::size_t n);
  const CV* cell_property(Node& node, const std::uint32_t* at, std::size_t n);
  const CV* cell(Node& node, const std::uint32_t* at, std::size_t n);
  const CV* binary(Node& node, const CV& l, const CV& r, std::size_t n);
  const CV* general_binary(Node& node, const CV& l, const CV& r, std::size_t n);
  const CV* unary(Node& node, const CV& x, std::size_t n);
  const CV* searched_case(Node& node, const std::uint32_t* at, std::size_t n);
  const CV* eager_case(Node& node, const std::uint32_t* at, std::size_t n);
  const CV* simple_case(Node& node, const std::uint32_t* at, std::size_t n);
  const CV* combine(Node& node, std::size_t n);
  const CV* index(Node& node, const CV& c, const CV& i, std::size_t n);
  const CV* epoch_millis(Node& node, const CV& x, std::size_t n);
  const CV* to_string(Node& node, const CV& x, std::size_t n);
  const CV* call(Node& node, const std::uint32_t* at, std::size_t n);
  const CV* local(Node& node, const std::uint32_t* at, std::size_t n);
  void borrow_mixed(const graph::storage::MixedData& column, std::string_view key, std::size_t n, CV& out);
  const CV* walk(Node& node, const std::uint32_t* at, std::size_t n);
  // The chunk rows of rows `at` of depth `depth`.
  const std::uint32_t* chunk_rows(std::uint8_t depth, const std::uint32_t* at, std::size_t n);
  // Holds a built result in `out` (scalars in the view itself); false when
  // the room for results is used up.
  static bool hold(CV& out, std::size_t row, graph::PropertyValue&& p, PropView& v, std::uint8_t& state);
  // One row of a function call over the values of `args` at row i.
  bool call_row(Node& node, std::span<const CV* const> args, std::size_t i, PropView& out, std::uint8_t& state);
};

const CV* ChunkExpression::Program::eval(std::uint32_t id, const std::uint32_t* at, std::size_t n) {
  Node& node = nodes[id];
  switch (node.op) {
    case Node::Op::Constant:
      return &node.out;
    case Node::Op::NodeProperty:
      return node_property(node, at, n);
    case Node::Op::CellProperty:
      return cell_property(node, at, n);
    case Node::Op::Cell:
      return cell(node, at, n);
    case Node::Op::Binary: {
      const CV* l = eval(node.args[0], at, n);
      if (!l) return nullptr;
      const CV* r = eval(node.args[1], at, n);
      if (!r) return nullptr;
      return binary(node, *l, *r, n);
    }
    case Node::Op::Not:
    case Node::Op::Minus:
    case Node::Op::IsNull:
    case Node::Op::IsNotNull: {
      const CV* x = eval(node.args[0], at, n);
      if (!x) return nullptr;
      return unary(node, *x, n);
    }
    case Node::Op::SearchedCase:
      return searched_case(node, at, n);
    case Node::Op::SimpleCase:
      return simple_case(node, at, n);
    case Node::Op::Index: {
      const CV* c = eval(node.args[0], at, n);
      if (!c) return nullptr;
      const CV* i = eval(node.args[1], at, n);
      if (!i) return nullptr;
      return index(node, *c, *i, n);
    }
    case Node::Op::EpochMillis:
    case Node::Op::ToString: {
      const CV* x = eval(node.args[0], at, n);
      if (!x) return nullptr;
      return node.op == Node::Op::EpochMillis ? epoch_millis(node, *x, n) : to_string(node, *x, n);
    }
    case Node::Op::Call:
      return call(node, at, n);
    case Node::Op::Local:
      return local(node, at, n);
    case Node::Op::Quantifier:
    case Node::Op::ListComp:
      return walk(node, at, n);
  }
  return nullptr;
}

const std::uint32_t* ChunkExpression::Program::chunk_rows(std::uint8_t depth, const std::uint32_t* at, std::size_t n) {
  if (depth == 0) return at;
  const std::vector<std::uint32_t>& row_of = frames[depth].chunk_row;
  mapped.resize(n);
  for (std::size_t k = 0; k < n; ++k) mapped[k] = row_of[at[k]];
  return mapped.data();
}

bool ChunkExpression::Program::hold(CV& out, std::size_t row, graph::PropertyValue&& p, PropView& v,
                                   std::uint8_t& state) {
  switch (p.kind()) {
    case K::String:
    case K::Array:
    case K::Map:
    case K::Vector:
    case K::Duration:
      if (!out.keep(row, std::move(p), v)) return false;
      break;
    default:
      v = PropView::of(p);
      v.full = nullptr;  // a scalar: the view holds all of it
      break;
  }
  state = state_of(v);
  return true;
}

// A property kept in a column of mixed kinds (lists, maps, date-times, or
// scalars of several kinds), viewed where the store keeps it instead of
// copied: the column's value, else the node's own (as every reader does).
void ChunkExpression::Program::borrow_mixed(const graph::storage::MixedData& column, std::string_view key,
                                            std::size_t n, CV& out) {
  out.reset(T::View, n);
  // Each lookup lands at a random place of a large table: the slots of the
  // ids a few steps ahead are requested while this one is read.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < n && i < kAhead; ++i) column.prefetch(ids[i].value);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) column.prefetch(ids[i + kAhead].value);
    const graph::PropertyValue* p = nullptr;
    auto it = column.find(ids[i].value);
    if (it != column.end() && !it->second.is_null()) {
      p = &it->second;
    } else if (const graph::Node* node = store->get_node(ids[i])) {
      auto own = node->properties.find(key);
      if (own != node->properties.end()) p = &own->second;
    }
    out.views[i] = p ? PropView::of(*p) : PropView::null();
    out.state[i] = state_of(out.views[i]);
    // A list's block, requested now, is there by the time its items are.
    if (p && p->is(K::Array)) __builtin_prefetch(&p->as_array());
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (out.views[i].is(K::Array)) __builtin_prefetch(out.views[i].full->as_array().data());
  }
  narrow(out);
}

const CV* ChunkExpression::Program::node_property(Node& node, const std::uint32_t* at, std::size_t n) {
  Read& read = reads[node.read];
  if (read.generation != generation) {
    // Every selected row at once; a null node reads as null.
    const std::size_t all = rows.size();
    const NodeColumn& col = chunk->column<NodeColumn>(read.slot);
    ids.resize(all);
    bool any_null = false;
    for (std::size_t i = 0; i < all; ++i) {
      const bool valid = col.valid(rows[i]);
      ids[i] = valid ? col[rows[i]] : NodeId(0);
      any_null = any_null || !valid;
    }
    const graph::storage::Column* column = read.expr->key.node_column(*store);
    if (column && column->mixed()) {
      borrow_mixed(*column->mixed(), read.expr->key.text(), all, read.values);
    } else {
      store->read_node_property(read.expr->key.text(), ids, read.column);
      from_column(read.column, all, read.values);
    }
    if (any_null) {
      for (std::size_t i = 0; i < all; ++i) {
        if (!col.valid(rows[i])) read.values.state[i] = kNullProperty;
      }
    }
    read.generation = generation;
  }
  if (node.depth == 0 && at == rows.data() && n == rows.size()) return &read.values;
  const std::uint32_t* row_at = chunk_rows(node.depth, at, n);
  places.resize(n);
  for (std::size_t k = 0; k < n; ++k) places[k] = index_of[row_at[k]];
  gather(read.values, places.data(), n, node.out);
  return &node.out;
}

namespace {
const Schema& no_names() {
  static const Schema empty;
  return empty;
}
}  // namespace

const CV* ChunkExpression::Program::cell_property(Node& node, const std::uint32_t* at, std::size_t n) {
  CV& out = node.out;
  out.reset(T::View, n);
  std::optional<graph::PropertyValue> scratch;
  const std::uint32_t* row_at = chunk_rows(node.depth, at, n);
  for (std::size_t k = 0; k < n; ++k) {
    const RowRef row(*chunk, row_at[k], no_names());
    PropView v;
    const Value* entry = nullptr;
    scratch.reset();
    switch (read_bound_property(*node.expr, row, *store, v, scratch, &entry)) {
      case PropertyRead::Unbound:
        return nullptr;
      case PropertyRead::MapEntry: {
        if (entry->is(Value::Kind::Null)) {
          out.state[k] = kNull;
          continue;
        }
        const graph::PropertyValue* p = entry->as_property();
        if (!p) return nullptr;
        v = PropView::of(*p);
        break;
      }
      case PropertyRead::View:
        if (scratch && v.full == &*scratch && !out.keep(k, std::move(*scratch), v)) return nullptr;
        break;
    }
    out.views[k] = v;
    out.state[k] = state_of(v);
  }
  narrow(out);
  return &out;
}

const CV* ChunkExpression::Program::cell(Node& node, const std::uint32_t* at, std::size_t n) {
  CV& out = node.out;
  out.reset(T::View, n);
  const ValueColumn& col = chunk->column<ValueColumn>(node.slot);
  const std::uint32_t* row_at = chunk_rows(node.depth, at, n);
  for (std::size_t k = 0; k < n; ++k) {
    const Value& v = col[row_at[k]];
    if (v.is(Value::Kind::Null)) {
      out.state[k] = kNull;
      continue;
    }
    const graph::PropertyValue* p = v.as_property();
    if (!p) return nullptr;
    out.views[k] = PropView::of(*p);
    out.state[k] = state_of(out.views[k]);
  }
  narrow(out);
  return &out;
}

const CV* ChunkExpression::Program::binary(Node& node, const CV& l, const CV& r, std::size_t n) {
  const BinaryOp op = node.bop;
  CV& out = node.out;
  if (node.in_set || node.in_memo) return general_binary(node, l, r, n);
  if (arithmetic(op) && numeric(l) && numeric(r)) {
    if (l.type == T::Int && r.type == T::Int && op != BinaryOp::Pow) {
      return int_arithmetic(op, l, r, n, out) ? &out : nullptr;
    }
    with_numbers(l, [&](const auto* a) { with_numbers(r, [&](const auto* b) { float_arithmetic(op, l, a, r, b, n, out); }); });
    return &out;
  }
  if (query::is_comparison(op) && typed_comparison(op, l, r, n, out)) return &out;
  if ((op == BinaryOp::And || op == BinaryOp::Or || op == BinaryOp::Xor) && l.type == T::Bool && r.type == T::Bool) {
    logic(op, l, r, n, out);
    return &out;
  }
  if ((op == BinaryOp::StartsWith || op == BinaryOp::EndsWith || op == BinaryOp::Contains) && l.type == T::String &&
      r.type == T::String) {
    text_test(op, l, r, n, out);
    return &out;
  }
  return general_binary(node, l, r, n);
}

// Row by row through the general operator on views: every kind and mix of
// kinds, exactly as the row evaluators answer it.
const CV* ChunkExpression::Program::general_binary(Node& node, const CV& l, const CV& r, std::size_t n) {
  const BinaryOp op = node.bop;
  CV& out = node.out;
  const bool constant = l.constant && r.constant;
  out.reset(T::View, n, constant);
  const std::size_t m = constant ? 1 : n;
  std::optional<graph::PropertyValue> storage;
  std::optional<ExecutionError> error;
  for (std::size_t i = 0; i < m; ++i) {
    const PropView a = l.view(i);
    const PropView b = r.view(i);
    PropView v;
    const InListSet* kept = node.in_memo && b.is(K::Array) ? node.in_memo->find(*b.full) : nullptr;
    if (node.in_set && node.in_set->decide(a, v)) {
      // the hashed list decided
    } else if (kept && kept->decide(a, v)) {
      // the list the rows bind, hashed once it recurs
    } else if (op == BinaryOp::In && (b.is(K::Array) || b.is(K::Vector))) {
      // Membership in a list means the same to every evaluator.
      if (!binary_into(op, a, b, v, storage, error)) return nullptr;
    } else if (node.rule) {
      auto r = node.rule(op, a, b);
      std::uint8_t state;
      if (!r || !hold(out, i, std::move(*r), v, state)) return nullptr;
    } else if (!binary_scalar_fast(op, a, b, v)) {
      storage.reset();
      if (!binary_into(op, a, b, v, storage, error)) return nullptr;
      if (storage && !out.keep(i, std::move(*storage), v)) return nullptr;
    }
    out.views[i] = v;
    out.state[i] = state_of(v);
  }
  narrow(out);
  return &out;
}

const CV* ChunkExpression::Program::unary(Node& node, const CV& x, std::size_t n) {
  CV& out = node.out;
  const std::size_t m = x.constant ? 1 : n;
  const std::uint8_t* sx = x.state.data();
  switch (node.op) {
    case Node::Op::IsNull:
    case Node::Op::IsNotNull: {
      out.reset(T::Bool, n, x.constant);
      const bool want_null = node.op == Node::Op::IsNull;
      for (std::size_t i = 0; i < m; ++i) {
        out.state[i] = kValue;
        out.bools[i] = (sx[i] != kValue) == want_null;
      }
      return &out;
    }
    case Node::Op::Not:
      if (x.type == T::Bool) {
        out.reset(T::Bool, n, x.constant);
        for (std::size_t i = 0; i < m; ++i) {
          out.state[i] = sx[i] == kValue ? kValue : kNullProperty;
          out.bools[i] = !x.bools[i];
        }
        return &out;
      }
      out.reset(T::Bool, n, x.constant);
      for (std::size_t i = 0; i < m; ++i) {
        const PropView v = x.view(i);
        if (v.is(K::Boolean)) {
          out.state[i] = kValue;
          out.bools[i] = !v.b;
        } else if (v.is_null()) {
          out.state[i] = kNullProperty;
          out.bools[i] = 0;
        } else {
          return nullptr;  // NOT of a non-Boolean fails
        }
      }
      return &out;
    case Node::Op::Minus:
      if (x.type == T::Int) {
        out.reset(T::Int, n, x.constant);
        bool bad = false;
        for (std::size_t i = 0; i < m; ++i) {
          const bool v = sx[i] == kValue;
          out.state[i] = v ? kValue : kNullProperty;
          bad |= v && x.ints[i] == std::numeric_limits<std::int64_t>::min();
          out.ints[i] = x.ints[i] == std::numeric_limits<std::int64_t>::min() ? 0 : -x.ints[i];
        }
        return bad ? nullptr : &out;
      }
      if (x.type == T::Float) {
        out.reset(T::Float, n, x.constant);
        for (std::size_t i = 0; i < m; ++i) {
          out.state[i] = sx[i] == kValue ? kValue : kNullProperty;
          out.floats[i] = -x.floats[i];
        }
        return &out;
      }
      out.reset(T::View, n, x.constant);
      for (std::size_t i = 0; i < m; ++i) {
        const PropView v = x.view(i);
        if (v.is(K::Integer) && v.i != std::numeric_limits<std::int64_t>::min()) {
          out.views[i] = PropView::integer(-v.i);
        } else if (v.is(K::Float)) {
          out.views[i] = PropView::floating(-v.f);
        } else if (v.is_null()) {
          out.views[i] = PropView::null();
        } else {
          return nullptr;  // the smallest integer overflows; other kinds fail
        }
        out.state[i] = state_of(out.views[i]);
      }
      narrow(out);
      return &out;
    default:
      return nullptr;
  }
}

namespace {

// Whether row j of a WHEN condition's values is true.
[[gnu::always_inline]] inline bool holds_at(const CV& cond, std::size_t j) {
  if (cond.type == T::Bool) return cond.valid(j) && cond.bools[cond.at(j)] != 0;
  const PropView v = cond.view(j);
  return v.is(K::Boolean) && v.b;
}

}  // namespace

const CV* ChunkExpression::Program::eager_case(Node& node, const std::uint32_t* at, std::size_t n) {
  const std::size_t pairs = (node.args.size() - (node.has_else ? 1 : 0)) / 2;
  const std::uint32_t none = static_cast<std::uint32_t>(pairs);
  // The first WHEN each row takes (`none`: none did).
  std::vector<std::uint32_t>& branch = node.branch;
  branch.assign(n, none);
  std::size_t open = n;
  if (node.ladder_operand != kNoNode) {
    const CV* x = eval(node.ladder_operand, at, n);
    if (!x) return nullptr;
    if (x->type == T::Int) {
      // `x < c` first holds at the first bound above x (`<=`: at or above);
      // a null x meets no WHEN.
      const std::vector<std::int64_t>& bounds = node.ladder_bounds;
      for (std::size_t j = 0; j < n; ++j) {
        if (!x->valid(j)) continue;
        const std::int64_t v = x->ints[x->at(j)];
        const auto it = node.ladder_le ? std::lower_bound(bounds.begin(), bounds.end(), v)
                                       : std::upper_bound(bounds.begin(), bounds.end(), v);
        branch[j] = static_cast<std::uint32_t>(it - bounds.begin());
      }
      open = 0;
    }
  }
  for (std::size_t w = 0; w < pairs && open > 0; ++w) {
    const CV* cond = eval(node.args[2 * w], at, n);
    if (!cond) return nullptr;
    const auto mark = static_cast<std::uint32_t>(w);
    std::size_t taken = 0;
    if (cond->type == T::Bool && !cond->constant) {
      const std::uint8_t* st = cond->state.data();
      const std::uint8_t* b = cond->bools.data();
      for (std::size_t j = 0; j < n; ++j) {
        const bool take = branch[j] == none && st[j] == kValue && b[j] != 0;
        branch[j] = take ? mark : branch[j];
        taken += take ? 1 : 0;
      }
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        const bool take = branch[j] == none && holds_at(*cond, j);
        branch[j] = take ? mark : branch[j];
        taken += take ? 1 : 0;
      }
    }
    open -= taken;
  }
  node.parts.resize(pairs + 1);
  node.part_values.assign(pairs + 1, nullptr);
  for (auto& part : node.parts) part.clear();
  for (std::size_t j = 0; j < n; ++j) node.parts[branch[j]].push_back(static_cast<std::uint32_t>(j));
  for (std::size_t w = 0; w <= pairs; ++w) {
    const std::vector<std::uint32_t>& pos = node.parts[w];
    if (pos.empty() || (w == pairs && !node.has_else)) continue;
    node.taken.resize(pos.size());
    for (std::size_t k = 0; k < pos.size(); ++k) node.taken[k] = at[pos[k]];
    node.part_values[w] = eval(w == pairs ? node.args.back() : node.args[2 * w + 1], node.taken.data(), pos.size());
    if (!node.part_values[w]) return nullptr;
  }
  return combine(node, n);
}

const CV* ChunkExpression::Program::searched_case(Node& node, const std::uint32_t* at, std::size_t n) {
  if (node.eager) return eager_case(node, at, n);
  const std::size_t pairs = (node.args.size() - (node.has_else ? 1 : 0)) / 2;
  node.parts.resize(pairs + 1);
  node.part_values.assign(pairs + 1, nullptr);
  // The rows no WHEN has taken yet, and their output positions.
  const std::uint32_t* rest_rows = at;
  node.pos_a.resize(n);
  for (std::size_t i = 0; i < n; ++i) node.pos_a[i] = static_cast<std::uint32_t>(i);
  std::size_t m = n;
  for (std::size_t w = 0; w < pairs; ++w) {
    std::vector<std::uint32_t>& taken_pos = node.parts[w];
    taken_pos.clear();
    if (m == 0) continue;
    const CV* cond = eval(node.args[2 * w], rest_rows, m);
    if (!cond) return nullptr;
    node.taken.resize(m);
    node.rows_b.resize(m);
    node.pos_b.resize(m);
    taken_pos.resize(m);
    std::size_t t = 0;
    std::size_t kept = 0;
    for (std::size_t j = 0; j < m; ++j) {
      // Both sides written, one of them kept: no branch to mispredict.
      const bool holds = holds_at(*cond, j);
      node.taken[t] = rest_rows[j];
      taken_pos[t] = node.pos_a[j];
      node.rows_b[kept] = rest_rows[j];
      node.pos_b[kept] = node.pos_a[j];
      t += holds ? 1 : 0;
      kept += holds ? 0 : 1;
    }
    taken_pos.resize(t);
    if (t > 0) {
      node.part_values[w] = eval(node.args[2 * w + 1], node.taken.data(), t);
      if (!node.part_values[w]) return nullptr;
    }
    node.rows_a.swap(node.rows_b);
    node.pos_a.swap(node.pos_b);
    node.pos_a.resize(kept);
    rest_rows = node.rows_a.data();
    m = kept;
  }
  node.parts[pairs].assign(node.pos_a.begin(), node.pos_a.begin() + static_cast<std::ptrdiff_t>(m));
  if (node.has_else && m > 0) {
    node.part_values[pairs] = eval(node.args.back(), rest_rows, m);
    if (!node.part_values[pairs]) return nullptr;
  }
  return combine(node, n);
}

namespace {

// Value equality, as the simple CASE compares: kinds agree and values are equal,
// or both are the same form of null.
bool same_value(const CV& a, std::size_t i, const CV& b, std::size_t j) {
  const std::uint8_t sa = a.state[a.at(i)];
  const std::uint8_t sb = b.state[b.at(j)];
  if (sa != kValue || sb != kValue) return sa == sb;
  if (a.type == b.type) {
    switch (a.type) {
      case T::Int:
      case T::DateTime:
        return a.ints[a.at(i)] == b.ints[b.at(j)];
      case T::Float:
        return a.floats[a.at(i)] == b.floats[b.at(j)];
      case T::Bool:
        return a.bools[a.at(i)] == b.bools[b.at(j)];
      case T::String:
        return a.texts[a.at(i)] == b.texts[b.at(j)];
      case T::View:
        break;
    }
  }
  return views_equal(a.view(i), b.view(j));
}

}  // namespace

const CV* ChunkExpression::Program::simple_case(Node& node, const std::uint32_t* at, std::size_t n) {
  const CV* operand = eval(node.args[0], at, n);
  if (!operand) return nullptr;
  const std::size_t pairs = (node.args.size() - 1 - (node.has_else ? 1 : 0)) / 2;
  node.parts.resize(pairs + 1);
  node.part_values.assign(pairs + 1, nullptr);
  const std::uint32_t* rest_rows = at;
  node.pos_a.resize(n);
  for (std::size_t i = 0; i < n; ++i) node.pos_a[i] = static_cast<std::uint32_t>(i);
  std::size_t m = n;
  for (std::size_t w = 0; w < pairs; ++w) {
    std::vector<std::uint32_t>& taken_pos = node.parts[w];
    taken_pos.clear();
    if (m == 0) continue;
    const CV* when = eval(node.args[1 + 2 * w], rest_rows, m);
    if (!when) return nullptr;
    node.taken.resize(m);
    node.rows_b.resize(m);
    node.pos_b.resize(m);
    std::size_t t = 0;
    std::size_t kept = 0;
    for (std::size_t j = 0; j < m; ++j) {
      if (same_value(*operand, node.pos_a[j], *when, j)) {
        node.taken[t++] = rest_rows[j];
        taken_pos.push_back(node.pos_a[j]);
      } else {
        node.rows_b[kept] = rest_rows[j];
        node.pos_b[kept++] = node.pos_a[j];
      }
    }
    if (t > 0) {
      node.part_values[w] = eval(node.args[2 + 2 * w], node.taken.data(), t);
      if (!node.part_values[w]) return nullptr;
    }
    node.rows_a.swap(node.rows_b);
    node.pos_a.swap(node.pos_b);
    node.pos_a.resize(kept);
    rest_rows = node.rows_a.data();
    m = kept;
  }
  node.parts[pairs].assign(node.pos_a.begin(), node.pos_a.begin() + static_cast<std::ptrdiff_t>(m));
  if (node.has_else && m > 0) {
    node.part_values[pairs] = eval(node.args.back(), rest_rows, m);
    if (!node.part_values[pairs]) return nullptr;
  }
  return combine(node, n);
}

// The branches' values put together at their rows' positions; rows no
// branch took (and no ELSE) are Null.
const CV* ChunkExpression::Program::combine(Node& node, std::size_t n) {
  std::optional<T> type;
  bool typed = true;
  for (std::size_t p = 0; p < node.parts.size(); ++p) {
    const CV* v = node.part_values[p];
    if (!v || node.parts[p].empty() || !v->any_value()) continue;
    if (!type) {
      type = v->type;
    } else if (*type != v->type) {
      typed = false;
    }
  }
  CV& out = node.out;
  const T t = !type ? T::Int : typed ? *type : T::View;
  out.reset(t, n);
  for (std::size_t p = 0; p < node.parts.size(); ++p) {
    const std::vector<std::uint32_t>& pos = node.parts[p];
    const CV* v = node.part_values[p];
    if (!v) {
      for (std::uint32_t q : pos) out.state[q] = kNull;
      continue;
    }
    for (std::size_t j = 0; j < pos.size(); ++j) {
      const std::uint32_t q = pos[j];
      const std::size_t s = v->at(j);
      out.state[q] = v->state[s];
      if (v->state[s] != kValue) continue;
      switch (t) {
        case T::Int:
        case T::DateTime:
          out.ints[q] = v->ints[s];
          break;
        case T::Float:
          out.floats[q] = v->floats[s];
          break;
        case T::Bool:
          out.bools[q] = v->bools[s];
          break;
        case T::String:
          out.texts[q] = v->texts[s];
          break;
        case T::View:
          out.views[q] = v->view(j);
          out.built[q] = v->built_at(j);
          break;
      }
    }
  }
  return &out;
}

const CV* ChunkExpression::Program::index(Node& node, const CV& c, const CV& i, std::size_t n) {
  CV& out = node.out;
  const bool constant = c.constant && i.constant;
  const std::size_t m = constant ? 1 : n;
  // A part of a date-time column (`.month`): integers.
  if (c.type == T::DateTime && i.constant && i.type == T::String && i.valid(0)) {
    out.reset(T::Int, n, constant);
    const std::string_view key = i.texts[0];
    for (std::size_t j = 0; j < m; ++j) {
      if (!c.valid(j)) {
        out.state[j] = kNull;
        continue;
      }
      PropView part;
      datetime_part(c.ints[c.at(j)], key, part);
      out.state[j] = state_of(part);
      out.ints[j] = part.is_null() ? 0 : part.i;
    }
    return &out;
  }
  // One list (a parameter's, a literal) indexed by a column of integers,
  // every item met an integer (a calendar's table): integers, without a
  // view per row. Any other item met sends the rows to the loop below.
  if (c.constant && !i.constant && i.type == T::Int && c.valid(0)) {
    const PropView a = c.view(0);
    if (a.is(K::Array) && a.full != nullptr) {
      out.reset(T::Int, n, false);
      bool integers = true;
      for (std::size_t j = 0; j < n && integers; ++j) {
        if (!i.valid(j)) {
          out.state[j] = kNull;
          continue;
        }
        const graph::PropertyValue* item = property_list_item(*a.full, i.ints[j]);
        if (item == nullptr) {
          out.state[j] = kNull;
          continue;
        }
        integers = item->is(K::Integer);
        out.ints[j] = integers ? item->as_integer() : 0;
        out.state[j] = kValue;
      }
      if (integers) return &out;
    }
  }
  out.reset(T::View, n, constant);
  for (std::size_t j = 0; j < m; ++j) {
    const PropView a = c.view(j);
    const PropView b = i.view(j);
    PropView v;
    if (a.is_null() || b.is_null()) {
      out.state[j] = kNull;
      continue;
    }
    if (a.is(K::Array) && b.is(K::Integer)) {
      const graph::PropertyValue* item = property_list_item(*a.full, b.i);
      if (!item) {
        out.state[j] = kNull;
        continue;
      }
      v = PropView::of(*item);
      // Taken out of a list built for this row alone: moved, as there.
      const std::uint8_t from = c.built_at(j);
      out.built[j] = from == ChunkValues::kBuilt && a.full->sole_heap_bytes() == 0 ? ChunkValues::kBorrowed : from;
    } else if (a.is(K::Map) && b.is(K::String)) {
      const auto& map = a.full->as_map();
      auto it = map.find(b.s);
      if (it == map.end()) {
        out.state[j] = kNull;
        continue;
      }
      v = PropView::of(it->second);
    } else if (a.is(K::DateTime) && b.is(K::String)) {
      datetime_part(a.i, b.s, v);
    } else {
      Value r = eval_index(c.value(j), i.value(j), *store);
      if (r.is(Value::Kind::Null)) {
        out.state[j] = kNull;
        continue;
      }
      graph::PropertyValue* p = r.as_property();
      if (!p || !out.keep(j, std::move(*p), v)) return nullptr;
    }
    out.views[j] = v;
    out.state[j] = state_of(v);
  }
  narrow(out);
  return &out;
}

bool ChunkExpression::Program::call_row(Node& node, std::span<const CV* const> args, std::size_t i, PropView& out,
                                        std::uint8_t& state) {
  call_args.resize(args.size());
  // The arguments are this call's alone: handed over as the rows hand them.
  for (std::size_t a = 0; a < args.size(); ++a) call_args[a] = const_cast<CV*>(args[a])->take(i);
  Value map_arg;
  std::span<const Value> given(call_args);
  if (node.op == Node::Op::EpochMillis) {
    // The map the row evaluator builds for the call.
    ValueMap map;
    map.insert("epochMillis", std::move(call_args[0]));
    map_arg = Value(std::move(map));
    given = std::span<const Value>(&map_arg, 1);
  }
  EvaluatedArguments evaluated(given);
  ExecResult<Value> r = call_function(node.function, node.written, evaluated, store);
  // The arguments go before the result is kept: what it shares with them
  // it then holds alone, as a result made from arguments handed over does.
  call_args.clear();
  map_arg = Value();
  if (!r) return false;
  if (r->is(Value::Kind::Null)) {
    state = kNull;
    return true;
  }
  graph::PropertyValue* p = r->as_property();
  return p && hold(node.out, i, std::move(*p), out, state);
}

const CV* ChunkExpression::Program::epoch_millis(Node& node, const CV& x, std::size_t n) {
  CV& out = node.out;
  const std::size_t m = x.constant ? 1 : n;
  out.reset(T::DateTime, n, x.constant);
  const CV* const args[] = {&x};
  for (std::size_t j = 0; j < m; ++j) {
    if (x.type == T::Int && x.state[j] == kValue) {
      out.state[j] = kValue;
      out.ints[j] = x.ints[j];
      continue;
    }
    PropView v;
    std::uint8_t state = kValue;
    if (!call_row(node, args, j, v, state)) return nullptr;
    if (state == kValue && !v.is(K::DateTime)) return nullptr;
    out.state[j] = state;
    out.ints[j] = state == kValue ? v.i : 0;
  }
  return &out;
}

const CV* ChunkExpression::Program::to_string(Node& node, const CV& x, std::size_t n) {
  CV& out = node.out;
  const std::size_t m = x.constant ? 1 : n;
  out.reset(T::String, n, x.constant);
  // An integer's text is at most 20 bytes.
  if (x.type == T::Int) out.reserve_text(m * 20);
  const CV* const args[] = {&x};
  for (std::size_t j = 0; j < m; ++j) {
    if (x.state[j] != kValue) {
      out.state[j] = kNull;  // a null argument gives Null
      continue;
    }
    if (x.type == T::String) {
      out.state[j] = kValue;
      out.texts[j] = x.texts[j];
      continue;
    }
    PropView v;
    if (x.type == T::Int) {
      char buf[24];
      const auto end = std::to_chars(buf, buf + sizeof buf, x.ints[j]).ptr;
      if (!out.keep_text(std::string_view(buf, static_cast<std::size_t>(end - buf)), v.s)) return nullptr;
    } else {
      std::uint8_t state = kValue;
      if (!call_row(node, args, j, v, state) || state != kValue || !v.is(K::String)) return nullptr;
    }
    out.state[j] = kValue;
    out.texts[j] = v.s;
  }
  return &out;
}

const CV* ChunkExpression::Program::call(Node& node, const std::uint32_t* at, std::size_t n) {
  // The arguments for every row first: a row whose argument fails fails
  // the chunk whatever the call would have done with it.
  const CV* args[8];
  const std::size_t count = node.args.size();
  for (std::size_t a = 0; a < count; ++a) {
    args[a] = eval(node.args[a], at, n);
    if (!args[a]) return nullptr;
  }
  CV& out = node.out;
  out.reset(T::View, n);
  for (std::size_t j = 0; j < n; ++j) {
    PropView v;
    std::uint8_t state = kValue;
    if (!call_row(node, std::span<const CV* const>(args, count), j, v, state)) return nullptr;
    out.views[j] = state == kValue ? v : PropView::null();
    out.state[j] = state;
  }
  narrow(out);
  return &out;
}

const CV* ChunkExpression::Program::local(Node& node, const std::uint32_t* at, std::size_t n) {
  CV& out = node.out;
  out.reset(T::View, n);
  const std::vector<PropView>& elements = frames[node.source].elements;
  // The element is read where its list holds it (the row evaluators copy
  // it from their frame, sharing what it holds).
  for (std::size_t k = 0; k < n; ++k) {
    std::uint32_t e = at[k];
    for (std::uint8_t d = node.depth; d > node.source; --d) e = frames[d].parent[e];
    out.views[k] = elements[e];
    out.state[k] = state_of(elements[e]);
  }
  narrow(out);
  return &out;
}

// A quantifier or a comprehension: the elements of every row's list are
// laid out as the rows of the frame one deeper, the predicate (or filter
// and map) evaluated for all of them at once, and the results folded back
// per row.
const CV* ChunkExpression::Program::walk(Node& node, const std::uint32_t* at, std::size_t n) {
  const CV* list = eval(node.args[0], at, n);
  if (!list) return nullptr;
  const std::uint8_t d = static_cast<std::uint8_t>(node.depth + 1);
  {
    Frame& f = frames[d];
    f.elements.clear();
    f.built.clear();
    f.parent.clear();
    f.pos.clear();
    f.chunk_row.clear();
    node.counts.assign(n, 0);
    node.is_list.assign(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
      const PropView v = list->view(k);
      const std::size_t before = f.elements.size();
      if (v.is(K::Array)) {
        for (const graph::PropertyValue& item : v.full->as_array()) f.elements.push_back(PropView::of(item));
      } else if (v.is(K::Vector)) {
        for (float x : v.full->as_vector()) f.elements.push_back(PropView::floating(x));
      } else {
        continue;
      }
      node.is_list[k] = 1;
      const std::size_t added = f.elements.size() - before;
      if (f.elements.size() > kMaxElements) return nullptr;
      node.counts[k] = static_cast<std::uint32_t>(added);
      // An element can be moved out only of a list built for this row whose
      // items nothing else holds, as the row evaluators move it.
      std::uint8_t elements_built = v.is(K::Array) ? list->built_at(k) : ChunkValues::kBorrowed;
      if (elements_built == ChunkValues::kBuilt && v.full->sole_heap_bytes() == 0) {
        elements_built = ChunkValues::kBorrowed;
      }
      f.built.insert(f.built.end(), added, elements_built);
      const std::uint32_t row = node.depth == 0 ? at[k] : frames[node.depth].chunk_row[at[k]];
      f.parent.insert(f.parent.end(), added, at[k]);
      f.pos.insert(f.pos.end(), added, static_cast<std::uint32_t>(k));
      f.chunk_row.insert(f.chunk_row.end(), added, row);
    }
  }
  const std::size_t total = frames[d].elements.size();
  // The deadline counts the elements as the row-by-row walk does.
  if (total > 0 && !tick_expression(total)) return nullptr;
  if (iota.size() < total) {
    const std::size_t from = iota.size();
    iota.resize(total);
    for (std::size_t e = from; e < total; ++e) iota[e] = static_cast<std::uint32_t>(e);
  }
  CV& out = node.out;
  auto truth = [](const CV& v, std::size_t e) {
    if (v.type == T::Bool) return v.valid(e) && v.bools[v.at(e)] != 0;
    const PropView p = v.view(e);
    return p.is(K::Boolean) && p.b;
  };
  if (node.op == Node::Op::Quantifier) {
    const CV* pred = eval(node.args[1], iota.data(), total);
    if (!pred) return nullptr;
    const std::vector<std::uint32_t>& pos = frames[d].pos;
    std::vector<std::uint32_t>& held = node.kept;
    held.assign(n, 0);
    for (std::size_t e = 0; e < total; ++e) held[pos[e]] += truth(*pred, e) ? 1 : 0;
    out.reset(T::Bool, n);
    for (std::size_t k = 0; k < n; ++k) {
      bool result = false;
      if (node.is_list[k]) {
        switch (node.quantifier) {
          case QuantifierOp::All:
            result = held[k] == node.counts[k];
            break;
          case QuantifierOp::Any:
            result = held[k] > 0;
            break;
          case QuantifierOp::None:
            result = held[k] == 0;
            break;
          case QuantifierOp::Single:
            result = held[k] == 1;
            break;
        }
      }
      out.state[k] = kValue;
      out.bools[k] = result;
    }
    return &out;
  }
  // A comprehension: the elements its filter keeps, then the map over them.
  std::vector<std::uint32_t>& kept = node.kept;
  kept.clear();
  if (node.has_filter) {
    const CV* keep = eval(node.args[2], iota.data(), total);
    if (!keep) return nullptr;
    for (std::size_t e = 0; e < total; ++e) {
      if (truth(*keep, e)) kept.push_back(static_cast<std::uint32_t>(e));
    }
  } else {
    kept.assign(iota.begin(), iota.begin() + static_cast<std::ptrdiff_t>(total));
  }
  // The element itself as the map: handed over as the rows hand it over
  // (moved out of a list of the row's own, else copied).
  const Node& map = nodes[node.args[1]];
  const bool identity = map.op == Node::Op::Local && map.source == d;
  CV* mapped_values = identity ? nullptr : const_cast<CV*>(eval(node.args[1], kept.data(), kept.size()));
  if (!identity && !mapped_values) return nullptr;
  auto element = [&](std::size_t j) -> Value {
    const std::uint32_t e = kept[j];
    Frame& f = frames[d];
    const PropView& v = f.elements[e];
    if (v.is_null()) return Value(graph::PropertyValue::null());
    if (v.full && f.built[e] == ChunkValues::kBuilt) {
      return Value(std::move(*const_cast<graph::PropertyValue*>(v.full)));
    }
    return Value(v.materialize());
  };
  const std::vector<std::uint32_t>& pos = frames[d].pos;
  out.reset(node.count_only ? T::Int : T::View, n);
  std::size_t j = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // What the row-by-row comprehension builds and checks, row by row.
    ListCollector collector;
    if (node.is_list[k]) {
      if (!check_value_memory(std::uint64_t{node.counts[k]} * sizeof(Value))) return nullptr;
      collector.reserve(node.counts[k]);
    }
    for (; j < kept.size() && pos[kept[j]] == k; ++j) {
      if (!collector.push(identity ? element(j) : mapped_values->take(j))) return nullptr;
    }
    ExecResult<Value> built = collector.finish();
    if (!built) return nullptr;
    graph::PropertyValue* p = built->as_property();
    if (node.count_only) {
      const Value::List* items = built->as_list();
      if (!p && !items) return nullptr;
      out.state[k] = kValue;
      out.ints[k] = static_cast<std::int64_t>(p ? p->as_array().size() : items->size());
      continue;
    }
    std::uint8_t state;
    if (!p || !hold(out, k, std::move(*p), out.views[k], state)) return nullptr;
    out.state[k] = state;
  }
  return &out;
}

// ---- compilation ------------------------------------------------------------

namespace {

struct Compiler {
  ChunkExpression::Program& program;
  std::span<const ColumnType> types;
  // The operator rules outside comprehensions (whose parts the general
  // evaluator answers, whoever asks).
  ChunkExpression::BinaryRule rule = nullptr;
  // The slot of each comprehension's element around the part compiled,
  // outermost first.
  std::vector<Slot> frames;
  std::size_t deepest = 0;

  void use(Slot slot) {
    for (const auto& u : program.uses) {
      if (u.first == slot) return;
    }
    program.uses.emplace_back(slot, types[slot]);
  }

  std::optional<std::uint32_t> push(ChunkExpression::Node node) {
    program.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(program.nodes.size() - 1);
  }

  bool children(const BoundExpr& e, ChunkExpression::Node& node, std::size_t depth) {
    for (const BoundExpr& arg : e.args) {
      auto id = add(arg, depth + 1);
      if (!id) return false;
      node.args.push_back(*id);
    }
    return true;
  }

  std::optional<std::uint32_t> add(const BoundExpr& e, std::size_t depth) {
    using Op = ChunkExpression::Node::Op;
    if (depth > kMaxDepth) return std::nullopt;
    ChunkExpression::Node node;
    node.expr = &e;
    node.depth = static_cast<std::uint8_t>(frames.size());
    switch (e.kind) {
      case BoundKind::Literal:
        node.op = Op::Constant;
        return push(std::move(node));
      case BoundKind::Property: {
        if (e.slot == kNoSlot || e.slot >= types.size()) return std::nullopt;
        node.slot = e.slot;
        if (types[e.slot] == ColumnType::Value) {
          node.op = Op::CellProperty;
        } else if (types[e.slot] == ColumnType::NodeId) {
          node.op = Op::NodeProperty;
          std::size_t r = 0;
          while (r < program.reads.size() &&
                 !(program.reads[r].slot == e.slot && program.reads[r].expr->key.text() == e.key.text())) {
            ++r;
          }
          if (r == program.reads.size()) {
            program.reads.emplace_back();
            program.reads.back().slot = e.slot;
            program.reads.back().expr = &e;
          }
          node.read = static_cast<std::uint32_t>(r);
        } else {
          return std::nullopt;
        }
        use(e.slot);
        return push(std::move(node));
      }
      case BoundKind::Variable:
        if (!e.path && e.slot != kNoSlot && e.slot >= types.size()) {
          for (std::size_t f = frames.size(); f-- > 0;) {
            if (frames[f] != e.slot) continue;
            node.op = Op::Local;
            node.source = static_cast<std::uint8_t>(f + 1);
            return push(std::move(node));
          }
          return std::nullopt;
        }
        if (e.path || e.slot == kNoSlot || e.slot >= types.size() || types[e.slot] != ColumnType::Value) {
          return std::nullopt;
        }
        node.op = Op::Cell;
        node.slot = e.slot;
        use(e.slot);
        return push(std::move(node));
      case BoundKind::Binary:
        node.op = Op::Binary;
        node.bop = e.binary_op();
        node.rule = rule;
        node.in_set = e.in_set.get();
        node.in_memo = e.in_memo.get();
        if (!children(e, node, depth)) return std::nullopt;
        return push(std::move(node));
      case BoundKind::Unary:
        switch (e.unary_op()) {
          case UnaryOp::Not:
            node.op = Op::Not;
            break;
          case UnaryOp::Minus:
            node.op = Op::Minus;
            break;
          case UnaryOp::IsNull:
            node.op = Op::IsNull;
            break;
          case UnaryOp::IsNotNull:
            node.op = Op::IsNotNull;
            break;
        }
        if (!children(e, node, depth)) return std::nullopt;
        return push(std::move(node));
      case BoundKind::Case: {
        node.op = e.has_operand ? Op::SimpleCase : Op::SearchedCase;
        node.has_else = e.has_else;
        if (!children(e, node, depth)) return std::nullopt;
        if (!e.has_operand) {
          const std::size_t pairs = (node.args.size() - (node.has_else ? 1 : 0)) / 2;
          node.eager = true;
          for (std::size_t w = 0; w < pairs; ++w) node.eager = node.eager && cannot_fail(node.args[2 * w]);
          if (node.eager) ladder(node, pairs);
        }
        return push(std::move(node));
      }
      case BoundKind::Index:
        node.op = Op::Index;
        if (!children(e, node, depth)) return std::nullopt;
        return push(std::move(node));
      case BoundKind::Call:
        return call(e, std::move(node), depth);
      case BoundKind::Quantifier:
      case BoundKind::ListComp:
        return walk(e, std::move(node), depth);
      default:
        return std::nullopt;
    }
  }

  // Marks an eager searched CASE of a ladder of bounds (Node::ladder_operand).
  void ladder(ChunkExpression::Node& node, std::size_t pairs) const {
    using Op = ChunkExpression::Node::Op;
    constexpr std::size_t kMinRungs = 4;
    if (pairs < kMinRungs) return;
    std::vector<std::int64_t> bounds;
    std::uint32_t operand = kNoNode;
    BinaryOp op = BinaryOp::Lt;
    for (std::size_t w = 0; w < pairs; ++w) {
      const ChunkExpression::Node& cond = program.nodes[node.args[2 * w]];
      if (cond.op != Op::Binary || (cond.bop != BinaryOp::Lt && cond.bop != BinaryOp::Le) || cond.args.size() != 2) {
        return;
      }
      const ChunkExpression::Node& x = program.nodes[cond.args[0]];
      const ChunkExpression::Node& c = program.nodes[cond.args[1]];
      if (x.op != Op::NodeProperty || c.op != Op::Constant || c.expr == nullptr || c.expr->source == nullptr ||
          !c.expr->source->is<query::Expression::Literal>() || !c.expr->literal().is(K::Integer)) {
        return;
      }
      if (w == 0) {
        operand = cond.args[0];
        op = cond.bop;
      } else if (cond.bop != op || x.read != program.nodes[operand].read) {
        return;
      }
      const std::int64_t bound = c.expr->literal().as_integer();
      if (!bounds.empty() && bound <= bounds.back()) return;
      bounds.push_back(bound);
    }
    node.ladder_operand = operand;
    node.ladder_le = op == BinaryOp::Le;
    node.ladder_bounds = std::move(bounds);
  }

  // Whether a node's evaluation can neither fail nor have an effect (a
  // deadline tick, a memory charge): literals, reads, and comparisons, text
  // tests, null tests and indexing over such parts.
  bool cannot_fail(std::uint32_t id) const {
    using Op = ChunkExpression::Node::Op;
    const ChunkExpression::Node& node = program.nodes[id];
    switch (node.op) {
      case Op::Constant:
      case Op::NodeProperty:
      case Op::CellProperty:
      case Op::Local:
        return true;
      case Op::IsNull:
      case Op::IsNotNull:
        return cannot_fail(node.args[0]);
      case Op::Index:
        // Indexing never fails: what it cannot index gives null.
        return cannot_fail(node.args[0]) && cannot_fail(node.args[1]);
      case Op::Binary:
        switch (node.bop) {
          case BinaryOp::Eq:
          case BinaryOp::Ne:
          case BinaryOp::Lt:
          case BinaryOp::Le:
          case BinaryOp::Gt:
          case BinaryOp::Ge:
          case BinaryOp::StartsWith:
          case BinaryOp::EndsWith:
          case BinaryOp::Contains:
            return cannot_fail(node.args[0]) && cannot_fail(node.args[1]);
          default:
            return false;
        }
      default:
        return false;
    }
  }

  std::optional<std::uint32_t> walk(const BoundExpr& e, ChunkExpression::Node node, std::size_t depth) {
    using Op = ChunkExpression::Node::Op;
    if (e.locals.size() != 1 || e.slot == kNoSlot || frames.size() >= 8) return std::nullopt;
    node.op = e.kind == BoundKind::Quantifier ? Op::Quantifier : Op::ListComp;
    node.quantifier = static_cast<QuantifierOp>(e.op);
    node.has_filter = e.has_filter;
    const ChunkExpression::BinaryRule outer = rule;
    rule = nullptr;
    bool ok = true;
    auto list = add(e.args[0], depth + 1);
    if (list) {
      node.args.push_back(*list);
      frames.push_back(e.slot);
      deepest = std::max(deepest, frames.size());
      for (std::size_t a = 1; a < e.args.size() && ok; ++a) {
        auto id = add(e.args[a], depth + 1);
        ok = id.has_value();
        if (ok) node.args.push_back(*id);
      }
      frames.pop_back();
    }
    rule = outer;
    if (!list || !ok) return std::nullopt;
    return push(std::move(node));
  }

  std::optional<std::uint32_t> call(const BoundExpr& e, ChunkExpression::Node node, std::size_t depth) {
    using Op = ChunkExpression::Node::Op;
    const auto* f = e.source ? e.source->as<query::Expression::Function>() : nullptr;
    if (e.function == nullptr || f == nullptr || f->distinct || e.args.size() > 8) return std::nullopt;
    node.function = e.function;
    node.written = f->name;
    const std::string_view name = e.function->name;
    if (name == "datetime" && e.args.size() == 1 && e.args[0].kind == BoundKind::Map && e.args[0].args.size() == 1) {
      const auto* map = e.args[0].source->as<query::Expression::MapExpr>();
      if (map && map->entries.size() == 1 && map->entries[0].first == "epochMillis") {
        node.op = Op::EpochMillis;
        auto id = add(e.args[0].args[0], depth + 2);
        if (!id) return std::nullopt;
        node.args.push_back(*id);
        return push(std::move(node));
      }
    }
    if ((name == "size" || name == "length") && e.args.size() == 1 && e.args[0].kind == BoundKind::ListComp) {
      // The size of a comprehension's list: its count, the list built
      // as the rows build it.
      auto id = add(e.args[0], depth + 1);
      if (!id) return std::nullopt;
      program.nodes[*id].count_only = true;
      return id;
    }
    node.op = name == "tostring" && e.args.size() == 1 ? Op::ToString : Op::Call;
    if (!children(e, node, depth)) return std::nullopt;
    return push(std::move(node));
  }
};

}  // namespace

std::optional<ChunkExpression> ChunkExpression::compile(const BoundExpr& expr, std::span<const ColumnType> types,
                                                        BinaryRule rule) {
  auto program = std::make_unique<Program>();
  Compiler compiler{*program, types, rule};
  const std::optional<std::uint32_t> root = compiler.add(expr, 0);
  if (!root) return std::nullopt;
  program->root = *root;
  program->frames.resize(compiler.deepest + 1);
  for (Node& node : program->nodes) {
    if (node.op == Node::Op::Constant) fill_constant(node.expr->literal(), node.out);
  }
  program->index_of.resize(kChunkCapacity);
  return ChunkExpression(std::move(program));
}

ChunkExpression::ChunkExpression(std::unique_ptr<Program> program) : program_(std::move(program)) {}
ChunkExpression::ChunkExpression(ChunkExpression&&) noexcept = default;
ChunkExpression& ChunkExpression::operator=(ChunkExpression&&) noexcept = default;
ChunkExpression::~ChunkExpression() = default;

ChunkValues* ChunkExpression::evaluate(const Chunk& chunk, const graph::GraphStore& store) {
  Program& p = *program_;
  bool fits = !chunk.factorised();
  for (const auto& [slot, type] : p.uses) fits = fits && slot < chunk.column_count() && chunk.type(slot) == type;
  if (!fits) {
    ++failures_;
    return nullptr;
  }
  const std::size_t n = chunk.selection().count(chunk.size());
  p.rows.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    p.rows[i] = static_cast<std::uint32_t>(chunk.selection().row(i));
    p.index_of[p.rows[i]] = static_cast<std::uint32_t>(i);
  }
  p.chunk = &chunk;
  p.store = &store;
  ++p.generation;
  // Every value the program gives lives in storage of its own.
  auto* out = const_cast<ChunkValues*>(p.eval(p.root, p.rows.data(), n));
  failures_ = out ? 0 : failures_ + 1;
  return out;
}

void ChunkExpressions::compile(std::span<const BoundExpr> exprs, std::span<const ColumnType> types) {
  items.clear();
  items.reserve(exprs.size());
  for (const BoundExpr& e : exprs) items.push_back(ChunkExpression::compile(e, types));
  compiled = true;
}

bool ChunkExpressions::all_usable() const noexcept {
  for (const auto& item : items) {
    if (!item || item->given_up()) return false;
  }
  return !items.empty();
}

bool ChunkExpressions::any_usable() const noexcept {
  for (const auto& item : items) {
    if (item && !item->given_up()) return true;
  }
  return false;
}

}  // namespace tavrisk::executor
