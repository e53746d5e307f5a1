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

}  // namespace talvenoro
