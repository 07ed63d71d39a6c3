// HierarchyError: the one error type of the hierarchy indexes. Plain data.
//
// The poset raises Cycles, the encoder Declined, the registry NoSuchIndex and
// AlreadyExists. Internal marks a broken precondition between the subsystem's
// own parts (a caller handing over data of the wrong shape): reported as a
// value rather than stopping the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graph/model/types.h"

namespace tavrisk::index::hierarchy {

class HierarchyError {
 public:
  enum class Kind { Cycles, Declined, NoSuchIndex, AlreadyExists, Internal };

  // `cycles`: each cycle's node ids in walk order, the first id repeated at the
  // end; `ordered`: nodes placed in the bottom-up order; `total`: poset nodes.
  static HierarchyError cycles(std::vector<std::vector<graph::NodeId>> cycles, std::uint64_t ordered,
                               std::uint64_t total);
  static HierarchyError declined(std::uint64_t width, std::uint64_t cap, std::uint64_t n);
  static HierarchyError no_such_index(std::string name);
  static HierarchyError already_exists(std::string name);
  static HierarchyError internal(std::string text);

  Kind kind() const { return kind_; }
  const std::vector<std::vector<graph::NodeId>>& cycle_list() const { return cycles_; }
  // Cycles: ordered nodes; Declined: the chain width.
  std::uint64_t first() const { return a_; }
  // Cycles: poset nodes; Declined: the cap.
  std::uint64_t second() const { return b_; }
  // Declined: poset nodes.
  std::uint64_t third() const { return c_; }
  // NoSuchIndex and AlreadyExists: the index name; Internal: the text.
  const std::string& text() const { return text_; }

  // The fixed display text of the kind.
  std::string to_string() const;

  friend bool operator==(const HierarchyError&, const HierarchyError&) = default;

 private:
  HierarchyError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::vector<std::vector<graph::NodeId>> cycles_;
  std::uint64_t a_ = 0;
  std::uint64_t b_ = 0;
  std::uint64_t c_ = 0;
  std::string text_;
};

}  // namespace tavrisk::index::hierarchy
