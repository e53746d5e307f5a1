// Strict base64 decodes every chunk of file bytes the page sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Decoding is the inverse of encoding, and a text that decodes is the encoding of its bytes.
  if (talvenoro::base64_decode(talvenoro::base64_encode(text)) != std::string(text)) std::abort();
  if (auto bytes = talvenoro::base64_decode(text); bytes && talvenoro::base64_encode(*bytes) != text) std::abort();
  return 0;
}
