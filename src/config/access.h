#pragma once
// The access rules: which commands a page may call, from which origins and windows.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/caller.h"

namespace talvenoro {

inline constexpr std::string_view kCapability = "talvenoro-remote";

// A URL pattern of the form "scheme://host[:port]/*": that scheme, exactly that host and
// port, any path.
struct UrlPattern {
  std::string scheme;
  std::string host;
  std::optional<unsigned> port;
  std::string text;  // as written, e.g. "https://app.talvenoro.com/*"
};

struct OriginContext {
  bool local = false;
  UrlPattern remote;  // only when not local
};

struct AccessRule {
  std::string command;
  OriginContext context;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

struct Permission {
  std::string identifier;  // "allow-clip-run", "deny-clip-run"
  std::string command;
  bool allow = true;
};

// Command name to its rules, in byte order of the names.
using AccessRules = std::map<std::string, std::vector<AccessRule>, std::less<>>;

// Three rules per granted command: window "main" in the local context, at the remote origin
// and at the maker's. Throws only if an origin cannot be parsed.
AccessRules build_access_rules(const std::vector<std::string_view>& commands, std::string_view remote_origin,
                               std::string_view maker_origin);

// An allow and a deny permission for each of the program's own commands, in byte order.
std::vector<Permission> own_permissions(const std::vector<std::string_view>& commands);

// Matches a wildcard pattern ("*" any run, "?" one character) against a whole label.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Whether a page address matches a URL pattern.
bool url_pattern_match(const UrlPattern& pattern, std::string_view page_url);

// The page origins some rule admits ("scheme://host[:port]", the local origin as
// kLocalOrigin), each once, in the order the rules name them.
std::vector<std::string> admitted_origins(const AccessRules& rules);

// The shell's access decision: some rule for the command admits the caller.
bool access_allowed(const AccessRules& rules, std::string_view command, const Caller& caller);

}  // namespace talvenoro
