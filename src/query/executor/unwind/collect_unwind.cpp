/*
 * Gives each input row a group number, keeps its non-null x as an item, then hands the items out
 * sorted by group. The first pull drains the input through read_all, which numbers groups in order
 * of first appearance; later pulls only copy the next stretch of the finished order into a chunk.
 * Output columns are the keys followed by the unwound variable, and the schema, the column types
 * and pull must agree on that layout. An item and its group number share one index, so they must
 * be appended together.
 */
#include "query/executor/unwind/collect_unwind.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include "base/hash_growth.h"
#include "graph/store.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/memory.h"

namespace tavrisk::executor {

CollectUnwindOperator::CollectUnwindOperator(OperatorPtr input, std::vector<std::pair<std::string, std::string>> keys,
                                             std::string collected, std::string list, std::string variable)
    : input_(std::move(input)),
      keys_(std::move(keys)),
      collected_(std::move(collected)),
      list_(std::move(list)),
      variable_(std::move(variable)) {}

// The keys go out under the second name of each pair, while the input is searched by the first.
Schema CollectUnwindOperator::output_schema() const {
  std::vector<Name> names;
  for (const auto& key : keys_) names.emplace_back(key.second);
  names.emplace_back(variable_);
  return Schema(std::move(names));
}

std::vector<ColumnType> CollectUnwindOperator::output_column_types() const {
  // A column the input holds as node ids stays one; anything else is Values.
  const Schema& in = input_->schema();
  const std::vector<ColumnType> in_types = input_->column_types();
  auto type_of = [&](const std::string& name) {
    // A name the input lacks has no slot, so the test for kNoSlot must come before in_types is
    // indexed; such a column is typed as Value.
    const Slot s = in.find(name);
    return s != kNoSlot && in_types[s] == ColumnType::NodeId ? ColumnType::NodeId : ColumnType::Value;
  };
  std::vector<ColumnType> types;
  for (const auto& key : keys_) types.push_back(type_of(key.first));
  // Last, at index keys_.size(), which is the column pull writes each item to.
  types.push_back(type_of(collected_));
  return types;
}

struct CollectUnwindOperator::State : UnaryState {
  // The hasher and the equality reach the group data through `this`, so the state must stay at one
  // address for as long as the set is used.
  explicit State(const CollectUnwindOperator& op) : UnaryState(*op.input_), groups(0, Hasher{this}, Equal{this}) {}

  struct Hasher {
    using is_transparent = void;
    const State* st;
    std::size_t operator()(std::uint32_t g) const { return st->hashes[g]; }
    // The probe brings its hash along, so a row can be looked up before its keys are stored as a
    // group.
    std::size_t operator()(const std::pair<const Value*, std::uint64_t>& probe) const { return probe.second; }
  };
  struct Equal {
    using is_transparent = void;
    const State* st;
    // A key is inserted only after a lookup missed, so two stored numbers stand for different keys
    // and comparing the numbers is enough.
    bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
    bool operator()(const std::pair<const Value*, std::uint64_t>& probe, std::uint32_t g) const {
      if (st->hashes[g] != probe.second) return false;
      // Keys lie flat: with a width of 2, group 3 owns entries 6 and 7.
      const Value* key = st->keys.data() + g * st->width;
      for (std::size_t k = 0; k < st->width; ++k) {
        if (!same_key(key[k], probe.first[k])) return false;
      }
      return true;
    }
    bool operator()(std::uint32_t g, const std::pair<const Value*, std::uint64_t>& probe) const {
      return (*this)(probe, g);
    }
  };

  std::size_t width = 0;
  // Each group's keys (`width` a group, the values of its first row) and
  // their hash.
  std::vector<Value> keys;
  std::vector<std::uint64_t> hashes;
  absl::flat_hash_set<std::uint32_t, Hasher, Equal> groups;
  // A single key held as node ids: the group of each id (once many ids are
  // seen, by the id itself as an index: one group + 1 a node slot, 0 for
  // none), and of null.
  absl::flat_hash_map<std::uint64_t, std::uint32_t> by_node;
  std::vector<std::uint32_t> by_slot;
  std::optional<std::uint32_t> null_group;
  std::vector<Value> row_keys;  // one row's keys

  // The non-null values collected (as ids when the input holds x as ids),
  // each with its group, in arrival order; then, group by group, the order
  // they are handed out in.
  std::vector<Value> items;
  // A run fills either this or `items`, never both, as the type of x's column is settled before
  // the first row is read.
  std::vector<NodeId> item_ids;
  std::vector<std::uint32_t> item_group;
  std::vector<std::uint32_t> order;
  std::size_t cursor = 0;
  bool read = false;

  std::uint32_t groups_made() const { return static_cast<std::uint32_t>(hashes.size()); }
  // The group of node `id` as the single key, made when new.
  ExecResult<std::uint32_t> of_node(NodeId id, std::size_t slots) {
    // False for every id until by_slot is built; after that, only ids at or past its size still go
    // through by_node.
    if (id.value < by_slot.size()) {
      std::uint32_t& at = by_slot[id.value];
      if (at == 0) {
        const Value key = Value::node_ref(id);
        // The hash of 0 is a filler: groups made from node ids are not entered in the `groups`
        // set, so nothing looks them up by hash. It still has to be pushed, because the length of
        // `hashes` gives the next group number.
        at = add_group(&key, 0) + 1;
      }
      return at - 1;
    }
    base::reserve_one_more(by_node);
    auto [it, fresh] = by_node.try_emplace(id.value, 0);
    if (fresh) {
      const Value key = Value::node_ref(id);
      const std::uint32_t g = add_group(&key, 0);
      it->second = g;
      // Past one group in sixteen node slots, an index by slot costs less
      // than the hash table (four bytes a slot).
      if (by_slot.empty() && by_node.size() * 16 >= slots) {
        if (auto m = charge_memory(slots * sizeof(std::uint32_t)); !m) return std::unexpected(std::move(m.error()));
        by_slot.assign(slots, 0);
        for (auto at = by_node.begin(); at != by_node.end();) {
          if (at->first < slots) {
            // Stored one higher so that 0 can mean no group: group 0 becomes 1, and the lookup
            // subtracts it again.
            by_slot[at->first] = at->second + 1;
            // The iterator steps on before its old position is erased, since erasing invalidates
            // that position.
            by_node.erase(at++);
          } else {
            ++at;
          }
        }
      }
      return g;
    }
    return it->second;
  }
  // Appends the keys and the hash together, which keeps both vectors in step and makes the old
  // length of `hashes` the new number. `key` must point to `width` values. The caller has to
  // record the number in its own lookup, or the next equal row would make a second group.
  std::uint32_t add_group(const Value* key, std::uint64_t hash) {
    const std::uint32_t g = groups_made();
    keys.insert(keys.end(), key, key + width);
    hashes.push_back(hash);
    return g;
  }
};

StatePtr CollectUnwindOperator::make_state() const { return std::make_unique<State>(*this); }

// Works in two phases: it assigns every row to a group while storing the items, then sorts item
// indexes by group. The lookup tables are emptied at the end, as pull needs only the keys, the
// items, their groups and the order. `read` is set last, so a failure part way never passes for a
// finished read.
ExecResult<void> CollectUnwindOperator::read_all(ExecContext& ctx, State& st) const {
  const Schema& in = input_->schema();
  const std::vector<ColumnType> in_types = input_->column_types();
  st.width = keys_.size();
  std::vector<Slot> key_slots;
  std::vector<Name> key_names;
  for (const auto& key : keys_) {
    key_slots.push_back(in.find(key.first));
    key_names.emplace_back(key.first);
  }
  const Slot x_slot = in.find(collected_);
  const Name x_name(collected_);
  const bool x_ids = x_slot != kNoSlot && in_types[x_slot] == ColumnType::NodeId;
  const std::size_t slots = ctx.store.node_slot_count();
  // Fixed for the whole run, so a group is found either by node id or by key hash and the two
  // lookups never have to agree.
  const bool by_id = st.width == 1 && key_slots[0] != kNoSlot && in_types[key_slots[0]] == ColumnType::NodeId;
  st.row_keys.resize(std::max<std::size_t>(st.width, 1));
  DeadlineTicker ticker;
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, st.in);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    const std::size_t n = st.in.selection().count(st.in.size());
    if (auto in_time = ticker.tick(n); !in_time) return in_time;
    // Charged before anything is pushed: for each row one value, its group number and its later
    // entry in `order`. Rows whose x turns out null are charged too.
    if (auto held = charge_memory(n * (sizeof(Value) + 2 * sizeof(std::uint32_t))); !held) return held;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = st.in.selection().row(i);
      const RowRef row(st.in, r, in);
      std::uint32_t g = 0;
      if (by_id) {
        const NodeColumn& col = st.in.column<NodeColumn>(key_slots[0]);
        if (col.valid(r)) {
          auto at = st.of_node(col[r], slots);
          if (!at) return std::unexpected(std::move(at.error()));
          g = *at;
        } else {
          if (!st.null_group) {
            const Value key;
            st.null_group = st.add_group(&key, 0);
          }
          g = *st.null_group;
        }
      } else {
        // Without keys h stays 0 and the equality compares nothing, so all rows fall into group 0.
        std::uint64_t h = st.width;
        for (std::size_t k = 0; k < st.width; ++k) {
          // The WITH passes an unbound name on as null, and every null as
          // one key.
          Value cell;
          const Value* v = key_slots[k] == kNoSlot ? nullptr : row.get(key_slots[k], key_names[k], cell);
          st.row_keys[k] = v == nullptr || v->is_null() ? Value() : *v;
          h = absl::HashOf(h, st.row_keys[k].hash());
        }
        const std::pair<const Value*, std::uint64_t> probe(st.row_keys.data(), h);
        if (auto it = st.groups.find(probe); it != st.groups.end()) {
          g = *it;
        } else {
          // The keys and hash must be stored before the set is touched, because its hasher reads
          // hashes[g] for the number being inserted.
          g = st.add_group(st.row_keys.data(), h);
          base::reserve_one_more(st.groups);
          st.groups.insert(g);
        }
      }
      // Skipping comes after the group was found or made, so a row without a value still fixes its
      // group's place in the output.
      if (x_slot == kNoSlot) continue;
      if (x_ids) {
        const NodeColumn& col = st.in.column<NodeColumn>(x_slot);
        if (!col.valid(r)) continue;
        st.item_ids.push_back(col[r]);
        st.item_group.push_back(g);
        continue;
      }
      Value cell;
      const Value* x = row.get(x_slot, x_name, cell);
      if (x == nullptr || x->is_null()) continue;
      // Held as collect holds it: measured before the copy shares its blocks.
      const ValueFootprint held = held_footprint(*x);
      if (held.too_deep) return std::unexpected(nested_too_deeply());
      if (held.bytes != 0) {
        if (auto m = charge_memory(held.bytes); !m) return m;
      }
      // Only the local cell may be moved from; a pointer to anywhere else refers to a value this
      // loop does not own, which is copied.
      st.items.push_back(x == &cell ? std::move(cell) : *x);
      st.item_group.push_back(g);
    }
  }
  // Group by group, each in arrival order: a counting sort on the groups.
  std::vector<std::uint32_t> start(st.groups_made() + 1, 0);
  for (std::uint32_t g : st.item_group) ++start[g + 1];
  for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
  st.order.resize(st.item_group.size());
  for (std::uint32_t i = 0; i < st.item_group.size(); ++i) st.order[start[st.item_group[i]]++] = i;
  st.groups.clear();
  st.by_node.clear();
  st.by_slot = {};
  st.read = true;
  return {};
}

ExecResult<bool> CollectUnwindOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (!st.read) {
    if (auto done = read_all(ctx, st); !done) {
      st.items.clear();
      st.item_ids.clear();
      st.item_group.clear();
      st.order.clear();
      return std::unexpected(std::move(done.error()));
    }
  }
  // Zero both when no item was collected and when all have been handed out; groups without items
  // therefore yield no row.
  const std::size_t n = std::min(kChunkCapacity, st.order.size() - st.cursor);
  if (n == 0) return false;
  const std::size_t width = st.width;
  out.reserve(n);
  for (std::size_t o = 0; o < n; ++o) {
    const std::uint32_t i = st.order[st.cursor + o];
    const Value* key = st.keys.data() + st.item_group[i] * width;
    for (std::size_t k = 0; k < width; ++k) put_value(out, k, o, key[k]);
    // At least one item exists here, so a non-empty item_ids proves that x was kept as ids and
    // that `items` is empty.
    if (!st.item_ids.empty()) {
      out.column<NodeColumn>(width).set(o, st.item_ids[i]);
    } else {
      // Each item goes up once.
      put_value(out, width, o, std::move(st.items[i]));
    }
  }
  out.set_size(n);
  st.cursor += n;
  return true;
}

// A key is shown with its new name only when that differs, as in group_by=[a, b AS c], collect(x)
// AS l, l AS y.
OperatorDescription CollectUnwindOperator::describe() const {
  std::string details = "group_by=[";
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) details += ", ";
    details += keys_[i].first;
    if (keys_[i].first != keys_[i].second) details += " AS " + keys_[i].second;
  }
  details += "], collect(" + collected_ + ") AS " + list_ + ", " + list_ + " AS " + variable_;
  OperatorDescription d{"CollectUnwind", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
