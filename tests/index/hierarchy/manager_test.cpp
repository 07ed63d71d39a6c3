#include <gtest/gtest.h>

#include "index/hierarchy/manager.h"

namespace tavrisk::index::hierarchy {
namespace {

TEST(HierarchyIndexManagerTest, EmptyRegistryTakesNoMeasureAndMarksNothing) {
  HierarchyIndexManager m;
  EXPECT_TRUE(m.is_empty());
  m.mark_stale_for_edge_type("PART_OF");
  EXPECT_EQ(m.update_measure(graph::NodeId(1), "cost", graph::PropertyValue::integer(5)), 0u);
  EXPECT_TRUE(m.is_empty());
}

}  // namespace
}  // namespace tavrisk::index::hierarchy
