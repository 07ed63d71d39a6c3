#include <gtest/gtest.h>

#include "tavrisk-sdk/src/error.h"

namespace tavrisk::sdk {
namespace {

using Kind = TavriskError::Kind;

TEST(TavriskErrorTest, EveryKindShowsItsPrefixThenTheDetail) {
  const struct {
    Kind kind;
    const char* prefix;
  } cases[] = {
      {Kind::QueryError, "Query error: "},
      {Kind::ConnectionError, "Connection error: "},
      {Kind::ProtocolError, "Protocol error: "},
      {Kind::HttpError, "HTTP error: "},
      {Kind::SerializationError, "Serialization error: "},
      {Kind::IoError, "I/O error: "},
      {Kind::VectorIndexError, "Vector error: "},
      {Kind::AlgorithmError, "Algorithm error: "},
      {Kind::PersistenceError, "Persistence error: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TavriskError::prefix(c.kind), c.prefix);
    EXPECT_EQ(TavriskError(c.kind, "x \"y\"").to_string(), std::string(c.prefix) + "x \"y\"");
    // An empty detail leaves the prefix alone, trailing blank included.
    EXPECT_EQ(TavriskError(c.kind, "").to_string(), c.prefix);
  }
}

TEST(TavriskErrorTest, FactoriesPickTheirKind) {
  EXPECT_EQ(TavriskError::query("q").kind(), Kind::QueryError);
  EXPECT_EQ(TavriskError::http("error sending request").to_string(), "HTTP error: error sending request");
  EXPECT_EQ(TavriskError::vector_index("d").kind(), Kind::VectorIndexError);
  EXPECT_EQ(TavriskError::persistence("p").to_string(), "Persistence error: p");
}

}  // namespace
}  // namespace tavrisk::sdk
