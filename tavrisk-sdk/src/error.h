// TavriskError: the one error of every client operation. Nine kinds, each
// shown as its fixed prefix followed directly by the detail text.
//
// Ownership: a plain value that owns its detail; no lock, movable between
// threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrisk::sdk {

class TavriskError {
 public:
  // The order is part of the contract.
  enum class Kind : std::uint8_t {
    QueryError,
    ConnectionError,
    ProtocolError,
    HttpError,
    SerializationError,
    IoError,
    VectorIndexError,
    AlgorithmError,
    PersistenceError,
  };

  TavriskError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static TavriskError query(std::string detail) { return {Kind::QueryError, std::move(detail)}; }
  static TavriskError connection(std::string detail) { return {Kind::ConnectionError, std::move(detail)}; }
  static TavriskError protocol(std::string detail) { return {Kind::ProtocolError, std::move(detail)}; }
  // The detail is the HTTP client error's text ("error sending request for url (...)").
  static TavriskError http(std::string detail) { return {Kind::HttpError, std::move(detail)}; }
  // The detail is the JSON error's message.
  static TavriskError serialization(std::string detail) { return {Kind::SerializationError, std::move(detail)}; }
  // The detail is the input/output error's message.
  static TavriskError io(std::string detail) { return {Kind::IoError, std::move(detail)}; }
  static TavriskError vector_index(std::string detail) { return {Kind::VectorIndexError, std::move(detail)}; }
  static TavriskError algorithm(std::string detail) { return {Kind::AlgorithmError, std::move(detail)}; }
  static TavriskError persistence(std::string detail) { return {Kind::PersistenceError, std::move(detail)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

  // "Query error: ", "Connection error: ", ...: every prefix ends in ": ".
  static std::string_view prefix(Kind kind) noexcept;
  // The prefix followed directly by the detail, nothing else.
  std::string to_string() const;

  friend bool operator==(const TavriskError&, const TavriskError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace tavrisk::sdk
