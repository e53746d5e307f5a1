#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvenoro {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes valid UTF-8 into scalar values; call only on valid input.
std::vector<char32_t> utf8_decode(std::string_view text);

// Appends one scalar value as UTF-8.
void utf8_append(std::string& out, char32_t c);

}  // namespace talvenoro

namespace talvenoro {

// Whether the scalar value has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without the White_Space characters at its end, or at both ends. Bytes that are not
// UTF-8 are never removed.
std::string_view strip_white_space_end(std::string_view text);
std::string_view strip_white_space(std::string_view text);

}  // namespace talvenoro
