/*
 * Expands each input row into the list elements its probe string can equal, or into all of them
 * when the list or the probe does not allow a lookup. The first row makes prepare evaluate the
 * list and file its strings by position; match then points st.matches at all positions, at none,
 * or at one entry of that table. Pull walks the chosen positions and may stop inside a row when
 * the chunk is full, going on from st.next at the next call. The table must not change after
 * prepare, since st.matches points into it.
 */
#include "query/executor/unwind/keyed_unwind.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

// Only `text` is folded, so `word` must be given in lower case: "TRUE" spells "true". The cast is
// needed because std::tolower is undefined for negative char values.
bool spells(std::string_view text, std::string_view word) {
  return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

KeyedUnwindOperator::KeyedUnwindOperator(OperatorPtr input, query::Expression list, std::string variable,
                                         query::Expression probe)
    : input_(std::move(input)),
      list_(std::move(list)),
      variable_text_(std::move(variable)),
      variable_(variable_text_),
      probe_(std::move(probe)) {}

// The resize adds a slot when the variable is a new column; when it takes over an input column,
// the size stays and only that column's type is replaced.
std::vector<ColumnType> KeyedUnwindOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  types[schema().slot_of(variable_.view())] = ColumnType::Value;
  return types;
}

struct KeyedUnwindOperator::State : UnaryState {
  using UnaryState::UnaryState;
  bool prepared = false;
  std::vector<Value> elements;
  // Where each string element stands in the list; set when the list is
  // looked up (see the header).
  bool keyed = false;
  absl::flat_hash_map<std::string, std::vector<std::size_t>> positions;
  std::vector<std::size_t> all;
  // The input row being handed out and the elements it takes.
  std::size_t position = 0;
  bool unwinding = false;
  const std::vector<std::size_t>* matches = nullptr;
  std::size_t next = 0;
  std::optional<ExecutionError> error;
  DeadlineTicker ticker;
};

StatePtr KeyedUnwindOperator::make_state() const { return std::make_unique<State>(*input_); }

// Evaluates the list against the first input row, which can stand for all rows because the list
// reads nothing of them. A value that is no list, Array or Vector leaves `elements` empty, so no
// row yields anything.
std::expected<void, ExecutionError> KeyedUnwindOperator::prepare(const RowRef& row, const graph::GraphStore& store,
                                                                 State& st) const {
  auto list = eval_bound(compiled_->list, row, store);
  if (!list) return std::unexpected(std::move(list.error()));
  if (const Value::List* items = list->as_list()) {
    st.elements.assign(items->begin(), items->end());
  } else if (const graph::PropertyValue* p = list->as_property()) {
    if (p->is(graph::PropertyKind::Array)) {
      for (const graph::PropertyValue& item : p->as_array()) st.elements.emplace_back(item);
    } else if (p->is(graph::PropertyKind::Vector)) {
      for (const auto f : p->as_vector()) st.elements.emplace_back(graph::PropertyValue::floating(f));
    }
  }
  // The positions 0, 1, 2 and so on, for rows that must be handed the whole list.
  st.all.resize(st.elements.size());
  std::iota(st.all.begin(), st.all.end(), std::size_t{0});
  st.keyed = true;
  for (std::size_t i = 0; i < st.elements.size() && st.keyed; ++i) {
    const graph::PropertyValue* p = st.elements[i].as_property();
    // A null element gets no position, as no probe can equal it, but it does not stop the other
    // elements from being looked up.
    if (p != nullptr && p->is_null()) continue;
    if (p == nullptr || !p->is(graph::PropertyKind::String) || spells(p->as_string(), "true") ||
        spells(p->as_string(), "false")) {
      // One such element gives up the lookup for the whole list; the positions filed so far are
      // dropped after the loop.
      st.keyed = false;
      break;
    }
    // A list of "a", "b", "a" files a at 0 and 2 and b at 1, so duplicates each give a row, in
    // list order.
    st.positions[std::string(p->as_string())].push_back(i);
  }
  if (!st.keyed) st.positions.clear();
  st.prepared = true;
  return {};
}

// Starts from all elements and narrows only once the probe is known to be a property value, so
// each early return leaves the row with the full list.
void KeyedUnwindOperator::match(const RowRef& row, const graph::GraphStore& store, State& st) const {
  // Static because st.matches keeps pointing at it after the call returns.
  static const std::vector<std::size_t> kNone;
  st.matches = &st.all;
  if (!st.keyed || st.elements.empty()) return;
  auto probe = eval_bound(compiled_->probe, row, store);
  // A failure or a value that is no property value is the filter's to meet.
  if (!probe) return;
  const graph::PropertyValue* p = probe->as_property();
  if (p == nullptr) return;
  // From here the row gets nothing unless its string is found: a number, a boolean or null equals
  // none of the filed strings.
  st.matches = &kNone;
  if (!p->is(graph::PropertyKind::String)) return;
  // A short key (most names) is held in place, without an allocation.
  if (const auto it = st.positions.find(std::string(p->as_string())); it != st.positions.end()) st.matches = &it->second;
}

ExecResult<bool> KeyedUnwindOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  // An error met after rows were written was kept while those rows went up; it is reported now,
  // before more input is read.
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  const Schema& names = input_->schema();
  if (!compiled_) {
    compiled_.emplace(Compiled{compile_expression(list_, names, &ctx.store), compile_expression(probe_, names, &ctx.store)});
  }
  const std::size_t width = input_->column_types().size();
  const Slot target = schema().find(variable_.view());
  std::size_t n = 0;
  auto fail = [&](ExecutionError error) -> ExecResult<bool> {
    return hold_after(n, std::move(error), st.error, out);
  };
  while (n < kChunkCapacity) {
    if (!st.unwinding) {
      if (st.input_done) break;
      // `position` counts selected rows, not rows of the chunk, so it is compared with the
      // selection's count and turned into a chunk row by selection().row.
      if (st.position >= st.in.selection().count(st.in.size())) {
        auto more = input_->pull(ctx, *st.input_state, st.in);
        if (!more) return fail(std::move(more.error()));
        st.position = 0;
        if (!*more) {
          st.input_done = true;
          break;
        }
      }
      if (auto s = st.ticker.tick(); !s) return fail(std::move(s.error()));
      const RowRef row(st.in, st.in.selection().row(st.position), names);
      if (!st.prepared) {
        if (auto p = prepare(row, ctx.store, st); !p) return fail(std::move(p.error()));
      }
      match(row, ctx.store, st);
      st.next = 0;
      st.unwinding = true;
    }
    const std::size_t row = st.in.selection().row(st.position);
    // With 10 matches left and room for 4 rows, 4 are taken and the row stays open. Without a
    // match it is 0, and the check below moves straight on to the next row.
    const std::size_t take = std::min(st.matches->size() - st.next, kChunkCapacity - n);
    out.reserve(n + take);
    for (std::size_t k = 0; k < take; ++k, ++n) {
      for (std::size_t c = 0; c < width; ++c) {
        // The variable may take over an input column, whose old value must then not be carried
        // along.
        if (c != target) copy_cell(st.in, c, row, out, c, n);
      }
      // Copied, not moved, because later input rows may match the same element.
      out.column<ValueColumn>(target)[n] = st.elements[(*st.matches)[st.next++]];
      if (st.in.has_matched()) {
        out.matched.resize(n + 1);
        out.matched[n].assign(st.in.matched_of(row).begin(), st.in.matched_of(row).end());
      }
    }
    if (st.next == st.matches->size()) {
      st.unwinding = false;
      ++st.position;
    }
  }
  out.set_size(n);
  return n > 0;
}

OperatorDescription KeyedUnwindOperator::describe() const {
  OperatorDescription d{"KeyedUnwind",
                        format_expression(list_) + " AS " + variable_text_ + " by " + format_expression(probe_), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
