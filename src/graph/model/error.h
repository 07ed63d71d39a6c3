// GraphError: the error of every store operation. Plain data.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "graph/model/types.h"

namespace tavrisk::graph {

// Pairs a kind of failure with one payload, either a number or a text. The constructor is private,
// so new values come from the static factories, which fix the payload that goes with each kind.
// Check kind() before reading a payload: the accessor that does not fit the kind returns only its
// filler, 0 or an empty string.
class GraphError {
 public:
  enum class Kind {
    NodeNotFound,
    EdgeNotFound,
    NodeAlreadyExists,
    EdgeAlreadyExists,
    InvalidEdgeSource,
    InvalidEdgeTarget,
    TransactionNotFound,
    TransactionNotActive,
    WriteConflict,
    ConstraintViolation,
  };

  static GraphError node_not_found(NodeId id) { return {Kind::NodeNotFound, id.value, {}}; }
  static GraphError edge_not_found(EdgeId id) { return {Kind::EdgeNotFound, id.value, {}}; }
  static GraphError node_already_exists(NodeId id) { return {Kind::NodeAlreadyExists, id.value, {}}; }
  static GraphError edge_already_exists(EdgeId id) { return {Kind::EdgeAlreadyExists, id.value, {}}; }
  // The number kept here is a node id, although the kind speaks of an edge.
  static GraphError invalid_edge_source(NodeId id) { return {Kind::InvalidEdgeSource, id.value, {}}; }
  static GraphError invalid_edge_target(NodeId id) { return {Kind::InvalidEdgeTarget, id.value, {}}; }
  static GraphError transaction_not_found(std::uint64_t tx) { return {Kind::TransactionNotFound, tx, {}}; }
  static GraphError transaction_not_active(std::uint64_t tx) { return {Kind::TransactionNotActive, tx, {}}; }
  // The text is the whole payload; number() then gives 0, which must not be read as an id.
  static GraphError write_conflict(std::string text) { return {Kind::WriteConflict, 0, std::move(text)}; }
  static GraphError constraint_violation(std::string text) { return {Kind::ConstraintViolation, 0, std::move(text)}; }

  Kind kind() const { return kind_; }
  std::uint64_t number() const { return number_; }
  const std::string& text() const { return text_; }

  // The fixed display text, e.g. "Node NodeId(5) not found".
  std::string to_string() const;

  // Kind, number and text must all match, so two write conflicts with different texts are unequal.
  friend bool operator==(const GraphError&, const GraphError&) = default;

 private:
  GraphError(Kind k, std::uint64_t n, std::string t) : kind_(k), number_(n), text_(std::move(t)) {}
  Kind kind_;
  std::uint64_t number_;
  std::string text_;
};

}  // namespace tavrisk::graph
