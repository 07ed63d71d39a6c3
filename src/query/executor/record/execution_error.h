// ExecutionError: the one error of query execution, shared by the executors,
// the evaluator and every physical operator. Plain value, no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavrisk::graph {
class GraphError;
}

namespace tavrisk::executor {

class ExecutionError {
 public:
  enum class Kind : std::uint8_t {
    GraphError,
    PlanningError,
    RuntimeError,
    TypeError,
    VariableNotFound,
  };

  ExecutionError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static ExecutionError graph(std::string message) { return {Kind::GraphError, std::move(message)}; }
  // The store error's display text becomes the message.
  static ExecutionError graph(const graph::GraphError& error);
  static ExecutionError planning(std::string message) { return {Kind::PlanningError, std::move(message)}; }
  static ExecutionError runtime(std::string message) { return {Kind::RuntimeError, std::move(message)}; }
  static ExecutionError type(std::string message) { return {Kind::TypeError, std::move(message)}; }
  static ExecutionError variable_not_found(std::string name) {
    return {Kind::VariableNotFound, std::move(name)};
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

  // Display text: the kind's prefix ("Runtime error: ", ...) and the message.
  std::string to_string() const;
  // Debug text: the kind's name and the quoted message, e.g. TypeError("...").
  std::string debug() const;

  static std::string_view prefix(Kind kind) noexcept;
  static std::string_view kind_name(Kind kind) noexcept;

  friend bool operator==(const ExecutionError&, const ExecutionError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

template <class T>
using ExecResult = std::expected<T, ExecutionError>;

}  // namespace tavrisk::executor
