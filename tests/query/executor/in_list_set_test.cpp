// The hashed IN list answers exactly what the walk over the list answers, for
// every value it decides, over lists mixing every kind (numbers that compare
// equal across kinds, nulls, NaN, nested lists and maps).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "query/executor/eval/binary.h"
#include "query/executor/eval/in_list_set.h"

namespace tavrisk::executor {
namespace {

using graph::PropertyValue;

// Builds values that are easy to confuse, and they serve both as list items and as the values
// looked up. 2^53 + 1 has no exact double, so a comparison that converted it would take it for
// 2^53; the pool holds both integers and the double 2^53 to expose that. The two durations differ
// only in their last field, and the two maps only in the kind of the number under one key.
std::vector<PropertyValue> pool() {
  constexpr std::int64_t k53 = std::int64_t{1} << 53;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PropertyValue::Map m1;
  m1.emplace("a", PropertyValue::integer(1));
  PropertyValue::Map m2;
  m2.emplace("a", PropertyValue::floating(1.0));
  return {
      PropertyValue::null(),
      PropertyValue::integer(0),
      PropertyValue::integer(1),
      PropertyValue::integer(-3),
      PropertyValue::integer(k53),
      PropertyValue::integer(k53 + 1),
      PropertyValue::floating(0.0),
      PropertyValue::floating(-0.0),
      PropertyValue::floating(1.0),
      PropertyValue::floating(2.5),
      PropertyValue::floating(static_cast<double>(k53)),
      PropertyValue::floating(nan),
      PropertyValue::string("1"),
      PropertyValue::string("true"),
      PropertyValue::string(""),
      PropertyValue::boolean(true),
      PropertyValue::boolean(false),
      PropertyValue::datetime(1),
      PropertyValue::duration(graph::Duration{0, 1, 0, 0}),
      PropertyValue::duration(graph::Duration{0, 1, 0, 5}),
      PropertyValue::array({PropertyValue::integer(1)}),
      PropertyValue::array({PropertyValue::floating(1.0)}),
      PropertyValue::array({PropertyValue::null()}),
      PropertyValue::array({}),
      PropertyValue::map(m1),
      PropertyValue::map(m2),
  };
}

// Renders a result so that no answer, a null answer and a boolean answer stay three different
// texts, which lets two optional results be compared as strings.
std::string text(const std::optional<PropertyValue>& v) {
  if (!v) return "<none>";
  std::string out;
  v->append_debug(out);
  return out;
}

// The fixed seed makes a failing list come back on the next run, and the failure message prints
// both the value and the list.
TEST(InListSet, AgreesWithTheWalkOverTheList) {
  const std::vector<PropertyValue> values = pool();
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
  // Both bounds are inclusive, so empty lists occur as well as lists of up to 24 items with
  // repeats.
  std::uniform_int_distribution<std::size_t> length(0, 24);
  for (int round = 0; round < 400; ++round) {
    PropertyValue::Array items;
    const std::size_t n = length(rng);
    for (std::size_t i = 0; i < n; ++i) items.push_back(values[pick(rng)]);
    const PropertyValue list = PropertyValue::array(std::move(items));
    // The constructor is used directly because build() refuses short lists, and those must agree
    // with the walk too.
    const InListSet set(list);
    for (const PropertyValue& v : values) {
      const std::optional<PropertyValue> decided = set.decide(v);
      const std::optional<PropertyValue> walked = eval_in_list(v, list);
      // This concerns only the value looked up; arrays and maps still occur as items in the lists
      // that scalars are checked against.
      if (v.is(graph::PropertyKind::Array) || v.is(graph::PropertyKind::Map)) {
        EXPECT_FALSE(decided.has_value());  // left to the walk
        continue;
      }
      ASSERT_TRUE(decided.has_value());
      std::string shown;
      list.append_debug(shown);
      EXPECT_EQ(text(decided), text(walked)) << text(v) << " IN " << shown;
    }
  }
}

TEST(InListSet, BuiltOnlyForLongLiteralLists) {
  PropertyValue::Array seven(7, PropertyValue::integer(1));
  EXPECT_EQ(InListSet::build(PropertyValue::array(seven)), nullptr);
  // The eighth item makes the list long enough although it holds just two distinct values, so
  // length is what counts, not variety.
  seven.push_back(PropertyValue::integer(2));
  ASSERT_NE(InListSet::build(PropertyValue::array(seven)), nullptr);
  EXPECT_EQ(InListSet::build(PropertyValue::integer(1)), nullptr);
  // Distinct items in list order, nulls and NaN left out, 1 and 1.0 one item.
  const PropertyValue list = PropertyValue::array({PropertyValue::integer(3), PropertyValue::null(),
                                                   PropertyValue::floating(3.0), PropertyValue::string("3"),
                                                   PropertyValue::floating(std::nan("")), PropertyValue::integer(1)});
  // Six items leave three: 3.0 falls to the earlier 3, while the string "3" stays apart from the
  // number.
  const InListSet set(list);
  std::vector<std::string> items;
  for (const PropertyValue* item : set.distinct_items()) items.push_back(text(*item));
  EXPECT_EQ(items, (std::vector<std::string>{text(PropertyValue::integer(3)), text(PropertyValue::string("3")),
                                             text(PropertyValue::integer(1))}));
}

}  // namespace
}  // namespace tavrisk::executor
