#pragma once
// Standard base64 (RFC 4648 section 4) with "=" fill; the form every chunk of file bytes
// takes on the command channel.
#include <optional>
#include <string>
#include <string_view>

namespace talvenoro {

std::string base64_encode(std::string_view bytes);

// Strict: only the alphabet, length a multiple of 4, "=" only as the last one or two
// characters, and unused bits of the last symbol zero. Anything else gives none.
std::optional<std::string> base64_decode(std::string_view text);

// The same in two steps, for a caller that owns the storage: the length a text's bytes take
// (none when its length cannot be base64), then the bytes written there. Refuses what
// base64_decode refuses; a refused text leaves the storage's contents undefined.
std::optional<size_t> base64_decoded_size(std::string_view text);
bool base64_decode_to(std::string_view text, char* out);

}  // namespace talvenoro
