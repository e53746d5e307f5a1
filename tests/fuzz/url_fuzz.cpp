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
  // Every part reads back as it was: nothing is decoded or re-escaped a second time.
  if (again->path != url->path || again->query != url->query || again->fragment != url->fragment ||
      again->username != url->username || again->password != url->password || again->port != url->port ||
      again->opaque != url->opaque)
    std::abort();
  return 0;
}
