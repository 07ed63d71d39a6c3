/*
 * Makes the error values of the hierarchy indexes through one factory per kind and renders them as
 * text. A factory fills just the fields its kind uses. The counters are shared between kinds with
 * different meanings, so to_string looks at the kind before it reads them.
 */
#include "index/hierarchy/error.h"

#include <utility>

namespace tavrisk::index::hierarchy {

namespace {

// Cycles shown in the text; the rest are only counted.
constexpr std::size_t kCyclesShown = 5;
// Nodes shown of one cycle; a longer one is cut short and its size given, so
// that a cycle through a whole large graph still makes a readable text.
constexpr std::size_t kCycleNodesShown = 20;

}  // namespace

HierarchyError HierarchyError::cycles(std::vector<std::vector<graph::NodeId>> cycles, std::uint64_t ordered,
                                      std::uint64_t total) {
  HierarchyError e(Kind::Cycles);
  e.cycles_ = std::move(cycles);
  e.a_ = ordered;
  e.b_ = total;
  return e;
}

// Fields not set here keep their defaults, so the defaulted comparison finds two declined errors
// equal exactly when width, cap and n agree.
HierarchyError HierarchyError::declined(std::uint64_t width, std::uint64_t cap, std::uint64_t n) {
  HierarchyError e(Kind::Declined);
  e.a_ = width;
  e.b_ = cap;
  e.c_ = n;
  return e;
}

HierarchyError HierarchyError::no_such_index(std::string name) {
  HierarchyError e(Kind::NoSuchIndex);
  e.text_ = std::move(name);
  return e;
}

HierarchyError HierarchyError::already_exists(std::string name) {
  HierarchyError e(Kind::AlreadyExists);
  e.text_ = std::move(name);
  return e;
}

HierarchyError HierarchyError::internal(std::string text) {
  HierarchyError e(Kind::Internal);
  e.text_ = std::move(text);
  return e;
}

std::string HierarchyError::to_string() const {
  switch (kind_) {
    case Kind::Cycles: {
      // The guard keeps the unsigned subtraction from wrapping when ordered exceeds total. With 7
      // ordered of 10 the text says 3 of 10.
      const std::uint64_t unordered = b_ > a_ ? b_ - a_ : 0;
      std::string out = "covering relation has " + std::to_string(cycles_.size()) +
                        " cycle(s): " + std::to_string(unordered) + " of " + std::to_string(b_) +
                        " nodes could not be ordered";
      for (std::size_t i = 0; i < cycles_.size() && i < kCyclesShown; ++i) {
        out += "; ";
        const std::vector<graph::NodeId>& cycle = cycles_[i];
        // The walk repeats the first node at the end.
        const std::size_t nodes = cycle.empty() ? 0 : cycle.size() - 1;
        const bool cut = nodes > kCycleNodesShown;
        // A cycle of 20 nodes is a walk of 21 ids and is printed whole, closing id included; one
        // of 21 nodes prints its first 20 ids and then its size.
        const std::size_t shown = cut ? kCycleNodesShown : cycle.size();
        for (std::size_t j = 0; j < shown; ++j) {
          if (j > 0) out += " -> ";
          out += std::to_string(cycle[j].value);
        }
        if (cut) out += " -> ... (a cycle of " + std::to_string(nodes) + " nodes)";
      }
      if (cycles_.size() > kCyclesShown) {
        // With 7 cycles, 5 are printed and this adds "2 more".
        out += "; ... and " + std::to_string(cycles_.size() - kCyclesShown) + " more";
      }
      return out;
    }
    case Kind::Declined:
      return "hierarchy declined: chain width " + std::to_string(a_) + " exceeds cap " + std::to_string(b_) +
             " (~8\u00b7sqrt(" + std::to_string(c_) +
             ")); chain space is O(n\u00b7width) \u2014 use a 2-hop index for this poset";
    case Kind::NoSuchIndex:
      return "no hierarchy index named '" + text_ + "'";
    case Kind::AlreadyExists:
      return "hierarchy index '" + text_ + "' already exists";
    case Kind::Internal:
      return text_;
  }
  // Reached only if kind_ holds none of the listed enumerators, since every case above returns.
  return text_;
}

}  // namespace tavrisk::index::hierarchy
