// The JSON reader takes every argument object the page sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "fuzz/json_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = talvenoro::parse_json(text);
  if (!value) return 0;
  // Text after a NUL byte is never part of what was read.
  if (text.find('\0') != std::string_view::npos) std::abort();
  talvenoro::fuzz::check_read_value(text, *value);
  // Our own writing of a value reads back as the same value.
  const std::string written = talvenoro::to_json_text(*value);
  auto again = talvenoro::parse_json(written);
  if (!again || talvenoro::to_json_text(*again) != written) std::abort();
  return 0;
}
