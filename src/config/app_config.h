#pragma once
// The compiled-in application configuration: identity, access rules, own permissions,
// embedded page and default window icon. Built once at start, immutable afterwards.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/access.h"
#include "config/settings.h"

namespace talvenoro {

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
  Settings settings;  // as the run routine read them
  std::string product_name;
  Version version;
  std::string identifier;
  std::vector<std::string> capabilities;
  bool global_script_interface = false;
  AccessRules access;
  std::vector<Permission> permissions;
  PackageInfo package;
  Assets assets;
  WindowIcon default_icon;
};

// The names the access rules grant: the program's commands and the shell's window commands.
struct GrantedCommands {
  std::vector<std::string_view> program;
  std::vector<std::string_view> window;
};

// The embedded assets the program carries (the one placeholder page).
Assets embedded_assets();

// Builds the whole configuration from the settings. Throws only if a setting cannot be parsed.
AppConfig generated_context(const Settings& settings, Assets assets, const GrantedCommands& commands);

// "0.7.0" as its three numbers; throws on anything else.
Version parse_version(std::string_view text);

}  // namespace talvenoro
