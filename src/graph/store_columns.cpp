// Reads of one property over a run of ids into a PropertyColumn.
#include <type_traits>
#include <vector>

#include "graph/store.h"

namespace tavrisk::graph {

// Fills PropertyColumns from the column stores; the only writer of their
// private state besides the column itself.
struct ColumnFiller {
  static void reset(PropertyColumn& out, std::size_t rows) { out.reset(rows); }
  static void put(PropertyColumn& out, std::size_t i, std::int64_t v) { out.put_integer(i, v); }
  static void put(PropertyColumn& out, std::size_t i, double v) { out.put_float(i, v); }
  static void put(PropertyColumn& out, std::size_t i, std::uint8_t v) { out.put_boolean(i, v != 0); }
  static void put(PropertyColumn& out, std::size_t i, const std::string& v) { out.put_string(i, v); }
  static void put(PropertyColumn& out, std::size_t i, const PropertyValue& v) { out.put_value(i, v); }

  // The typed column's value of each id into `out`; rows the column has no
  // value for are listed in `missing`.
  template <class T, class Id>
  static void read_typed(const storage::ColumnData<T>& data, std::span<const Id> ids, PropertyColumn& out,
                         std::vector<std::size_t>& missing) {
    if (const auto* d = data.dense()) {
      const std::uint64_t base = d->base;
      const std::size_t n = d->values.size();
      const std::uint64_t* valid = d->validity.data();
      auto each = [&](auto&& take) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
          const std::uint64_t pos = ids[i].value - base;
          if (ids[i].value >= base && pos < n && ((valid[pos >> 6] >> (pos & 63)) & 1) != 0) {
            take(i, d->values[pos]);
          } else {
            missing.push_back(i);
          }
        }
      };
      if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
        // Numbers of a column claimed once for their kind land in its own
        // array, without a call per value.
        constexpr bool integer = std::is_same_v<T, std::int64_t>;
        if (out.claim(integer ? PropertyColumn::Kind::Integer : PropertyColumn::Kind::Float)) {
          T* dst = nullptr;
          if constexpr (integer) {
            dst = out.integers_.data();
          } else {
            dst = out.floats_.data();
          }
          each([&](std::size_t i, T v) {
            dst[i] = v;
            out.mark(i);
          });
          return;
        }
      }
      each([&](std::size_t i, const auto& v) { put(out, i, v); });
      return;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (const auto* slot = data.get(ids[i].value)) {
        put(out, i, *slot);
      } else {
        missing.push_back(i);
      }
    }
  }

  // Every id's value: the column's, else own(id)'s (a pointer, or nullptr).
  template <class Id, class Own>
  static void read_run(const storage::Column* column, std::span<const Id> ids, PropertyColumn& out, Own own) {
    reset(out, ids.size());
    thread_local std::vector<std::size_t> missing;
    missing.clear();
    read_column(column, ids, out, missing);
    for (std::size_t i : missing) {
      if (const PropertyValue* v = own(ids[i])) put(out, i, *v);
    }
  }

  // Every id's column value; the rows without one are left in `missing`.
  template <class Id>
  static void read_column(const storage::Column* column, std::span<const Id> ids, PropertyColumn& out,
                          std::vector<std::size_t>& missing) {
    if (column == nullptr) {
      for (std::size_t i = 0; i < ids.size(); ++i) missing.push_back(i);
      return;
    }
    if (const auto* d = column->typed<std::int64_t>()) return read_typed(*d, ids, out, missing);
    if (const auto* d = column->typed<double>()) return read_typed(*d, ids, out, missing);
    if (const auto* d = column->typed<bool>()) return read_typed(*d, ids, out, missing);
    if (const auto* d = column->typed<std::string>()) return read_typed(*d, ids, out, missing);
    if (const auto* m = column->mixed()) {
      // Each lookup lands at a random place of a large table: the slots of
      // the ids a few steps ahead are requested while this one is read.
      constexpr std::size_t kAhead = 8;
      for (std::size_t i = 0; i < ids.size() && i < kAhead; ++i) m->prefetch(ids[i].value);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i + kAhead < ids.size()) m->prefetch(ids[i + kAhead].value);
        auto it = m->find(ids[i].value);
        // A stored null reads like no value: the record's own map decides.
        if (it == m->end() || it->second.is_null()) {
          missing.push_back(i);
        } else {
          put(out, i, it->second);
        }
      }
    }
  }
};

void GraphStore::read_node_property(std::string_view key, std::span<const NodeId> ids, PropertyColumn& out) const {
  ColumnFiller::read_run(node_columns_.column(key), ids, out, [&](NodeId id) -> const PropertyValue* {
    const Node* node = get_node(id);
    if (node == nullptr) return nullptr;
    auto it = node->properties.find(key);
    return it == node->properties.end() ? nullptr : &it->second;
  });
}

void GraphStore::read_edge_property(std::string_view key, std::span<const EdgeId> ids, PropertyColumn& out) const {
  ColumnFiller::read_run(edge_columns_.column(key), ids, out, [&](EdgeId id) { return edge_property(id, key); });
}

}  // namespace tavrisk::graph
