#pragma once
// The URL reader for the addresses the web view reports, the settings name and the page
// hands in, read the way browsers read them: scheme and host in lower case (names through
// IDNA), "\" as "/" in http(s) addresses, dot segments removed, default ports dropped.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvenoro {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::string host;  // lower case; empty for an opaque URL
  std::optional<unsigned> port;  // none for the scheme's default
  std::string path;  // "/..." for hierarchical URLs; the opaque text otherwise
  std::optional<std::string> query;  // without "?"
  std::optional<std::string> fragment;  // without "#"
  bool opaque = false;  // data:, blob:, about: and the like: no host, no path segments

  // The whole address in the parser's serialisation.
  std::string text() const;
  // scheme://host[:port], the page origin of a hierarchical URL.
  std::string origin() const;
};

// The address, or the reason it is none ("empty host", "invalid port number", ...).
Result<Url> read_url(std::string_view text);
// The same without the reason.
std::optional<Url> parse_url(std::string_view text);

}  // namespace talvenoro
