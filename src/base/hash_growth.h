// Room for one more entry in an abseil hash table, made before the table
// is touched.
//
// abseil's tables record their new capacity before they allocate the new
// slots, so an allocation that fails inside a rehash leaves a table whose
// destructor walks memory it does not own. Running out of memory must end a
// statement with an error and leave the heap whole; so every table that
// grows with a query's or a store's data asks the allocator for the next
// table's memory first, and throws std::bad_alloc while the table is still
// consistent when it cannot have it.
//
// Small tables are left alone: their next table is a few kilobytes, and a
// process that cannot find those has no heap left to report an error with.
#pragma once

#include <cstddef>
#include <new>

#include "base/memory_budget.h"

namespace tavrisk::base {

inline constexpr std::size_t kGuardedTableBytes = std::size_t{1} << 20;

// Throws std::bad_alloc unless a table of `slots` slots can be allocated now.
template <class Table>
inline void probe_table_memory(std::size_t slots) {
  // A slot and its control byte.
  constexpr std::size_t kSlotBytes = sizeof(typename Table::value_type) + 1;
  if (slots < kGuardedTableBytes / kSlotBytes) return;
  if (slots > (static_cast<std::size_t>(-1) - 64) / kSlotBytes) throw std::bad_alloc();
  // The new table counts toward the statement's memory budget.
  if (!charge_memory(slots * kSlotBytes)) throw std::bad_alloc();
  void* probe = ::operator new(slots * kSlotBytes + 64, std::nothrow);
  if (probe == nullptr) throw std::bad_alloc();
  ::operator delete(probe);
}

// Before inserting one entry.
template <class Table>
inline void reserve_one_more(Table& table) {
  const std::size_t capacity = table.capacity();
  // abseil fills a table to 7/8 of its capacity before it grows it.
  if (table.size() < capacity - capacity / 8) [[likely]] return;
  probe_table_memory<Table>(capacity * 2 + 1);
}

// Before inserting up to `more` entries at once (a merge of two tables).
template <class Table>
inline void reserve_more(Table& table, std::size_t more) {
  const std::size_t wanted = table.size() + more;
  const std::size_t capacity = table.capacity();
  if (wanted < capacity - capacity / 8) return;
  // Twice the entries covers abseil's load factor and its rounding up.
  probe_table_memory<Table>(wanted * 2);
  table.reserve(wanted);
}

}  // namespace tavrisk::base
