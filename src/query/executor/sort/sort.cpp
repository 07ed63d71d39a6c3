#include "query/executor/sort/sort.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "query/executor/eval/binary.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/record/property_read.h"
#include "query/executor/misc/buffered_rows.h"

namespace tavrisk::executor {

namespace {

using graph::PropertyValue;

// The buffered rows and their keys, flat: row i's keys are
// keys[i * width, (i + 1) * width). `seq` is the row's input position, the
// last tie-breaker, which makes the order total and the sort stable.
struct Buffer {
  std::size_t width = 0;
  std::vector<PropertyValue> keys;
  std::vector<Record> rows;
  std::vector<std::uint64_t> seq;

  std::size_t size() const { return rows.size(); }
  void clear() {
    keys.clear();
    rows.clear();
    seq.clear();
  }
};

}  // namespace

SortOperator::SortOperator(OperatorPtr input, std::vector<std::pair<query::Expression, bool>> sort_items)
    : input_(std::move(input)), sort_items_(std::move(sort_items)) {}

ExecResult<PropertyValue> SortOperator::key_value(const query::Expression& expr, const Record& record,
                                                  const GraphStore& store) {
  return key_value(compile_expression(expr, Schema{}, &store), record, store);
}

ExecResult<PropertyValue> SortOperator::key_value(const BoundExpr& expr, const Record& record,
                                                  const GraphStore& store) {
  auto v = eval_bound(expr, record, store);
  if (!v) return std::unexpected(std::move(v.error()));
  if (PropertyValue* p = v->as_property()) return std::move(*p);
  if (std::optional<PropertyValue> p = to_property_value(*v)) return std::move(*p);
  return PropertyValue::null();
}

std::expected<void, ExecutionError> SortOperator::execute_all(const GraphStore& store) {
  const std::size_t width = sort_items_.size();
  std::vector<bool> ascending(width);
  std::vector<BoundExpr> keys;
  keys.reserve(width);
  for (std::size_t j = 0; j < width; ++j) {
    ascending[j] = sort_items_[j].second;
    keys.push_back(compile_expression(sort_items_[j].first, input_->schema(), &store));
  }

  Buffer buf;
  buf.width = width;
  auto compare = [&](const PropertyValue* a, std::uint64_t sa, const PropertyValue* b, std::uint64_t sb) {
    for (std::size_t j = 0; j < width; ++j) {
      std::weak_ordering o = graph::cypher_order(a[j], b[j]);
      if (o != 0) return ascending[j] ? o < 0 : o > 0;
    }
    return sa < sb;
  };
  auto less_at = [&](std::size_t x, std::size_t y) {
    return compare(&buf.keys[x * width], buf.seq[x], &buf.keys[y * width], buf.seq[y]);
  };

  // Keeps the `keep` best pairs, in order when `sorted`.
  auto select = [&](std::size_t keep, bool sorted) {
    std::vector<std::size_t> idx(buf.size());
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    if (keep < idx.size()) {
      std::nth_element(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(keep), idx.end(), less_at);
      idx.resize(keep);
    }
    if (sorted) std::sort(idx.begin(), idx.end(), less_at);
    Buffer out;
    out.width = width;
    out.keys.reserve(idx.size() * width);
    out.rows.reserve(idx.size());
    out.seq.reserve(idx.size());
    for (std::size_t i : idx) {
      for (std::size_t j = 0; j < width; ++j) out.keys.push_back(std::move(buf.keys[i * width + j]));
      out.rows.push_back(std::move(buf.rows[i]));
      out.seq.push_back(buf.seq[i]);
    }
    buf = std::move(out);
  };

  const std::optional<std::size_t> k = limit_;
  std::size_t threshold = 0;
  if (k) {
    const std::size_t twice = *k > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max()
                                                                                : *k * 2;
    threshold = std::max(kMinCompaction, twice);
  }
  // After a compaction to k rows, a row that sorts after the k-th cannot be
  // among the first k, so it is dropped without being buffered.
  bool have_bar = false;
  std::vector<PropertyValue> bar(width);
  std::uint64_t bar_seq = 0;

  std::vector<PropertyValue> key(width);
  std::uint64_t seq = 0;
  while (true) {
    BatchResult in = input_->next_batch(store, kInputBatch);
    if (!in) return std::unexpected(std::move(in.error()));
    if (!*in) break;
    if (auto s = ticker_.tick((*in)->records.size()); !s) return std::unexpected(std::move(s.error()));
    for (Record& row : (*in)->records) {
      for (std::size_t j = 0; j < width; ++j) {
        const BoundExpr& expr = keys[j];
        // A plain property access is read straight into the key.
        if (expr.kind == BoundKind::Property) {
          Value cell;
          const Value* bound = expr.bound_in(row, cell);
          if (bound == nullptr) return std::unexpected(ExecutionError::variable_not_found(expr.name.str()));
          if (!bound->is(Value::Kind::Map)) {
            PropView view;
            std::optional<PropertyValue> scratch;
            resolve_property_into(*bound, expr.key, store, view, scratch);
            key[j] = scratch && view.full == &*scratch ? std::move(*scratch) : view.materialize();
            continue;
          }
        }
        auto v = key_value(expr, row, store);
        if (!v) return std::unexpected(std::move(v.error()));
        key[j] = std::move(*v);
      }
      const std::uint64_t s = seq++;
      if (k && *k == 0) continue;
      if (have_bar && !compare(key.data(), s, bar.data(), bar_seq)) continue;
      for (std::size_t j = 0; j < width; ++j) buf.keys.push_back(std::move(key[j]));
      buf.rows.push_back(std::move(row));
      buf.seq.push_back(s);
    }
    if (k && buf.size() >= threshold && buf.size() > *k) {
      select(*k, false);
      // The bar is the worst of the k kept.
      std::size_t worst = 0;
      for (std::size_t i = 1; i < buf.size(); ++i) {
        if (less_at(worst, i)) worst = i;
      }
      for (std::size_t j = 0; j < width; ++j) bar[j] = buf.keys[worst * width + j];
      bar_seq = buf.seq[worst];
      have_bar = true;
    }
  }
  select(k ? *k : buf.size(), true);
  rows_ = std::move(buf.rows);
  position_ = 0;
  executed_ = true;
  return {};
}

RecordResult SortOperator::next(const GraphStore& store) {
  if (!executed_) {
    if (auto s = execute_all(store); !s) return std::unexpected(std::move(s.error()));
  }
  return take_buffered_row(rows_, position_);
}

BatchResult SortOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  if (!executed_) {
    if (auto s = execute_all(store); !s) return std::unexpected(std::move(s.error()));
  }
  return take_buffered_batch(rows_, position_, batch_size);
}

bool SortOperator::try_push_limit(std::size_t limit) {
  limit_ = limit_ ? std::min(*limit_, limit) : limit;
  return true;
}

void SortOperator::reset() {
  input_->reset();
  rows_.clear();
  position_ = 0;
  executed_ = false;
}

OperatorDescription SortOperator::describe() const {
  std::string details;
  for (std::size_t i = 0; i < sort_items_.size(); ++i) {
    if (i > 0) details += ", ";
    details += format_expression(sort_items_[i].first);
    details += sort_items_[i].second ? " ASC" : " DESC";
  }
  OperatorDescription d{"Sort", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
