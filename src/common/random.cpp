#include "common/random.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace talvenoro {
namespace {

constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// getentropy takes at most 256 bytes a call.
constexpr size_t kEntropyChunk = 256;

}  // namespace

Result<std::string> random_bytes(size_t count) {
  std::string out(count, '\0');
  for (size_t done = 0; done < count; done += kEntropyChunk) {
    size_t n = std::min(kEntropyChunk, count - done);
    if (getentropy(out.data() + done, n) != 0) return make_error("OS Error: " + std::to_string(errno));
  }
  return out;
}

Result<std::string> random_hex_id() {
  auto bytes = random_bytes(16);
  if (!bytes) return std::move(bytes).take_error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char c : *bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string z85_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[i + k]);
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = kZ85[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::string> draw_invoke_key() {
  auto bytes = random_bytes(16);
  if (!bytes) return std::move(bytes).take_error();
  return z85_encode(*bytes);
}

}  // namespace talvenoro
