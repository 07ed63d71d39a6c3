// VectorError: the error of the vector indexes. Plain data, no lock.
#pragma once

#include <cstddef>
#include <string>

namespace tavrisk::vector {

// Holds a failure as a kind plus the data it uses: a text, or for a dimension mismatch two sizes.
// The private constructor leaves building new errors to the four factories, which set unused
// fields to empty or zero, and to_string derives the message from the kind.
class VectorError {
 public:
  enum class Kind { IndexFailure, IoFailure, DimensionMismatch, SearchFailed };

  static VectorError index_failure(std::string text) { return {Kind::IndexFailure, std::move(text), 0, 0}; }
  static VectorError io_failure(std::string text) { return {Kind::IoFailure, std::move(text), 0, 0}; }
  // Both sizes share a type, so swapped arguments still compile and would reverse the advice.
  static VectorError dimension_mismatch(std::size_t expected, std::size_t got) {
    return {Kind::DimensionMismatch, {}, expected, got};
  }
  static VectorError search_failed(std::string text) { return {Kind::SearchFailed, std::move(text), 0, 0}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::size_t expected() const { return expected_; }
  std::size_t got() const { return got_; }

  // The display text, e.g. "Index error: ..." or the dimension-mismatch advice.
  std::string to_string() const {
    switch (kind_) {
      case Kind::IndexFailure: return "Index error: " + text_;
      case Kind::IoFailure: return "IO error: " + text_;
      case Kind::SearchFailed: return "Search failed: " + text_;
      case Kind::DimensionMismatch: {
        const std::string got = std::to_string(got_);
        // With expected 1536 and got 768, the advice names 768, the size that fits the rejected
        // vector.
        return "Dimension mismatch: the index expects " + std::to_string(expected_) + "-dimensional vectors, got " +
               got + ". Set the index dimension with CREATE VECTOR INDEX ... OPTIONS {dimensions: " + got +
               "} (the default is 1536 when `dimensions` is omitted).";
      }
    }
    // Reached only by a value outside the enum, since each kind returns above.
    return {};
  }

  // The text counts too, so equal kinds with different wording compare unequal.
  friend bool operator==(const VectorError&, const VectorError&) = default;

 private:
  VectorError(Kind kind, std::string text, std::size_t expected, std::size_t got)
      : kind_(kind), text_(std::move(text)), expected_(expected), got_(got) {}

  Kind kind_;
  std::string text_;
  std::size_t expected_;
  std::size_t got_;
};

}  // namespace tavrisk::vector
