#pragma once
// The compiled-in application configuration: identity, access rules, own permissions,
// embedded page and default window icon. Built once at start, immutable afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvenoro {

// The shell's own origin for pages served from the embedded assets.
inline constexpr std::string_view kLocalScheme = "talvenoro";
inline constexpr std::string_view kLocalOrigin = "talvenoro://localhost";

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

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct WindowIcon {
  const unsigned char* rgba = nullptr;  // borrowed, width * height * 4 bytes
  unsigned width = 0, height = 0;
};

// Embedded assets by path ("/index.html").
using Assets = std::map<std::string, std::string, std::less<>>;

struct AppConfig {
  std::string product_name;
  Version version;
  std::string identifier;
  std::vector<std::string> capabilities;
  bool global_script_interface = false;
  // Command name to its rules, in byte order of the names.
  std::map<std::string, std::vector<AccessRule>, std::less<>> access;
  std::vector<Permission> permissions;
  PackageInfo package;
  Assets assets;
  WindowIcon default_icon;
};

// The caller of one command, as the shell's intake knows it.
struct Caller {
  std::string page_url;  // the address (or origin) of the calling page
  std::string window_label;
  std::string webview_label;
};

// The program's fifteen commands, in byte order.
const std::vector<std::string_view>& program_commands();

// The embedded assets the program carries (the one placeholder page).
Assets embedded_assets();

// Builds the whole configuration from constants. Throws only if a constant cannot be parsed.
AppConfig generated_context(Assets assets);

// Matches a wildcard pattern ("*" any run, "?" one character) against a whole label.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Whether a page address matches a URL pattern.
bool url_pattern_match(const UrlPattern& pattern, std::string_view page_url);

// The shell's access decision: some rule for the command admits the caller.
bool access_allowed(const AppConfig& config, std::string_view command, const Caller& caller);

}  // namespace talvenoro
