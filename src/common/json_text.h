#pragma once
// JSON text as every subsystem writes it: compact, object keys in ascending byte order,
// the short escapes for " \ \b \f \n \r \t, \u00xx for the other controls below U+0020,
// and everything else (solidus, U+007F, C1 controls, all non-ASCII) written as is.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvenoro {

using Json = nlohmann::json;

// Compact JSON text; invalid UTF-8 inside strings becomes U+FFFD.
std::string to_json_text(const Json& value);

// Deepest nesting of arrays and objects parse_json reads: copying and writing a value recurse,
// and outside text must not take a thread's stack.
inline constexpr size_t kMaxJsonDepth = 512;

// One JSON value followed only by white space, or none. Nested deeper than kMaxJsonDepth: none.
// A lone surrogate escape (what JSON.stringify writes for half a pair) reads as U+FFFD.
std::optional<Json> parse_json(std::string_view text);

// The same reading with each long string of a large text (a file's chunk of base64) left where
// it stands: in the value such a string is a placeholder, and `strings` holds its text, which
// lives as long as the text read. Copying megabytes into the value costs as much as reading it.
struct JsonKeepingText {
  Json value;
  std::vector<std::string_view> strings;
};
std::optional<JsonKeepingText> parse_json_keeping_text(std::string_view text);
// The text a placeholder of that reading stands for; none for every other value.
std::optional<std::string_view> kept_string(const JsonKeepingText& read, const Json& value);
// Copies the kept strings into the value's placeholders, anywhere inside it.
void fill_kept_strings(Json& value, const std::vector<std::string_view>& strings);

// For a text parse_json reads as an object: the source text of the member named key, the last
// one when the key repeats (the one the reader keeps); none when there is no such member.
std::optional<std::string_view> json_member_text(std::string_view text, std::string_view key);

// For a text parse_json reads as an array: the source text of each element, in order.
std::vector<std::string_view> json_element_texts(std::string_view text);

// A text as one JSON string literal.
std::string json_string(std::string_view text);

}  // namespace talvenoro
