#pragma once
// Compiled-in settings. Each program links one generated definition of them (the product's
// values, or a test build's), made by CMake from the cache variables of the same names. The
// run routine reads them once, as a Settings value, and hands that down; nothing else reads
// the constants.
#include <cstdint>
#include <string>
#include <string_view>

namespace talvenoro::settings {

extern const std::string_view VERSION;  // "0.7.0", from the project's version
extern const std::string_view APP_IDENTIFIER;
extern const std::string_view REMOTE_ORIGIN;
extern const std::string_view MAKER_ORIGIN;
extern const std::string_view DESIGN_SERVICE_HOST;
extern const std::string_view PACK_BASE_URL;  // ends in "/"; piece names are appended
extern const uint64_t PACK_SIZE;               // exact bytes of the joined pack
extern const std::string_view PACK_DIGEST;
extern const std::string_view APPLE_AUTH_HOST;
extern const std::string_view GOOGLE_AUTH_HOST;
// The engine's link sites, comma-separated.
extern const std::string_view SITES;

}  // namespace talvenoro::settings

namespace talvenoro {

struct Settings {
  std::string version;
  std::string app_identifier;
  std::string remote_origin;
  std::string maker_origin;
  std::string design_service_host;
  std::string pack_base_url;
  uint64_t pack_size = 0;
  std::string pack_digest;
  std::string apple_auth_host;
  std::string google_auth_host;
  std::string sites;
};

// This program's compiled-in settings as one value.
Settings compiled_settings();

}  // namespace talvenoro
