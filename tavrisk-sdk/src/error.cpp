/*
 * Turns an error's kind and detail into the text shown to users, by looking up a fixed prefix and
 * joining the detail to it.
 */
#include "tavrisk-sdk/src/error.h"

namespace tavrisk::sdk {

std::string_view TavriskError::prefix(Kind kind) noexcept {
  switch (kind) {
    case Kind::QueryError:
      return "Query error: ";
    case Kind::ConnectionError:
      return "Connection error: ";
    case Kind::ProtocolError:
      return "Protocol error: ";
    case Kind::HttpError:
      return "HTTP error: ";
    case Kind::SerializationError:
      return "Serialization error: ";
    case Kind::IoError:
      return "I/O error: ";
    case Kind::VectorIndexError:
      return "Vector error: ";
    case Kind::AlgorithmError:
      return "Algorithm error: ";
    case Kind::PersistenceError:
      return "Persistence error: ";
  }
  // Reached only for a value outside the enumerators; the error then shows as its detail alone,
  // with no prefix.
  return {};
}

std::string TavriskError::to_string() const {
  const std::string_view p = prefix(kind_);
  std::string out;
  out.reserve(p.size() + detail_.size());
  out += p;
  out += detail_;
  return out;
}

}  // namespace tavrisk::sdk
