// The strict JSON reader of the remote client: server answers decoded into
// the result records, and the "error" text of a failed query's answer.
//
// Strict means: exactly one JSON value with only blanks, tabs, carriage
// returns and line feeds around it; every record field present, non-null and
// of its kind; a member that repeats in one record fails; arrays and objects
// nested more than kMaxJsonDepth deep fail; strings must be valid UTF-8.
// Members that name no field are skipped (they must still be well-formed),
// and a record may be written as an array of its fields in order.
//
// Stateless: every call owns its reader.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavrisk-sdk/src/models.h"

namespace tavrisk::sdk {

inline constexpr std::size_t kMaxJsonDepth = 128;

// Why a body did not decode ("missing field `version`", "invalid length 2,
// expected struct ServerStatus with 3 elements"), with the byte offset. It
// stays inside the HTTP error and is never part of a user-facing text.
struct DecodeError {
  std::string message;
};

std::expected<models::QueryResult, DecodeError> decode_query_result(std::string_view body);
std::expected<models::ServerStatus, DecodeError> decode_server_status(std::string_view body);

// Any JSON value, by the same rules (numbers: integers that fit 64 bits stay
// signed when negative and unsigned otherwise, the rest are floats; an object
// member that repeats keeps its last value).
std::expected<JsonValue, DecodeError> decode_json(std::string_view body);

// The message of a failed query's answer: the "error" member when the body is
// a JSON object whose "error" is a string; nothing otherwise.
std::optional<std::string> decode_error_message(std::string_view body);

}  // namespace tavrisk::sdk
