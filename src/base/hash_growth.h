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
//
// The store's own tables (its labels, label sets, relationship types and
// property keys) outlive the statement, whose rollback must find them whole
// whatever the size at which memory ran out. They grow beside themselves
// (`grow_beside`): the larger table is made apart and takes the entries
// over only once it has its memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>

#include "base/memory_budget.h"

namespace tavrisk::base {

inline constexpr std::size_t kGuardedTableBytes = std::size_t{1} << 20;

// Tests make the n-th growth from here on of a table that grows beside
// itself fail as its allocation would (-1: none fails).
inline thread_local long GROWTHS_UNTIL_FAILURE = -1;

// Throws std::bad_alloc unless a table of `slots` slots can be allocated now.
template <class Table>
inline void probe_table_memory(std::size_t slots) {
  // A slot and its control byte.
  constexpr std::size_t kSlotBytes = sizeof(typename Table::value_type) + 1;
  if (slots < kGuardedTableBytes / kSlotBytes) return;
  if (slots > (static_cast<std::size_t>(-1) - 64) / kSlotBytes) throw std::bad_alloc();
  // The new table counts toward the statement's memory budget.
  if (!charge_memory(slots * kSlotBytes)) throw MemoryBudgetSpent();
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

// Before inserting up to `more` entries into a table that must stay whole
// at any size. When the inserts could make the table allocate, a table with
// room for them is made beside this one and the entries move over (abseil
// hands a slot over without allocating); a failed allocation leaves the
// table untouched. Such a table grows at 25/32 of its capacity, not 7/8.
// Like the rest of the store's data, it does not count toward a statement's
// memory budget (a rollback may grow it back).
template <class Table>
inline void grow_beside(Table& table, std::size_t more = 1) {
  const std::size_t capacity = table.capacity();
  const std::size_t wanted = table.size() + more;
  // abseil allocates on an insert only when no free slot is left: at 7/8
  // of its capacity, or sooner when erasures left tombstones, which up to
  // 25/32 it clears in place instead (a table of one group excepted, whose
  // few slots the memory reserve always covers).
  if (capacity != 0 && wanted * 32 < capacity * 25) [[likely]] return;
  if (GROWTHS_UNTIL_FAILURE >= 0 && GROWTHS_UNTIL_FAILURE-- == 0) throw std::bad_alloc();
  const std::size_t entries = std::max(wanted, capacity - capacity / 8 + 1);
  // A table whose allocation failed is never destroyed: its destructor
  // would free memory it does not own. It holds none.
  alignas(Table) unsigned char raw[sizeof(Table)];
  Table* grown = ::new (static_cast<void*>(raw))
      Table(0, table.hash_function(), table.key_eq(), table.get_allocator());
  grown->reserve(entries);
  grown->merge(table);
  table.swap(*grown);
  grown->~Table();
}

}  // namespace tavrisk::base
