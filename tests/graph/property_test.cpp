/*
 * Checks the value type stored as a graph property: its equality and hashing, its two sort orders,
 * its debug and JSON texts, its conversions, and how copies share heap storage. Small builder
 * functions keep the tables of cases short, and the comparison tables run each pair in both
 * directions, so a rule that holds one way round fails. The sharing tests compare addresses as
 * well as contents, then copy and change the same value from four threads. The last test draws
 * random values and checks the laws that tie the orders, the equalities and the hash together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "graph/model/property.h"

namespace tavrisk::graph {
namespace {

using PV = PropertyValue;
// Negating this value flips its sign bit, so kNaN and -kNaN give the tables two NaNs with
// different bits that must still count as one key.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

PV arr(std::initializer_list<PV> items) { return PV::array(PV::Array(items)); }
// Entries go in as they are listed, so two calls with the same entries in another order check that
// insertion order has no effect on the result.
PV map(std::initializer_list<std::pair<const char*, PV>> entries) {
  PV::Map m;
  for (const auto& [k, v] : entries) m.emplace(k, v);
  return PV::map(std::move(m));
}
PV vec(std::initializer_list<float> xs) { return PV::vector(PV::Vector(xs)); }
// The units are months, days, seconds and nanoseconds, and they stay apart: dur(1, 0, 0, 0) and
// dur(0, 30, 0, 0) are different values.
PV dur(std::int64_t mo, std::int64_t d, std::int64_t s, std::int32_t ns) { return PV::duration({mo, d, s, ns}); }
// A weak_ordering can be compared with literal zero but not negated. As -1, 0 or 1 it can be,
// which lets a test state that swapping the operands flips the result.
int sign(std::weak_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

// Two 8-byte words leave no room for the larger kinds inline: a duration takes three 64-bit
// numbers and a 32-bit one, 28 bytes, so it has to live behind a pointer. A new kind that widens
// the value fails here.
TEST(PropertyValueTest, IsCompact) { EXPECT_EQ(sizeof(PV), 16u); }

TEST(PropertyValueTest, Equality) {
  struct Case {
    PV a, b;
    bool equal;
  };
  // Kinds are never mixed: integer 1 differs from float 1.0, and datetime 5 from integer 5. Floats
  // follow the usual floating-point rules, also inside vectors: both zeros are equal, and a NaN
  // does not equal itself. Maps compare by content, whatever the order of insertion.
  const Case cases[] = {
      {PV::integer(1), PV::floating(1.0), false},
      {PV::datetime(5), PV::integer(5), false},
      {PV::floating(0.0), PV::floating(-0.0), true},
      {PV::floating(kNaN), PV::floating(kNaN), false},
      {PV::string("abc"), PV::string("abc"), true},
      {PV::string(std::string(40, 'x')), PV::string(std::string(40, 'x')), true},
      {PV::string("short"), PV::string(std::string(40, 'x')), false},
      {arr({PV::integer(1), PV::string("x")}), arr({PV::integer(1), PV::string("x")}), true},
      {arr({PV::integer(1)}), arr({PV::integer(1), PV::null()}), false},
      {map({{"a", PV::integer(1)}, {"b", PV::null()}}), map({{"b", PV::null()}, {"a", PV::integer(1)}}), true},
      {map({{"a", PV::integer(1)}}), map({{"a", PV::integer(2)}}), false},
      {vec({1.0f, -0.0f}), vec({1.0f, 0.0f}), true},
      {dur(1, 0, 0, 0), dur(0, 30, 0, 0), false},
      {PV::null(), PV::null(), true},
      {PV::boolean(true), PV::boolean(true), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.debug() << " vs " << c.b.debug();
    EXPECT_EQ(c.b == c.a, c.equal) << c.b.debug() << " vs " << c.a.debug();
  }
}

TEST(PropertyValueTest, EqualValuesHashAlike) {
  // The two zeros are equal but differ in their sign bit, so a hash over the raw bits would split
  // them. The map pair adds a second trap, since its entries were inserted in opposite orders.
  const std::pair<PV, PV> pairs[] = {
      {PV::floating(0.0), PV::floating(-0.0)},
      {vec({-0.0f}), vec({0.0f})},
      {map({{"a", PV::integer(1)}, {"b", PV::floating(-0.0)}}), map({{"b", PV::floating(0.0)}, {"a", PV::integer(1)}})},
      {arr({PV::string("long string beyond inline size")}), arr({PV::string("long string beyond inline size")})},
  };
  for (const auto& [a, b] : pairs) {
    // Equality is the premise of the hash check: were a pair to become unequal, matching hashes
    // would prove nothing.
    ASSERT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash()) << a.debug();
  }
}

// The key equality of de-duplication: equality, except that every NaN is one
// key; one key hashes as one.
TEST(PropertyValueTest, SameKey) {
  struct Case {
    PV a, b;
    bool same;
  };
  // The rows with NaNs inside lists, maps and vectors make sure the rule reaches nested values. It
  // merges NaNs but not lengths: a list of one NaN and a list of two remain different keys.
  // Integer 1 and float 1.0 also stay apart, as under plain equality.
  const Case cases[] = {
      {PV::floating(kNaN), PV::floating(kNaN), true},
      {PV::floating(kNaN), PV::floating(-kNaN), true},
      {PV::floating(kNaN), PV::floating(kInf), false},
      {PV::floating(kNaN), PV::integer(0), false},
      {PV::floating(0.0), PV::floating(-0.0), true},
      {PV::integer(1), PV::floating(1.0), false},
      {arr({PV::floating(-kNaN), PV::integer(1)}), arr({PV::floating(kNaN), PV::integer(1)}), true},
      {arr({PV::floating(kNaN)}), arr({PV::floating(kNaN), PV::floating(kNaN)}), false},
      {map({{"a", arr({PV::floating(kNaN)})}}), map({{"a", arr({PV::floating(-kNaN)})}}), true},
      {map({{"a", PV::integer(1)}}), map({{"b", PV::integer(1)}}), false},
      {vec({std::numeric_limits<float>::quiet_NaN()}), vec({-std::numeric_limits<float>::quiet_NaN()}), true},
      {vec({1.0f}), vec({-1.0f}), false},
      {PV::null(), PV::null(), true},
      {PV::string("x"), PV::string("y"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_key(c.a, c.b), c.same) << c.a.debug() << " vs " << c.b.debug();
    EXPECT_EQ(same_key(c.b, c.a), c.same) << c.b.debug() << " vs " << c.a.debug();
    // Different keys may share a hash by chance, so nothing is asked of the hashes of the other
    // rows.
    if (c.same) {
      EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.debug() << " vs " << c.b.debug();
    }
  }
}

TEST(PropertyValueTest, CopyIsDeep) {
  PV original = arr({map({{"k", PV::string("a string long enough for the heap")}})});
  PV copy = original;
  // The write goes through two levels, the list and the map inside it. Both must become the copy's
  // own, or the original's map would change with it.
  copy.as_array()[0].as_map()["k"] = PV::integer(1);
  EXPECT_EQ(original.as_array()[0].as_map().at("k").as_string(), "a string long enough for the heap");
  PV moved = std::move(copy);
  // Reading the source after the move is deliberate: a moved-from value must be null, not merely
  // unspecified.
  EXPECT_TRUE(copy.is_null());
  EXPECT_EQ(moved.as_array()[0].as_map().at("k"), PV::integer(1));
}

// A long text is held once however often its value is copied, also by many
// threads at once; the last copy to go frees it (the sanitizer build checks
// for leaks and double frees).
TEST(PropertyValueTest, LongStringsAreSharedNotCopied) {
  const std::string text(1 << 20, 'x');
  PV original = PV::string(text);
  PV copy = original;
  // The addresses are compared because equal text would also pass with two separate buffers.
  EXPECT_EQ(copy.as_string().data(), original.as_string().data());
  PV assigned;
  assigned = copy;
  EXPECT_EQ(assigned.as_string().data(), original.as_string().data());
  original = PV::integer(1);  // the others keep the text
  EXPECT_EQ(copy.as_string(), text);
  EXPECT_EQ(assigned, copy);

  // Each round adds a holder of the text and drops it again, 40,000 times over four threads. A
  // count that lost an update would free the text too early or leak it.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        PV mine = copy;
        if (mine.as_string().size() != text.size()) std::abort();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(copy.as_string(), text);
}

// A list's items are held once by all its copies until one of them asks to
// change them; the others never see the change. Taking an item out moves it
// from a list held alone and copies it from a shared one.
TEST(PropertyValueTest, ListsAreSharedUntilChanged) {
  const PV pair = arr({PV::integer(1), PV::string("a string long enough for the heap")});
  const PV original = arr({pair, PV::integer(3)});
  PV copy = original;
  // The const accessor only looks. The non-const one asks for a list to change, which would part a
  // shared copy from the original and spoil the comparison of addresses.
  EXPECT_EQ(&std::as_const(copy).as_array(), &original.as_array());

  // The list has two holders here, so the item is copied out and both lists stay whole, as the
  // next check shows.
  EXPECT_EQ(copy.take_item(0), pair);
  EXPECT_EQ(copy, original);

  // Asking for a changeable list is what separates the two; the push then lands in the copy's own
  // list.
  copy.as_array().push_back(PV::integer(4));
  EXPECT_NE(&std::as_const(copy).as_array(), &original.as_array());
  EXPECT_EQ(original, arr({pair, PV::integer(3)}));
  EXPECT_EQ(copy, arr({pair, PV::integer(3), PV::integer(4)}));

  // Now the copy holds its list alone, so the item is moved out. Its slot stays behind as null and
  // the list keeps its length, so later positions do not shift.
  EXPECT_EQ(copy.take_item(0), pair);
  EXPECT_TRUE(std::as_const(copy).as_array()[0].is_null());
  EXPECT_EQ(original, arr({pair, PV::integer(3)}));

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        PV mine = original;
        // Even rounds first make the list their own and then move the item out; odd rounds copy it
        // from the shared list. Dropping the last of the two items leaves item 0 in place, so both
        // paths must return the same pair.
        if (i % 2 == 0) mine.as_array().pop_back();
        if (mine.take_item(0) != pair) std::abort();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(original, arr({pair, PV::integer(3)}));
}

TEST(PropertyValueTest, MapsAreSharedUntilChanged) {
  const PV row = map({{"id", PV::integer(1)}, {"name", PV::string("a string long enough for the heap")}});
  PV copy = row;
  EXPECT_EQ(&std::as_const(copy).as_map(), &row.as_map());
  copy.as_map()["id"] = PV::integer(2);
  EXPECT_NE(&std::as_const(copy).as_map(), &row.as_map());
  EXPECT_EQ(row, map({{"id", PV::integer(1)}, {"name", PV::string("a string long enough for the heap")}}));
  EXPECT_EQ(copy.as_map().at("id"), PV::integer(2));
  // A map held by a shared list: taking the item shares the map, changing the taken one leaves the list's.
  const PV rows = arr({row, row});
  // The temporary shares its list with rows, so the item is taken from a list with two holders.
  PV taken = PV(rows).take_item(1);
  taken.as_map().erase("name");
  EXPECT_EQ(rows.as_array()[1], row);
  EXPECT_EQ(taken.as_map().size(), 1u);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        PV mine = row;
        if (i % 2 == 0) mine.as_map()["id"] = PV::integer(i);
        if (mine.as_map().at("name") != row.as_map().at("name")) std::abort();
      }
    });
  }
  for (auto& th : threads) th.join();
  // After 20,000 writes to id by the threads, 5,000 in each, the shared map must still hold its
  // first value.
  EXPECT_EQ(row.as_map().at("id"), PV::integer(1));
}

// Small lists take their blocks from a per-thread cache: lists made on one
// thread and freed on another, lists growing through every cached size and
// past it, and many at once (past what a thread keeps) all keep their items.
TEST(PropertyValueTest, SmallListsKeepTheirItemsAcrossThreads) {
  // The contents follow from n and seed alone, so check can work them out again without a stored
  // copy. For n = 5 and seed = 10 the items are twenty times 'a', 11, 12, twenty times 'd', and
  // 14.
  auto make = [](int n, int seed) {
    PV::Array items;
    for (int i = 0; i < n; ++i) {
      items.push_back(i % 3 == 0 ? PV::string(std::string(20, 'a' + i % 26)) : PV::integer(seed + i));
    }
    return PV::array(std::move(items));
  };
  // Returns a flag instead of asserting, so that a thread can record the outcome for the main
  // thread to report.
  auto check = [](const PV& v, int n, int seed) {
    const PV::Array& items = v.as_array();
    if (items.size() != static_cast<std::size_t>(n)) return false;
    for (int i = 0; i < n; ++i) {
      const bool ok = i % 3 == 0 ? items[i].as_string() == std::string(20, 'a' + i % 26)
                                 : items[i].as_integer() == seed + i;
      if (!ok) return false;
    }
    return true;
  };
  constexpr int kLists = 300'000;  // past one thread's cache of 32-byte blocks
  std::vector<PV> made(kLists);
  std::thread maker([&] {
    for (int i = 0; i < kLists; ++i) made[i] = make(i % 7, i);
  });
  // The join puts all the making before the freeing: the threads below read the finished lists
  // without a lock.
  maker.join();
  std::vector<bool> ok(4, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes the positions t, t + 4, t + 8 and so on, so no two threads touch the same
      // list.
      for (int i = t; i < kLists; i += 4) {
        if (!check(made[i], i % 7, i)) ok[t] = false;
        made[i] = PV();  // freed here, made on the other thread
      }
      // Growing one list through every size, item by item, reusing what was just freed.
      PV grown = PV::array({});
      for (int n = 0; n < 70; ++n) {
        grown.as_array().push_back(PV::integer(n));
        // This list dies at the end of each round, so its block is handed back between two steps
        // of growth. A block given out twice would show up as wrong items in one of the two lists.
        PV again = make(n % 5, n);
        if (!check(again, n % 5, n)) ok[t] = false;
      }
      // Checked once more after the growth, because an early item could have been lost in any
      // later move to a larger block.
      for (int n = 0; n < 70; ++n) {
        if (grown.as_array()[n].as_integer() != n) ok[t] = false;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << t;
}

// Index-key order: each row is (a, b, expected sign of cmp(a, b)).
TEST(PropertyValueTest, IndexKeyOrder) {
  struct Case {
    PV a, b;
    int expected;
  };
  // Kinds rank boolean, number, string, datetime, list, map, vector, duration, null. Integers and
  // floats compare by value, and on a tie the integer comes first: 1 before 1.0, but 2 after 1.5.
  // A list that is a prefix of another sorts before it. Maps go by their keys before their size,
  // so {b} follows {a, c}. Durations go by months first, so one month follows 400 days. Vectors do
  // not follow numeric order: {1.0} sorts before {-1.0}.
  const Case cases[] = {
      {PV::integer(1), PV::floating(1.0), -1},
      {PV::floating(1.0), PV::integer(1), 1},
      {PV::integer(2), PV::floating(1.5), 1},
      {PV::floating(-0.0), PV::floating(0.0), -1},
      {PV::floating(-kInf), PV::floating(-1e300), -1},
      {PV::floating(kNaN), PV::floating(kNaN), 0},
      // Every NaN is one key above every number, whatever its sign.
      {PV::floating(kNaN), PV::floating(-kNaN), 0},
      {PV::floating(-kNaN), PV::floating(-kInf), 1},
      {PV::floating(kInf), PV::floating(kNaN), -1},
      {PV::floating(kInf), PV::floating(-kNaN), -1},
      {PV::floating(-kNaN), arr({}), -1},
      {arr({PV::floating(-kNaN)}), arr({PV::floating(kNaN)}), 0},
      {PV::integer(-5), PV::floating(-kNaN), -1},
      {PV::integer(5), PV::floating(kNaN), -1},
      {PV::integer(std::numeric_limits<std::int64_t>::max()), PV::floating(-kNaN), -1},
      {PV::boolean(false), PV::boolean(true), -1},
      {PV::boolean(true), PV::integer(-100), -1},
      {PV::floating(1e300), PV::string(""), -1},
      {PV::string("ab"), PV::string("abc"), -1},
      {PV::string("b"), PV::string("abc"), 1},
      {PV::string("z"), PV::datetime(0), -1},
      {PV::datetime(1), PV::datetime(2), -1},
      {PV::datetime(9), arr({}), -1},
      {arr({PV::integer(1)}), arr({PV::integer(1), PV::integer(0)}), -1},
      {arr({PV::integer(2)}), arr({PV::integer(1), PV::integer(0)}), 1},
      {arr({}), map({}), -1},
      {map({{"b", PV::integer(0)}}), map({{"a", PV::integer(1)}, {"c", PV::integer(2)}}), 1},
      {map({{"a", PV::integer(1)}}), map({{"a", PV::integer(1)}, {"b", PV::integer(0)}}), -1},
      {map({{"a", PV::integer(1)}}), map({{"a", PV::integer(2)}}), -1},
      {map({}), vec({}), -1},
      {vec({1.0f}), vec({-1.0f}), -1},
      {vec({1.0f}), vec({1.0f, 0.0f}), -1},
      {vec({}), dur(0, 0, 0, 0), -1},
      {dur(1, 0, 0, 0), dur(0, 400, 0, 0), 1},
      {dur(0, 0, 1, 0), dur(0, 0, 1, 5), -1},
      {dur(0, 0, 0, 0), PV::null(), -1},
      {PV::null(), PV::null(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(PV::cmp(c.a, c.b)), c.expected) << c.a.debug() << " vs " << c.b.debug();
    // The swapped call must give the opposite sign, and a tie must stay a tie.
    EXPECT_EQ(sign(PV::cmp(c.b, c.a)), -c.expected) << c.b.debug() << " vs " << c.a.debug();
  }
}

TEST(PropertyValueTest, CypherOrder) {
  struct Case {
    PV a, b;
    int expected;
  };
  // The ranking differs from the index order: map, list, vector, string, boolean, number,
  // datetime, duration, null. NaN comes after every number, even the largest integer, yet before
  // any datetime. Null is last inside lists too, so [null] follows [1].
  const Case cases[] = {
      {map({{"z", PV::integer(1)}}), arr({}), -1},
      {arr({PV::integer(9)}), vec({0.0f}), -1},
      {arr({PV::null()}), arr({PV::integer(1)}), 1},
      {vec({5.0f}), PV::string(""), -1},
      {PV::string("zz"), PV::boolean(false), -1},
      {PV::boolean(true), PV::integer(-1), -1},
      {PV::integer(5), PV::datetime(1), -1},
      {PV::datetime(1), dur(-1, 0, 0, 0), -1},
      {PV::floating(kNaN), PV::floating(-kNaN), 0},
      {PV::floating(kNaN), PV::floating(kInf), 1},
      {PV::floating(-kNaN), PV::integer(std::numeric_limits<std::int64_t>::max()), 1},
      {PV::floating(kNaN), PV::datetime(-100), -1},
      {PV::integer(1), PV::floating(1.0), -1},
      {PV::floating(0.5), PV::integer(1), -1},
      {dur(1, 0, 0, 0), PV::null(), -1},
      {PV::null(), PV::null(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(cypher_order(c.a, c.b)), c.expected) << c.a.debug() << " vs " << c.b.debug();
    EXPECT_EQ(sign(cypher_order(c.b, c.a)), -c.expected) << c.b.debug() << " vs " << c.a.debug();
  }
}

TEST(PropertyValueTest, DebugText) {
  // The second text ends at its \0, because a plain literal is read as a C string; the third
  // passes a length of 4 and so keeps its zero byte. A precomposed é is printed as it is, while a
  // combining accent is escaped. Floats keep a decimal point, so 1.0 cannot be taken for an
  // integer, and very large or small ones switch to an exponent: 0.0001 is written out, 0.00001
  // becomes 1e-5.
  const std::pair<PV, const char*> cases[] = {
      {PV::string("name"), "String(\"name\")"},
      {PV::string("a\tb\r\n\\\"'\0x"), "String(\"a\\tb\\r\\n\\\\\\\"'\")"},
      {PV::string(std::string_view("z\0y\x01", 4)), "String(\"z\\0y\\u{1}\")"},
      {PV::string("caf\xc3\xa9 e\xcc\x81"), "String(\"caf\xc3\xa9 e\\u{301}\")"},
      {PV::integer(42), "Integer(42)"},
      {PV::integer(-7), "Integer(-7)"},
      {PV::datetime(0), "DateTime(0)"},
      {PV::floating(1.0), "Float(1.0)"},
      {PV::floating(0.5), "Float(0.5)"},
      {PV::floating(100.0), "Float(100.0)"},
      {PV::floating(0.0001), "Float(0.0001)"},
      {PV::floating(1234567.125), "Float(1234567.125)"},
      {PV::floating(-0.0), "Float(-0.0)"},
      {PV::floating(1e16), "Float(1e16)"},
      {PV::floating(0.00001), "Float(1e-5)"},
      {PV::floating(1.5e-5), "Float(1.5e-5)"},
      {PV::floating(-2.25e20), "Float(-2.25e20)"},
      {PV::floating(123.0), "Float(123.0)"},
      {PV::floating(kNaN), "Float(NaN)"},
      {PV::floating(kInf), "Float(inf)"},
      {PV::floating(-kInf), "Float(-inf)"},
      {PV::boolean(true), "Boolean(true)"},
      {arr({PV::integer(1), PV::string("x")}), "Array([Integer(1), String(\"x\")])"},
      {arr({}), "Array([])"},
      {map({{"name", PV::integer(30)}}), "Map({\"name\": Integer(30)})"},
      {map({}), "Map({})"},
      {vec({0.1f, 2.0f}), "Vector([0.1, 2.0])"},
      {dur(1, 2, 3, 0), "Duration { months: 1, days: 2, seconds: 3, nanos: 0 }"},
      {PV::null(), "Null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(v.debug(), text);
}

TEST(PropertyValueTest, JsonForm) {
  using nlohmann::json;
  // JSON has no NaN or infinity, so both become null, also inside a vector. A datetime becomes a
  // bare number and can no longer be told from an integer. Keys come out in byte order, capitals
  // first: B, a, b. Vector items are widened to double, which is why 0.1f shows as
  // 0.10000000149011612 here but as 0.1 in the debug text.
  const std::pair<PV, const char*> cases[] = {
      {PV::string("s"), R"("s")"},
      {PV::integer(-3), "-3"},
      {PV::datetime(1700000000000), "1700000000000"},
      {PV::floating(2.5), "2.5"},
      {PV::floating(kNaN), "null"},
      {PV::floating(-kInf), "null"},
      {PV::boolean(false), "false"},
      {arr({PV::integer(1), PV::null()}), "[1,null]"},
      {map({{"b", PV::integer(1)}, {"a", PV::integer(2)}, {"B", PV::integer(3)}}), R"({"B":3,"a":2,"b":1})"},
      {vec({0.1f, std::numeric_limits<float>::infinity()}), "[0.10000000149011612,null]"},
      {dur(1, 2, 3, 4), R"({"days":2,"months":1,"nanos":4,"seconds":3})"},
      {PV::null(), "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(v.to_json().dump(), text) << v.debug();
}

TEST(PropertyValueTest, Conversions) {
  auto items = arr({PV::integer(1), PV::string("x")}).as_list_items();
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->size(), 2u);
  // A vector converts too, each item becoming a float value; 0.5 is exact in both widths, so the
  // comparison needs no tolerance.
  auto from_vec = vec({0.5f}).as_list_items();
  ASSERT_TRUE(from_vec.has_value());
  EXPECT_EQ((*from_vec)[0], PV::floating(0.5));
  EXPECT_FALSE(map({}).as_list_items().has_value());
  EXPECT_FALSE(PV::string("x").as_list_items().has_value());

  EXPECT_EQ(arr({PV::integer(1), PV::floating(2.5)}).to_vector(), (PV::Vector{1.0f, 2.5f}));
  // One item that is not a number refuses the whole list; it is not skipped.
  EXPECT_FALSE(arr({PV::integer(1), PV::string("x")}).to_vector().has_value());
  // An empty list is a valid vector of no items, which callers must be able to tell from a
  // refusal.
  auto empty = arr({}).to_vector();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(PV::string("x").to_vector().has_value());
  EXPECT_EQ(vec({3.0f}).to_vector(), (PV::Vector{3.0f}));
}

// Random values over a pool that is rich in ties and special floats.
PV random_value(std::mt19937_64& rng, int depth = 0) {
  static const double floats[] = {0.0, -0.0, 1.0, -1.0, 0.5, kInf, -kInf, kNaN, -kNaN, 9007199254740992.0, 1e300};
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: it would round to 2^53, the value in
  // the float pool. An order that compared the two as doubles would call them tied, and could then
  // break transitivity with the integers around them.
  static const std::int64_t ints[] = {0, 1, -1, 5, -5, std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min(), 9007199254740993LL};
  // Cases 7 and up build containers and are drawn only at depths 0 and 1. From depth 2 on the draw
  // is among the seven plain kinds, so the recursion ends.
  switch (rng() % (depth < 2 ? 10 : 7)) {
    case 0: return PV::integer(ints[rng() % std::size(ints)]);
    case 1: return PV::floating(floats[rng() % std::size(floats)]);
    // One letter repeated once or twice gives just four texts, a, aa, b and bb, so ties and
    // prefixes come up often.
    case 2: return PV::string(std::string(1 + rng() % 2, static_cast<char>('a' + rng() % 2)));
    case 3: return PV::boolean(rng() % 2);
    case 4: return PV::datetime(static_cast<std::int64_t>(rng() % 3));
    case 5: return PV::null();
    case 6: return dur(rng() % 2, rng() % 2, 0, 0);
    case 7: {
      PV::Array a;
      for (int i = rng() % 3; i > 0; --i) a.push_back(random_value(rng, depth + 1));
      return PV::array(std::move(a));
    }
    case 8: {
      PV::Map m;
      for (int i = rng() % 3; i > 0; --i) m.emplace(std::string(1, static_cast<char>('a' + rng() % 3)), random_value(rng, depth + 1));
      return PV::map(std::move(m));
    }
    default: {
      PV::Vector v;
      for (int i = rng() % 3; i > 0; --i) v.push_back(static_cast<float>(floats[rng() % std::size(floats)]));
      return PV::vector(std::move(v));
    }
  }
}

// Both orders must be strict weak orders (sorting and ordered maps rely on it),
// and equal values must hash alike.
TEST(PropertyValueTest, RandomizedOrderAndHashLaws) {
  // The fixed seed makes a failing round come back when the same build runs again.
  std::mt19937_64 rng(20261213);
  using Cmp = std::weak_ordering (*)(const PV&, const PV&);
  const Cmp orders[] = {&PV::cmp, &cypher_order};
  for (int round = 0; round < 3000; ++round) {
    PV a = random_value(rng), b = random_value(rng), c = random_value(rng);
    for (Cmp order : orders) {
      const int ab = sign(order(a, b)), ba = sign(order(b, a)), bc = sign(order(b, c)), ac = sign(order(a, c));
      ASSERT_EQ(ab, -ba) << a.debug() << " / " << b.debug();
      ASSERT_EQ(sign(order(a, a)), 0) << a.debug();
      // Transitivity: when a is not after b and b not after c, a must not be after c. A sort given
      // an order that breaks this has undefined behavior.
      if (ab <= 0 && bc <= 0) {
        ASSERT_LE(ac, 0) << a.debug() << " / " << b.debug() << " / " << c.debug();
      }
      // Ties must carry over as well, or a value could tie with two others that are themselves
      // ordered, and an ordered map would have no consistent place for it.
      if (ab == 0 && bc == 0) {
        ASSERT_EQ(ac, 0) << a.debug() << " / " << b.debug() << " / " << c.debug();
      }
    }
    if (a == b) {
      ASSERT_EQ(a.hash(), b.hash()) << a.debug() << " / " << b.debug();
    }
    // Not covered by the check above: values holding a NaN are unequal to themselves but can be
    // the same key, and a hash table needs their hashes to agree.
    if (same_key(a, b)) {
      ASSERT_EQ(a.hash(), b.hash()) << a.debug() << " / " << b.debug();
    }
    // Plain equality cannot promise this, since a value with a NaN inside does not equal itself.
    ASSERT_TRUE(same_key(a, a)) << a.debug();
    PV copy = a;
    // Compared by order and not with ==, which would reject a faithful copy of a NaN.
    ASSERT_EQ(sign(PV::cmp(copy, a)), 0);
    ASSERT_EQ(copy.hash(), a.hash());
  }
}

}  // namespace
}  // namespace tavrisk::graph
