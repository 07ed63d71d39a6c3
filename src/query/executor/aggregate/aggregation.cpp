/*
 * Chooses how rows are grouped, compiles the expressions and folds input chunks into per-group
 * aggregate states. Aggregation::compile has to run before the first chunk; then consume gives
 * each selected row a group id in group_of_ and afterwards folds one aggregate after another over
 * those ids. Under entity grouping the states gather in entities_ first, and flush_entities
 * re-keys and merges them into final_, either in mid-input or from finish. Results are read from
 * final_ alone, so finish must come before the first read of a key or result.
 */
#include "query/executor/aggregate/aggregation.h"

#include <absl/hash/hash.h>
#include <absl/strings/string_view.h>

#include "base/hash_growth.h"
#include "graph/store.h"
#include "query/executor/aggregate/aggregate_eval.h"
#include "query/executor/aggregate/key_presence.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

// The variable a key reads when it is a property of it or, with
// `whole`, the variable itself; else nullptr.
const std::string* key_variable(const Expression& key, bool whole) {
  if (const auto* p = key.as<Expression::Property>()) return &p->variable;
  if (const auto* v = key.as<Expression::Variable>(); v != nullptr && whole) return &v->name;
  return nullptr;
}

// Entity grouping when every key is a property of one variable, or that
// variable itself beside properties of it (`n, n.id`: the node and what
// follows from it); a lone variable key is grouped by its value.
Aggregation::Strategy choose_strategy(const GroupKeys& keys, std::string& entity_variable, bool& whole_key) {
  if (keys.empty()) return Aggregation::Strategy::Global;
  // A lone variable must not pass as an entity key. Thus `n` gives Single, `n.id` and `n, n.id`
  // give Entity on n, and `n.id, m.id` gives Multi.
  const bool whole = keys.size() > 1;
  const std::string* first = key_variable(keys.front().first, whole);
  bool one_variable = first != nullptr;
  for (const auto& k : keys) {
    const std::string* v = key_variable(k.first, whole);
    one_variable = one_variable && v != nullptr && *v == *first;
    whole_key = whole_key || k.first.is<Expression::Variable>();
  }
  if (one_variable) {
    entity_variable = *first;
    return Aggregation::Strategy::Entity;
  }
  // The loop may have set this for keys such as `n, m`; it has a meaning under entity grouping
  // alone, where consume tests it.
  whole_key = false;
  return keys.size() == 1 ? Aggregation::Strategy::Single : Aggregation::Strategy::Multi;
}

// The hash covers the values in order, starting from the width. Whoever calls of_tuple must hash
// with the width of that table, or equal keys would miss each other in the index.
std::uint64_t tuple_hash(const Value* key, std::size_t width) {
  std::uint64_t h = width;
  for (std::size_t k = 0; k < width; ++k) h = absl::HashOf(h, key[k].hash());
  return h;
}

}  // namespace

bool read_column(const BoundExpr& e, const Chunk& in, std::size_t n, const graph::GraphStore& store,
                 std::vector<NodeId>& ids, graph::PropertyColumn& out) {
  if (e.kind != BoundKind::Property || e.slot >= in.column_count() || in.type(e.slot) != ColumnType::NodeId) {
    return false;
  }
  const NodeColumn& col = in.column<NodeColumn>(e.slot);
  ids.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = in.selection().row(i);
    // A null cell still takes an entry, so that entry i of ids, and with it row i of the column,
    // stays with the i-th selected row.
    ids[i] = col.valid(r) ? col[r] : NodeId(0);
  }
  store.read_node_property(e.key.text(), ids, out);
  return true;
}

Value column_value(const graph::PropertyColumn& c, std::size_t i) {
  if (!c.valid(i)) return Value();
  switch (c.kind()) {
    case graph::PropertyColumn::Kind::Integer:
      return Value(graph::PropertyValue::integer(c.integers()[i]));
    case graph::PropertyColumn::Kind::Float:
      return Value(graph::PropertyValue::floating(c.floats()[i]));
    case graph::PropertyColumn::Kind::Value:
      return Value(c.values()[i]);
    default:
      return Value(c.get(i));
  }
}

namespace {

// The view counterpart of column_value, for states whose takes_views() is true; the other states
// are given a Value.
PropView column_view(const graph::PropertyColumn& c, std::size_t i) {
  if (!c.valid(i)) return PropView::null();
  switch (c.kind()) {
    case graph::PropertyColumn::Kind::Integer:
      return PropView::integer(c.integers()[i]);
    case graph::PropertyColumn::Kind::Float:
      return PropView::floating(c.floats()[i]);
    case graph::PropertyColumn::Kind::Boolean:
      return PropView::boolean(c.booleans()[i] != 0);
    case graph::PropertyColumn::Kind::String:
      return PropView::string(c.strings()[i]);
    case graph::PropertyColumn::Kind::Value:
      return PropView::of(c.values()[i]);
    default:
      return PropView::null();
  }
}

// Rows are folded in by a run only after this many have shown whether
// entities repeat.
constexpr std::uint64_t kEntityTrialRows = 65536;

}  // namespace

Aggregation::Aggregation(GroupKeys keys, std::vector<AggregateFunction> aggregates)
    : keys_(std::move(keys)), aggregates_(std::move(aggregates)) {
  // Called in the body, not in the initializer list: strategy_ is declared before entity_variable_
  // and whole_key_, which the call writes to and which must be constructed by then. It also relies
  // on whole_key_ starting out false.
  strategy_ = choose_strategy(keys_, entity_variable_, whole_key_);
}

void Aggregation::compile(const Schema& input, const graph::GraphStore& store) const {
  // The vectors below are appended to, so a second pass would double them and break the match
  // between position and key or aggregate. The first schema given is therefore the one that
  // counts.
  if (compiled_) return;
  for (const auto& k : keys_) key_exprs_.push_back(compile_expression(k.first, input, &store));
  if (strategy_ == Strategy::Entity) {
    // The keys are compiled a second time because flush_entities evaluates them on a row that
    // binds nothing but the entity variable, where the slots of the input schema do not apply.
    const Schema alone({Name(entity_variable_)});
    for (const auto& k : keys_) entity_keys_.push_back(compile_expression(k.first, alone, &store));
    entity_slot_ = input.find(entity_variable_);
  }
  only_row_counts_ = true;
  for (const AggregateFunction& fn : aggregates_) {
    arguments_.push_back(compile_expression(fn.argument, input, &store));
    const BoundExpr& arg = arguments_.back();
    fractions_.push_back(fn.fraction ? std::optional<BoundExpr>(compile_expression(*fn.fraction, input, &store))
                                     : std::nullopt);
    // A non-null literal adds one for each row, so count(1) over 500 rows is 500 without reading
    // anything. count(null) would add nothing and count(DISTINCT 1) at most one in a group, so
    // both keep the ordinary way.
    const bool rows = fn.type == AggregateType::Count && !fn.distinct && arg.kind == BoundKind::Literal &&
                      !arg.literal().is_null();
    counts_rows_.push_back(rows);
    only_row_counts_ = only_row_counts_ && rows;
    reads_view_.push_back(arg.kind == BoundKind::Property && arg.slot != kNoSlot);
  }
  compiled_ = true;
}

std::string Aggregation::describe_details() const {
  std::string out;
  if (!keys_.empty()) {
    out += "group_by=[";
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i > 0) out += ", ";
      out += format_expression(keys_[i].first) + " AS " + keys_[i].second;
    }
    out += "], ";
  }
  out += "aggs=[";
  for (std::size_t i = 0; i < aggregates_.size(); ++i) {
    if (i > 0) out += ", ";
    const AggregateFunction& fn = aggregates_[i];
    out += std::string(aggregate_type_name(fn.type)) + "(" + format_expression(fn.argument) + ") AS " + fn.alias;
  }
  out += "]";
  return out;
}

// --- Group table ---------------------------------------------------------

AggregationRun::GroupTable::GroupTable(std::size_t width, const std::vector<AggregateFunction>& aggregates)
    : width_(width), aggregates_(&aggregates), index_(0, Hasher{this}, Equal{this}) {}

// Comparing the stored hash first spares the value comparison for most groups that merely share a
// place in the index. The hash has to be set by then, which of_tuple sees to.
bool AggregationRun::GroupTable::same(const Probe& p, std::uint32_t g) const {
  if (hashes_[g] != p.hash) return false;
  const Value* k = key(g);
  for (std::size_t i = 0; i < width_; ++i) {
    if (!same_key(k[i], p.key[i])) return false;
  }
  return true;
}

// Appends to keys_, hashes_ and states_ in step, so that a group is found by offset alone: with
// two keys and three aggregates, group 2 has its keys at 4 and 5 and its states at 6 to 8. The
// arrays may move as they grow, so a pointer from key() or states() holds only until the next new
// group.
std::uint32_t AggregationRun::GroupTable::add(const Value* key) {
  const auto g = static_cast<std::uint32_t>(count_++);
  for (std::size_t i = 0; i < width_; ++i) keys_.push_back(key[i]);
  // A placeholder that of_tuple overwrites. Groups made by of_node and of_edge, and the global
  // one, are not entered in index_, so their hash is not read.
  hashes_.push_back(0);
  for (const AggregateFunction& fn : *aggregates_) states_.emplace_back(fn);
  return g;
}

std::uint32_t AggregationRun::GroupTable::of_node(std::uint64_t id) {
  base::reserve_one_more(by_node_);
  auto [it, fresh] = by_node_.try_emplace(id, 0);
  if (fresh) {
    const Value key = Value::node_ref(NodeId(id));
    it->second = add(&key);
  }
  return it->second;
}

std::uint32_t AggregationRun::GroupTable::of_node(std::uint64_t id, const Value& key) {
  base::reserve_one_more(by_node_);
  auto [it, fresh] = by_node_.try_emplace(id, 0);
  if (fresh) it->second = add(&key);
  return it->second;
}

// Relationships have a map of their own because their ids may coincide with node ids: node 5 and
// relationship 5 are two groups.
std::uint32_t AggregationRun::GroupTable::of_edge(std::uint64_t id, const Value& key) {
  base::reserve_one_more(by_edge_);
  auto [it, fresh] = by_edge_.try_emplace(id, 0);
  if (fresh) it->second = add(&key);
  return it->second;
}

// A miss in by_integer_ does not prove the group new: the same number may have come in through
// of_tuple, from a chunk too small for chunk evaluation or from flushed entities. So the tuple
// index decides, and the map merely remembers its answer for the next row.
std::uint32_t AggregationRun::GroupTable::of_integer(std::int64_t v) {
  if (auto it = by_integer_.find(v); it != by_integer_.end()) return it->second;
  const Value key(PropertyValue::integer(v));
  const std::uint32_t g = of_tuple(&key, tuple_hash(&key, 1));
  base::reserve_one_more(by_integer_);
  by_integer_.emplace(v, g);
  return g;
}

std::uint32_t AggregationRun::GroupTable::of_boolean(bool v) {
  std::uint32_t& g = by_boolean_[v ? 1 : 0];
  // kNoGroup marks a value not met so far; 0 would not do, being a real group id.
  if (g == kNoGroup) {
    const Value key(PropertyValue::boolean(v));
    g = of_tuple(&key, tuple_hash(&key, 1));
  }
  return g;
}

std::uint32_t AggregationRun::GroupTable::of_text(std::string_view v) {
  // The lookup works on the view, so a text seen before costs no string. On a miss the map stores
  // a copy of its own, since v does not own its bytes.
  if (auto it = by_text_.find(absl::string_view(v.data(), v.size())); it != by_text_.end()) return it->second;
  const Value key(PropertyValue::string(v));
  const std::uint32_t g = of_tuple(&key, tuple_hash(&key, 1));
  base::reserve_one_more(by_text_);
  by_text_.emplace(std::string(v), g);
  return g;
}

std::uint32_t AggregationRun::GroupTable::of_integer_pair(std::int64_t a, std::int64_t b) {
  // Both numbers are present here; group_by_chunk sends a pair with a null in it straight to
  // of_tuple, as this map has no way to express one.
  if (auto it = by_integer_pair_.find(std::pair(a, b)); it != by_integer_pair_.end()) return it->second;
  const Value key[2] = {Value(PropertyValue::integer(a)), Value(PropertyValue::integer(b))};
  const std::uint32_t g = of_tuple(key, tuple_hash(key, 2));
  base::reserve_one_more(by_integer_pair_);
  by_integer_pair_.emplace(std::pair(a, b), g);
  return g;
}

std::uint32_t AggregationRun::GroupTable::of_tuple(const Value* key, std::uint64_t hash) {
  const Probe probe{key, hash};
  if (auto it = index_.find(probe); it != index_.end()) return *it;
  const std::uint32_t g = add(key);
  // The hash must be in place before the insert, because the index hashes a group id by looking it
  // up in hashes_. Inserting first would file the group under the placeholder, and later probes
  // would not find it.
  hashes_[g] = hash;
  base::reserve_one_more(index_);
  index_.insert(g);
  return g;
}

// --- Run -------------------------------------------------------------------

AggregationRun::AggregationRun(const Aggregation& plan, bool input_writes)
    : plan_(plan),
      input_writes_(input_writes),
      final_(plan.keys().size(), plan.aggregates()),
      entities_(std::make_unique<GroupTable>(1, plan.aggregates())),
      by_entity_(plan.strategy() == Aggregation::Strategy::Entity) {
  // The one group of a global aggregation exists before any input, which is how empty input still
  // yields a row. Its table is zero keys wide, so add does not touch the null pointer.
  if (plan.strategy() == Aggregation::Strategy::Global) final_.add(nullptr);
  key_buffer_.resize(std::max<std::size_t>(plan.keys().size(), 1));
}

bool AggregationRun::whole_keys_as_nodes(const Chunk& in) const {
  const Slot s = plan_.entity_slot_;
  // An unbound variable puts all rows in the null group, and a null key comes back from the flush
  // unchanged, so grouping by entity remains right.
  if (s == kNoSlot || in.type(s) == ColumnType::NodeId) return true;
  if (in.type(s) != ColumnType::Value) return false;
  const ValueColumn& col = in.column<ValueColumn>(s);
  const std::size_t n = in.selection().count(in.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = col[in.selection().row(i)];
    if (!v.is_null() && v.kind() != Value::Kind::NodeRef) return false;
  }
  return true;
}

std::uint32_t AggregationRun::null_group(GroupTable& table) {
  for (std::size_t i = 0; i < key_buffer_.size(); ++i) key_buffer_[i] = Value();
  // The tables passed here are one key wide, also when the plan has more keys and key_buffer_ is
  // longer: entities_ is keyed by the entity itself. Hence the width of 1 for the hash, whatever
  // the plan's key count.
  return table.of_tuple(key_buffer_.data(), tuple_hash(key_buffer_.data(), 1));
}

// Works in two steps: first group_of_ is filled for all selected rows, then the aggregates are
// folded. An error returns at once and undoes nothing, so groups, earlier aggregates and rows_ may
// already include the chunk; it must not be fed in again.
ExecResult<void> AggregationRun::consume(const Chunk& in, const Schema& names, const graph::GraphStore& store) {
  const Aggregation& p = plan_;
  const std::size_t n = in.selection().count(in.size());
  if (n == 0) return {};
  if (counts_nodes_.empty()) {
    // Nothing writes while the input is read, so a key every node holds now
    // is held by every node the rows bind.
    for (std::size_t a = 0; a < p.aggregates().size(); ++a) {
      const AggregateFunction& fn = p.aggregates()[a];
      const BoundExpr& arg = p.arguments_[a];
      // DISTINCT is left out because it depends on the values themselves, not just on their
      // presence.
      counts_nodes_.push_back(!input_writes_ && fn.type == AggregateType::Count && !fn.distinct && !fn.fraction &&
                              arg.kind == BoundKind::Property && every_node_holds(store, arg.key.text()));
    }
  }
  const bool by_chunk = n >= kChunkEvalMinRows;
  if (by_chunk && !chunk_keys_.compiled) {
    // The expressions are compiled for the column types of the first chunk that is large enough,
    // and later large chunks use the same compiled forms.
    std::vector<ColumnType> types(in.column_count());
    for (std::size_t c = 0; c < types.size(); ++c) types[c] = in.type(c);
    chunk_keys_.compile(p.key_exprs_, types);
    // Arguments the rows answer as well: a row count, a variable's own
    // cell, a property read by column.
    chunk_arguments_.compile(p.arguments_, types);
    for (std::size_t a = 0; a < p.arguments_.size(); ++a) {
      const BoundKind kind = p.arguments_[a].kind;
      if (p.counts_rows_[a] || kind == BoundKind::Variable || kind == BoundKind::Property ||
          kind == BoundKind::Literal) {
        chunk_arguments_.items[a].reset();
      }
    }
  }
  rows_ += n;
  const std::size_t width = p.keys().size();
  if (by_entity_ && p.whole_key_ && !whole_keys_as_nodes(in)) {
    // The variable itself is a key and holds something other than a node
    // reference: its rows are grouped by their key values from here on.
    if (auto flushed = flush_entities(store); !flushed) return flushed;
    by_entity_ = false;
  }
  // Chosen after the switch above, since flush_entities replaces the table that entities_ points
  // to and the rest of this chunk belongs in final_.
  GroupTable& table = by_entity_ ? *entities_ : final_;
  group_of_.resize(n);

  if (p.strategy() == Aggregation::Strategy::Global) {
    std::fill(group_of_.begin(), group_of_.end(), 0);
  } else if (by_entity_) {
    const Slot s = p.entity_slot_;
    const ColumnType type = s == kNoSlot ? ColumnType::Value : in.type(s);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = in.selection().row(i);
      if (s == kNoSlot) {
        group_of_[i] = null_group(table);
      } else if (type == ColumnType::NodeId) {
        const NodeColumn& col = in.column<NodeColumn>(s);
        group_of_[i] = col.valid(r) ? table.of_node(col[r].value) : null_group(table);
      } else {
        Value cell;
        // cell gives a converted value a place to live for as long as v refers to it.
        const Value& v = type == ColumnType::Value ? in.column<ValueColumn>(s)[r] : (cell = chunk_value(in, s, r));
        if (auto id = v.node_id()) {
          group_of_[i] = table.of_node(id->value);
        } else if (auto edge = v.edge_id()) {
          group_of_[i] = table.of_edge(edge->value, v);
        } else if (v.is_null()) {
          group_of_[i] = null_group(table);
        } else {
          // When the keys are properties alone, the variable may hold something that is neither
          // node nor relationship, such as a map. Equal values share a group, and the flush
          // evaluates the keys on the value kept here.
          group_of_[i] = table.of_tuple(&v, tuple_hash(&v, 1));
        }
      }
    }
  } else if (width == 1 && p.key_exprs_[0].kind == BoundKind::Variable && p.key_exprs_[0].slot != kNoSlot &&
             in.type(p.key_exprs_[0].slot) == ColumnType::NodeId) {
    // One key, a node variable the plan keeps as ids: grouped by the id.
    const NodeColumn& col = in.column<NodeColumn>(p.key_exprs_[0].slot);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = in.selection().row(i);
      group_of_[i] = col.valid(r) ? table.of_node(col[r].value) : null_group(table);
    }
  } else if (by_chunk && chunk_keys_.all_usable() && group_by_chunk(in, n, store, table)) {
    // Keys evaluated a chunk at a time.
  } else if (width == 1 && p.key_exprs_[0].kind == BoundKind::Variable && p.key_exprs_[0].slot != kNoSlot &&
             in.type(p.key_exprs_[0].slot) == ColumnType::Value) {
    // One key, a variable held as Values (as a WITH passes names on): a node
    // is grouped by its id, which is how it compares; anything else by value.
    const ValueColumn& col = in.column<ValueColumn>(p.key_exprs_[0].slot);
    for (std::size_t i = 0; i < n; ++i) {
      const Value& v = col[in.selection().row(i)];
      if (const std::optional<NodeId> id = v.node_id()) {
        group_of_[i] = table.of_node(id->value, v);
      } else if (v.is_null()) {
        group_of_[i] = null_group(table);
      } else {
        group_of_[i] = table.of_tuple(&v, tuple_hash(&v, 1));
      }
    }
  } else {
    key_columns_.resize(width);
    key_from_column_.resize(width);
    for (std::size_t k = 0; k < width; ++k) {
      // The choice is made per key and chunk: with one key read as a column and another computed,
      // each row's tuple is put together from both sources.
      key_from_column_[k] = read_column(p.key_exprs_[k], in, n, store, ids_, key_columns_[k]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const RowRef row(in, in.selection().row(i), names);
      for (std::size_t k = 0; k < width; ++k) {
        if (key_from_column_[k]) {
          key_buffer_[k] = column_value(key_columns_[k], i);
          continue;
        }
        auto v = eval_aggregate_expression(p.key_exprs_[k], row, store);
        if (!v) return std::unexpected(std::move(v.error()));
        // A null result is replaced by a plain Value(), the same null that column_value and
        // null_group use, so that nulls from different sources meet in one group.
        key_buffer_[k] = v->is_null() ? Value() : std::move(*v);
      }
      group_of_[i] = table.of_tuple(key_buffer_.data(), tuple_hash(key_buffer_.data(), width));
    }
  }

  // For each aggregate the cheapest way that fits is tried first: plain row counts, non-null node
  // cells, chunk evaluation, a property column, and last row by row. No group is added from here
  // on, so references to states stay good throughout.
  const std::size_t count = p.aggregates().size();
  for (std::size_t a = 0; a < count; ++a) {
    if (p.counts_rows_[a]) {
      if (p.strategy() == Aggregation::Strategy::Global) {
        table.states(0)[a].add_rows(n);
      } else {
        for (std::size_t i = 0; i < n; ++i) table.states(group_of_[i])[a].add_rows(1);
      }
      continue;
    }
    const BoundExpr& arg = p.arguments_[a];
    const std::optional<BoundExpr>& fraction = p.fractions_[a];
    const bool view = p.reads_view_[a];
    if (!fraction && (arg.kind == BoundKind::Variable || counts_nodes_[a]) && arg.slot < in.column_count() &&
        in.type(arg.slot) == ColumnType::NodeId && p.aggregates()[a].type == AggregateType::Count &&
        !p.aggregates()[a].distinct) {
      // count(m) of a node variable held as ids (or count(m.k) where every
      // node holds k): a count of the non-null cells.
      const NodeColumn& col = in.column<NodeColumn>(arg.slot);
      for (std::size_t i = 0; i < n; ++i) {
        if (col.valid(in.selection().row(i))) table.states(group_of_[i])[a].add_rows(1);
      }
      continue;
    }
    if (by_chunk && !fraction && chunk_arguments_.items[a] && !chunk_arguments_.items[a]->given_up()) {
      // Without a result nothing has been folded yet, and the argument goes on to the column read
      // or the row loop below.
      if (ChunkValues* v = chunk_arguments_.items[a]->evaluate(in, store)) {
        // The arrays are handed over whole, one entry per row, without the at(i) mapping that
        // group_by_chunk reads through; a constant is therefore left to the loop below.
        if (p.strategy() == Aggregation::Strategy::Global && v->type == ChunkValues::Type::Int && !v->constant &&
            table.states(0)[a].takes_views()) {
          // One state takes every row: the integers in one pass (a null
          // row's state is not ChunkValues::kValue, which is zero).
          if (auto u = table.states(0)[a].update_integers(v->ints.data(), v->state.data(), n); !u) return u;
          continue;
        }
        // Every group's state of one aggregate is of one kind.
        const bool views = table.states(group_of_[0])[a].takes_views();
        for (std::size_t i = 0; i < n; ++i) {
          AggregatorState& state = table.states(group_of_[i])[a];
          // Values held by the state (collect, DISTINCT) are handed over as
          // the rows hand them over, so they count toward memory alike.
          auto u = views ? state.update(v->view(i)) : state.update(v->take(i));
          if (!u) return u;
        }
        continue;
      }
    }
    if (!fraction && read_column(arg, in, n, store, ids_, argument_column_)) {
      if (p.strategy() == Aggregation::Strategy::Global &&
          argument_column_.kind() == graph::PropertyColumn::Kind::Integer && table.states(0)[a].takes_views()) {
        // One state takes every row: the integers in one pass.
        nulls_.resize(n);
        // 1 marks a null row, the same sense as the state bytes passed in the chunk case above,
        // where zero means a value.
        for (std::size_t i = 0; i < n; ++i) nulls_[i] = argument_column_.valid(i) ? 0 : 1;
        if (auto u = table.states(0)[a].update_integers(argument_column_.integers().data(), nulls_.data(), n); !u) {
          return u;
        }
        continue;
      }
      for (std::size_t i = 0; i < n; ++i) {
        AggregatorState& state = table.states(group_of_[i])[a];
        auto u = state.takes_views() ? state.update(column_view(argument_column_, i))
                                     : state.update(column_value(argument_column_, i));
        if (!u) return u;
      }
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const RowRef row(in, in.selection().row(i), names);
      AggregatorState& state = table.states(group_of_[i])[a];
      // The chunk and column reads above are passed over for an aggregate with a fraction, because
      // the fraction is evaluated for each row and set before that row's value is folded in.
      if (fraction) {
        auto f = eval_aggregate_expression(*fraction, row, store);
        if (!f) return std::unexpected(std::move(f.error()));
        if (auto set = state.set_fraction(*f); !set) return set;
      }
      if (view && state.takes_views()) {
        EvalSlot one;
        if (auto s = eval_into(arg, row, store, one); !s) return s;
        // eval_into leaves either a property, which is folded as a view, or a finished value; both
        // kinds of result have to be handled.
        if (const PropView* pv = one.property()) {
          if (auto u = state.update(*pv); !u) return u;
        } else if (auto u = state.update(one.value()); !u) {
          return u;
        }
        continue;
      }
      if (arg.kind == BoundKind::Variable) {
        // The row's own cell: a copy would share what a list built before
        // (by a WITH) holds, and a collected list of them would count none
        // of it toward the statement's memory.
        Value cell;
        if (const Value* bound = arg.bound_in(row, cell)) {
          if (auto u = state.update(*bound); !u) return u;
          continue;
        }
      }
      auto v = eval_aggregate_expression(arg, row, store);
      if (!v) return std::unexpected(std::move(v.error()));
      if (auto u = state.update(*v); !u) return u;
    }
  }

  // Entities that hardly repeat cost a lookup each and a second grouping at
  // the end: past the trial, input where nine rows in ten bring a new
  // entity is grouped by its key values directly. (The first rows bring
  // new entities more often than the rest, so the bar is high.)
  if (by_entity_ && rows_ >= kEntityTrialRows && entities_->size() * 10 > rows_ * 9) {
    if (auto flushed = flush_entities(store); !flushed) return flushed;
    by_entity_ = false;
  }
  return {};
}

bool AggregationRun::group_by_chunk(const Chunk& in, std::size_t n, const graph::GraphStore& store,
                                    GroupTable& table) {
  const std::size_t width = plan_.keys().size();
  key_values_.resize(width);
  for (std::size_t k = 0; k < width; ++k) {
    // All keys are evaluated before any row is grouped. Were a later key to fail after rows had
    // been assigned, the fallback in consume would meet groups that this attempt had already
    // added.
    key_values_[k] = chunk_keys_.items[k]->evaluate(in, store);
    if (!key_values_[k]) return false;
  }
  using Type = ChunkValues::Type;
  // For a single typed key the raw number is looked up, and a Value is built just when the number
  // is new to by_integer_. The Boolean, text and integer-pair cases below work alike.
  if (width == 1 && key_values_[0]->type == Type::Int) {
    const ChunkValues& v = *key_values_[0];
    for (std::size_t i = 0; i < n; ++i) {
      group_of_[i] = v.valid(i) ? table.of_integer(v.ints[v.at(i)]) : null_group(table);
    }
    return true;
  }
  if (width == 1 && key_values_[0]->type == Type::Bool) {
    const ChunkValues& v = *key_values_[0];
    for (std::size_t i = 0; i < n; ++i) {
      group_of_[i] = v.valid(i) ? table.of_boolean(v.bools[v.at(i)] != 0) : null_group(table);
    }
    return true;
  }
  if (width == 1 && key_values_[0]->type == Type::String) {
    const ChunkValues& v = *key_values_[0];
    for (std::size_t i = 0; i < n; ++i) {
      group_of_[i] = v.valid(i) ? table.of_text(v.texts[v.at(i)]) : null_group(table);
    }
    return true;
  }
  if (width == 2 && key_values_[0]->type == Type::Int && key_values_[1]->type == Type::Int) {
    const ChunkValues& a = *key_values_[0];
    const ChunkValues& b = *key_values_[1];
    for (std::size_t i = 0; i < n; ++i) {
      if (a.valid(i) && b.valid(i)) {
        group_of_[i] = table.of_integer_pair(a.ints[a.at(i)], b.ints[b.at(i)]);
        continue;
      }
      // With a null on either side the pair goes through the tuple index as Values, so (3, null)
      // and (null, 3) become two different groups.
      key_buffer_[0] = a.valid(i) ? a.value(i) : Value();
      key_buffer_[1] = b.valid(i) ? b.value(i) : Value();
      group_of_[i] = table.of_tuple(key_buffer_.data(), tuple_hash(key_buffer_.data(), width));
    }
    return true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < width; ++k) {
      key_buffer_[k] = key_values_[k]->valid(i) ? key_values_[k]->take(i) : Value();
    }
    group_of_[i] = table.of_tuple(key_buffer_.data(), tuple_hash(key_buffer_.data(), width));
  }
  return true;
}

// Evaluates the keys once per entity and merges its states into the group with those key values.
// If nodes 1 and 2 both have k = 'x' and counts of 3 and 4, they end as one group with a count of
// 7. Entities are taken in the order they arrived, which gives the final groups their order.
ExecResult<void> AggregationRun::flush_entities(const graph::GraphStore& store) {
  const Aggregation& p = plan_;
  const std::size_t width = p.keys().size();
  const std::size_t count = p.aggregates().size();
  key_buffer_.resize(std::max<std::size_t>(width, 1));
  GroupTable& entities = *entities_;
  for (std::uint32_t g = 0; g < entities.size(); ++g) {
    Value entity = entities.key(g)[0];
    if (auto edge = entity.edge_id()) {
      // A relationship the store does not have at its current version is treated as null, so its
      // keys are evaluated on null instead of on a dangling reference.
      if (!store.get_edge_at_version(*edge, graph::GraphStore::current_version)) entity = Value();
    }
    Record row;
    row.bind(p.entity_variable_, std::move(entity));
    for (std::size_t k = 0; k < width; ++k) {
      auto v = eval_aggregate_expression(p.entity_keys_[k], RowRef(row), store);
      if (!v) return std::unexpected(std::move(v.error()));
      key_buffer_[k] = v->is_null() ? Value() : std::move(*v);
    }
    const std::uint32_t into = final_.of_tuple(key_buffer_.data(), tuple_hash(key_buffer_.data(), width));
    // Fetched after of_tuple, which may have added a group and moved the states of final_. The
    // entity table does not grow during this loop.
    AggregatorState* to = final_.states(into);
    AggregatorState* from = entities.states(g);
    for (std::size_t a = 0; a < count; ++a) {
      // The entity's states are moved from, so a group can be merged just once; the table is
      // thrown away below.
      if (auto merged = to[a].merge(std::move(from[a])); !merged) return merged;
    }
  }
  // An empty table takes over, so a further flush would find no groups and count nothing twice.
  entities_ = std::make_unique<GroupTable>(1, p.aggregates());
  return {};
}

ExecResult<void> AggregationRun::finish(const graph::GraphStore& store) {
  if (!by_entity_) return {};
  // Cleared so that a second call does nothing. The other strategies, and a run that switched in
  // mid-input, have their groups in final_ already and return above.
  by_entity_ = false;
  return flush_entities(store);
}

}  // namespace tavrisk::executor
