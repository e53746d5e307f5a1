#pragma once
#include <cstddef>
#include <string>

#include "common/result.h"

namespace talvenoro {

// Bytes from the system's secure random source; a failure reads "OS Error: <errno>".
Result<std::string> random_bytes(size_t count);

// 16 random bytes as 32 lower-case hex digits (clip job ids, save-place ids).
Result<std::string> random_hex_id();

// ZeroMQ's base-85: every 4 bytes (big-endian) become 5 characters. Size must be a multiple of 4.
std::string z85_encode(std::string_view bytes);

// The per-launch invoke key: 16 random bytes as 20 Z85 characters.
Result<std::string> draw_invoke_key();

}  // namespace talvenoro
