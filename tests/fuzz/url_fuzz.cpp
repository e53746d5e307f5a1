// The URL reader takes every address the web view reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = talvenoro::parse_url(text);
  if (!url) return 0;
  // What the reader gives must read again to the same thing.
  auto again = talvenoro::parse_url(url->text());
  if (!again || again->text() != url->text() || again->host != url->host || again->origin() != url->origin())
    std::abort();
  return 0;
}
