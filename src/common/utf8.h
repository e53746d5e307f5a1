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
