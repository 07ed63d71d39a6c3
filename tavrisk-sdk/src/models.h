// The client layer's result records: QueryResult with its SdkNode and SdkEdge
// entries, ServerStatus with its StorageStats, and the JSON value they hold.
//
// Ownership: plain values, moved from the producer (a client) to the caller;
// no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrisk::sdk {

// A JSON value. Integers stay signed (negative) or unsigned (from 0 up),
// other numbers are 64-bit floats; an object keeps its members in ascending
// byte order of their keys (std::map over std::string), whatever order they
// were inserted in.
using JsonValue = nlohmann::json;
using JsonObject = JsonValue::object_t;

namespace models {

struct SdkNode {
  std::string id;  // the node identifier in decimal
  std::vector<std::string> labels;
  JsonObject properties;
};

struct SdkEdge {
  std::string id;
  std::string source;
  std::string target;
  std::string type;
  JsonObject properties;
};

struct QueryResult {
  // The nodes and edges that the result's columns hold directly, each once.
  std::vector<SdkNode> nodes;
  std::vector<SdkEdge> edges;
  std::vector<std::string> columns;
  // One row per record, one value per column in column order.
  std::vector<std::vector<JsonValue>> records;
};

struct StorageStats {
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
};

struct ServerStatus {
  std::string status;
  std::string version;
  StorageStats storage;
};

}  // namespace models
}  // namespace tavrisk::sdk
