// The memory a parsed statement holds, for the parse cache's byte budget.
// Each function gives the heap bytes reachable from a value, not the value's
// own size (its holder counts that); containers count their capacity.
#include "query/parser/ast.h"

namespace tavrisk::query {

namespace {

// A plain number owns no heap. The overload exists because the vector and pair templates below
// call `heap` on every element and member: `unwinds_after_with` is a vector of numbers, and the
// `wheres` lists pair a number with an Expression.
std::size_t heap(std::size_t) { return 0; }

// Uses the capacity rather than the length, since a string that has shrunk keeps its block; the
// extra byte is the terminating null. A capacity of 15 gives 0, a capacity of 30 gives 31.
std::size_t heap(const std::string& s) {
  // Short texts live inside the string object.
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}
// Same rule as for strings, but by length: a key of exactly `kInline` characters counts 0, one
// character more counts its length plus 1.
std::size_t heap(const MapKey& k) { return k.size() > MapKey::kInline ? k.size() + 1 : 0; }

// Everything the templates below may reach, declared before them.
std::size_t heap(std::size_t);
// A template finds only the overloads declared before its definition: argument-dependent lookup,
// which could find later ones, does not see into an unnamed namespace. So the overload for a new
// record type must be declared in this list, not just defined further down.
std::size_t heap(const PropertyValue& v);
std::size_t heap(const Expression& e);
std::size_t heap(const NodePattern& n);
std::size_t heap(const EdgePattern& e);
std::size_t heap(const PathSegment& s);
std::size_t heap(const PathPattern& p);
std::size_t heap(const Pattern& p);
std::size_t heap(const WhereClause& w);
std::size_t heap(const MatchClause& c);
std::size_t heap(const ReturnItem& i);
std::size_t heap(const ReturnClause& c);
std::size_t heap(const OrderByItem& i);
std::size_t heap(const OrderByClause& c);
std::size_t heap(const WithClause& c);
std::size_t heap(const UnwindClause& c);
std::size_t heap(const CreateClause& c);
std::size_t heap(const DeleteClause& c);
std::size_t heap(const SetItem& i);
std::size_t heap(const SetLabelItem& i);
std::size_t heap(const SetEntityItem& i);
std::size_t heap(const SetClause& c);
std::size_t heap(const RemoveItem& i);
std::size_t heap(const RemoveClause& c);
std::size_t heap(const MergeClause& c);
std::size_t heap(const ForeachClause& c);
std::size_t heap(const YieldItem& i);
std::size_t heap(const CallClause& c);
std::size_t heap(const CreateIndexClause& c);
std::size_t heap(const DropIndexClause& c);
std::size_t heap(const CreateConstraintClause& c);
std::size_t heap(const CreateVectorIndexClause& c);
std::size_t heap(const CreateHierarchyIndexClause& c);
std::size_t heap(const Clause& c);
std::size_t heap(const WithStage& s);
std::size_t heap(const UnionPart& p);
std::size_t heap(const Query& q);

template <class T>
std::size_t heap(const std::optional<T>& o);
template <class T>
std::size_t heap(const Box<T>& b);
template <class T, class A>
std::size_t heap(const std::vector<T, A>& items);
template <class A, class B>
std::size_t heap(const std::pair<A, B>& p);
template <class V>
std::size_t heap(const StringMap<V>& map);
template <class V>
std::size_t heap(const EntryMap<V>& map);

template <class T>
std::size_t heap(const std::optional<T>& o) {
  // The value sits inside the optional, whose holder has already counted its size, so only what
  // the value itself owns is added.
  return o ? heap(*o) : 0;
}

template <class T>
std::size_t heap(const Box<T>& b) {
  // Unlike an optional, a box keeps its value in a block of its own, so the size of T is added
  // here. This is where each boxed child expression, and the subquery of a CALL, gets its own size
  // counted.
  return b ? sizeof(T) + heap(*b) : 0;
}

template <class T, class A>
std::size_t heap(const std::vector<T, A>& items) {
  // Covers the elements' own sizes, unused slots included; the loop then adds only what the live
  // elements own. Three 32-byte elements in a vector of capacity 4 give 128 bytes here.
  std::size_t n = items.capacity() * sizeof(T);
  for (const T& item : items) n += heap(item);
  return n;
}

template <class A, class B>
std::size_t heap(const std::pair<A, B>& p) {
  return heap(p.first) + heap(p.second);
}

template <class V>
std::size_t heap(const StringMap<V>& map) {
  // One slot and one control byte per bucket.
  std::size_t n = map.bucket_count() * (sizeof(typename StringMap<V>::value_type) + 1);
  // The keys' and values' own sizes are already in the bucket slots, so only the heap behind them
  // is added.
  for (const auto& [key, value] : map) n += heap(key) + heap(value);
  return n;
}

template <class V>
std::size_t heap(const EntryMap<V>& map) {
  std::size_t n = map.capacity() * sizeof(typename EntryMap<V>::value_type);
  // Past the scan limit a map is charged 4 * 4 = 16 further bytes per entry, by size and not by
  // capacity: 100 entries over the limit add 1600 bytes. A map of exactly `kScanLimit` entries
  // adds nothing.
  if (map.size() > EntryMap<V>::kScanLimit) n += map.size() * 4 * sizeof(std::uint32_t);
  for (const auto& [key, value] : map) n += heap(key) + heap(value);
  return n;
}

std::size_t heap(const PropertyValue& v) {
  switch (v.kind()) {
    case PropertyValue::Kind::String: {
      const std::size_t len = v.as_string().size();
      // Up to 14 characters count as held in the value itself. A longer text is charged as a
      // separate string object plus its characters and terminating null: 20 characters give
      // sizeof(std::string) + 21.
      return len > 14 ? sizeof(std::string) + len + 1 : 0;
    }
    // The container object is charged as a block of its own, hence its size on top of its
    // contents; nested arrays and maps add theirs again at each level.
    case PropertyValue::Kind::Array: return sizeof(PropertyValue::Array) + heap(v.as_array());
    case PropertyValue::Kind::Map: return sizeof(PropertyValue::Map) + heap(v.as_map());
    case PropertyValue::Kind::Vector:
      // Floats own nothing, so the elements are counted by multiplication instead of a walk: a
      // capacity of 1536 gives 6144 bytes plus the Vector object.
      return sizeof(PropertyValue::Vector) + v.as_vector().capacity() * sizeof(float);
    case PropertyValue::Kind::Duration: return sizeof(graph::Duration);
    // Every other kind counts as 0, so a new kind that allocates needs its own case; the compiler
    // will not ask for it here.
    default: return 0;
  }
}

std::size_t heap(const NodePattern& n) {
  return heap(n.variable) + heap(n.labels) + heap(n.properties) + heap(n.property_exprs);
}

std::size_t heap(const EdgePattern& e) {
  // `direction` and `length` are left out because they hold plain values inside the record.
  return heap(e.variable) + heap(e.types) + heap(e.properties) + heap(e.property_exprs);
}

std::size_t heap(const PathSegment& s) { return heap(s.edge) + heap(s.node); }

std::size_t heap(const PathPattern& p) { return heap(p.path_variable) + heap(p.start) + heap(p.segments); }

std::size_t heap(const Pattern& p) { return heap(p.paths); }

std::size_t heap(const WhereClause& w) { return heap(w.predicate); }

std::size_t heap(const Expression& e) {
  using X = Expression;
  // Recurses through the boxes and lists of the node, so the stack it needs grows with the depth
  // of the tree, which the builders limit to `kMaxExpressionDepth`. For `n.age > 30` both children
  // are boxed and own no heap themselves, giving 2 * sizeof(Expression).
  return std::visit(
      [](const auto& n) -> std::size_t {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, X::Property>) {
          return heap(n.variable) + heap(n.property);
        } else if constexpr (std::is_same_v<T, X::Literal>) {
          return heap(n.value);
        } else if constexpr (std::is_same_v<T, X::Binary>) {
          return heap(n.left) + heap(n.right);
        } else if constexpr (std::is_same_v<T, X::Unary>) {
          return heap(n.expr);
        } else if constexpr (std::is_same_v<T, X::Function>) {
          // `resolved` is left out: it is a pointer stored inside the node, and the tree does not
          // own its target.
          return heap(n.name) + heap(n.args);
        } else if constexpr (std::is_same_v<T, X::Variable> || std::is_same_v<T, X::PathVariable> ||
                             std::is_same_v<T, X::Parameter>) {
          return heap(n.name);
        } else if constexpr (std::is_same_v<T, X::Case>) {
          // Each WHEN/THEN pair lies directly in the vector, so two pairs at capacity 2 give 4 *
          // sizeof(Expression) before anything those expressions own.
          return heap(n.operand) + heap(n.when_clauses) + heap(n.else_result);
        } else if constexpr (std::is_same_v<T, X::Index>) {
          return heap(n.expr) + heap(n.index);
        } else if constexpr (std::is_same_v<T, X::ListSlice>) {
          return heap(n.expr) + heap(n.start) + heap(n.end);
        } else if constexpr (std::is_same_v<T, X::ExistsSubquery>) {
          return heap(n.pattern) + heap(n.where_clause);
        } else if constexpr (std::is_same_v<T, X::ListComprehension>) {
          return heap(n.variable) + heap(n.list_expr) + heap(n.filter) + heap(n.map_expr);
        } else if constexpr (std::is_same_v<T, X::PredicateFunction>) {
          return heap(n.name) + heap(n.variable) + heap(n.list_expr) + heap(n.predicate);
        } else if constexpr (std::is_same_v<T, X::Reduce>) {
          return heap(n.accumulator) + heap(n.init) + heap(n.variable) + heap(n.list_expr) + heap(n.expression);
        } else if constexpr (std::is_same_v<T, X::PatternComprehension>) {
          return heap(n.pattern) + heap(n.filter) + heap(n.projection);
        } else if constexpr (std::is_same_v<T, X::ListExpr>) {
          return heap(n.items);
        } else {
          // Stops the build when a new alternative of `Expression::Node` has no branch above,
          // instead of letting it be measured as a map.
          static_assert(std::is_same_v<T, X::MapExpr>);
          return heap(n.entries);
        }
      },
      e.node());
}

std::size_t heap(const MatchClause& c) { return heap(c.pattern); }

std::size_t heap(const ReturnItem& i) { return heap(i.expression) + heap(i.alias) + heap(i.source_text); }

std::size_t heap(const ReturnClause& c) { return heap(c.items); }

std::size_t heap(const OrderByItem& i) { return heap(i.expression); }

std::size_t heap(const OrderByClause& c) { return heap(c.items); }

std::size_t heap(const WithClause& c) { return heap(c.items) + heap(c.where_clause) + heap(c.order_by); }

std::size_t heap(const UnwindClause& c) { return heap(c.expression) + heap(c.variable); }

std::size_t heap(const CreateClause& c) { return heap(c.pattern); }

std::size_t heap(const DeleteClause& c) { return heap(c.expressions); }

std::size_t heap(const SetItem& i) { return heap(i.variable) + heap(i.property) + heap(i.value); }

std::size_t heap(const SetLabelItem& i) { return heap(i.variable) + heap(i.labels); }

std::size_t heap(const SetEntityItem& i) { return heap(i.variable) + heap(i.value); }

std::size_t heap(const SetClause& c) {
  // `order` is counted by hand because its elements are a scoped enum, which does not convert to a
  // number and so has no `heap` overload for the vector template to call.
  return heap(c.items) + heap(c.label_items) + heap(c.entity_items) + c.order.capacity() * sizeof(SetEntryKind);
}

std::size_t heap(const RemoveItem& i) {
  return std::visit(
      [](const auto& r) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, RemoveProperty>) {
          return heap(r.variable) + heap(r.key);
        } else {
          return heap(r.variable) + heap(r.label);
        }
      },
      i);
}

std::size_t heap(const RemoveClause& c) { return heap(c.items); }

std::size_t heap(const MergeClause& c) {
  return heap(c.pattern) + heap(c.on_create) + heap(c.on_match) + heap(c.on_create_labels) +
         heap(c.on_match_labels) + heap(c.on_create_entities) + heap(c.on_match_entities);
}

std::size_t heap(const ForeachClause& c) {
  return heap(c.variable) + heap(c.list) + heap(c.set_clauses) + heap(c.create_clauses) + heap(c.remove_clauses) +
         heap(c.delete_clauses);
}

std::size_t heap(const YieldItem& i) { return heap(i.name) + heap(i.alias); }

std::size_t heap(const CallClause& c) { return heap(c.procedure) + heap(c.arguments) + heap(c.yield_items); }

std::size_t heap(const CreateIndexClause& c) {
  return heap(c.label) + heap(c.property) + heap(c.additional_properties);
}

std::size_t heap(const DropIndexClause& c) { return heap(c.label) + heap(c.property); }

std::size_t heap(const CreateConstraintClause& c) { return heap(c.variable) + heap(c.label) + heap(c.property); }

std::size_t heap(const CreateVectorIndexClause& c) {
  return heap(c.name) + heap(c.label) + heap(c.property) + heap(c.similarity);
}

std::size_t heap(const CreateHierarchyIndexClause& c) {
  return heap(c.name) + heap(c.relationship_types) + heap(c.measure_label) + heap(c.measure_property) +
         heap(c.aggregates);
}

std::size_t heap(const Clause& c) {
  // Each alternative needs its own overload. Without one, the clause would convert implicitly back
  // to a `Clause` and this function would call itself without end.
  return std::visit([](const auto& clause) { return heap(clause); }, c);
}

std::size_t heap(const WithStage& s) {
  // `where` repeats the conditions of `wheres` as one AND. Both are counted, since each owns its
  // own tree.
  return heap(s.with) + heap(s.unwind) + heap(s.matches) + heap(s.where) + heap(s.wheres);
}

std::size_t heap(const UnionPart& p) { return heap(p.query); }

std::size_t heap(const Query& q) {
  // The sum must name every member that can own heap; a forgotten one still compiles and only
  // makes the result too small. The flags and the optional counts, such as `limit` and `skip`, are
  // left out because they lie inside the Query. Subqueries and UNION parts come back to this
  // function through their box or vector.
  return heap(q.match_clauses) + heap(q.where_clause) + heap(q.return_clause) + heap(q.create_clause) +
         heap(q.order_by) + heap(q.call_clause) + heap(q.call_subquery) + heap(q.delete_clause) + heap(q.set_clauses) +
         heap(q.remove_clauses) + heap(q.with_clause) + heap(q.create_vector_index) + heap(q.create_index) +
         heap(q.drop_index) + heap(q.create_constraint) + heap(q.create_hierarchy_index) +
         heap(q.drop_hierarchy_index) + heap(q.rebuild_hierarchy_index) + heap(q.params) + heap(q.foreach_clause) +
         heap(q.unwind_clause) + heap(q.clauses) + heap(q.unwind_clauses) + heap(q.merge_clause) +
         heap(q.union_queries) + heap(q.where_after_with) + heap(q.with_chain) + heap(q.leading_wheres) +
         heap(q.wheres_after_with) + heap(q.unwinds_after_with);
}

}  // namespace

// Only the outermost Query needs its own size added here; nested ones get theirs from the box or
// vector that holds them. Each call walks the whole statement, so the cost grows with its size.
std::size_t approximate_bytes(const Query& query) { return sizeof(Query) + heap(query); }

}  // namespace tavrisk::query
