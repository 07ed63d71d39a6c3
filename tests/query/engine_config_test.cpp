/*
 * Checks how query settings are read from text and from the process environment, where an absent
 * or malformed value gives the default instead of an error. The environment test changes variables
 * of the whole process and unsets them when done.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "query/engine_config.h"

namespace tavrisk::query {
namespace {

TEST(EngineConfigTest, TimeoutTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> seconds;
  };
  // A single leading plus is accepted; 18446744073709551615 is 2^64 - 1, so one more overflows and
  // gives nullopt instead of wrapping.
  const Case cases[] = {
      {"30", 30},
      {"+30", 30},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {" 30", std::nullopt},
      {"30s", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++3", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_timeout_seconds(c.text), c.seconds) << c.text;
}

TEST(EngineConfigTest, EnvironmentReads) {
  ::unsetenv("TAVRISK_QUERY_TIMEOUT");
  EXPECT_EQ(read_query_timeout_seconds(), 120u);
  ::setenv("TAVRISK_QUERY_TIMEOUT", "+7", 1);
  EXPECT_EQ(read_query_timeout_seconds(), 7u);
  ::setenv("TAVRISK_QUERY_TIMEOUT", "30s", 1);
  // Neither the 30 before the suffix nor the earlier 7 survives: each call reads the variable
  // again.
  EXPECT_EQ(read_query_timeout_seconds(), 120u);
  ::unsetenv("TAVRISK_QUERY_TIMEOUT");

  // Matching is exact, with no trimming or case folding.
  const char* off[] = {"TRUE", "1", " true", "true ", ""};
  for (const char* v : off) {
    ::setenv("TAVRISK_GRAPH_NATIVE", v, 1);
    EXPECT_FALSE(read_graph_native_switch()) << v;
  }
  ::setenv("TAVRISK_GRAPH_NATIVE", "true", 1);
  EXPECT_TRUE(read_graph_native_switch());
  ::unsetenv("TAVRISK_GRAPH_NATIVE");
  EXPECT_FALSE(read_graph_native_switch());
}

}  // namespace
}  // namespace tavrisk::query
