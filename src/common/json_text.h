#pragma once
// JSON text as every subsystem writes it: compact, object keys in ascending byte order,
// the short escapes for " \ \b \f \n \r \t, \u00xx for the other controls below U+0020,
// and everything else (solidus, U+007F, C1 controls, all non-ASCII) written as is.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace talvenoro {

using Json = nlohmann::json;

// Compact JSON text; invalid UTF-8 inside strings becomes U+FFFD.
std::string to_json_text(const Json& value);

// One JSON value followed only by white space, or none.
std::optional<Json> parse_json(std::string_view text);

// A text as one JSON string literal.
std::string json_string(std::string_view text);

}  // namespace talvenoro
