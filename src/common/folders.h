#pragma once
// Per-user folders. The resolver only computes paths; it creates nothing. The home folder is
// found once, at start, and the folders handed down as a Folders value.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvenoro {

namespace fs = std::filesystem;

// The given HOME value when set and not empty, else the user database's entry when not
// empty, else none.
std::optional<fs::path> home_folder(std::optional<std::string_view> env_home);

// The same choice from the two candidates (either may be null).
std::optional<fs::path> choose_home(const char* env_home, const char* database_home);

// home + middle + identifier, or "unknown path" without a home.
Result<fs::path> folder_under_home(const std::optional<fs::path>& home, std::string_view middle,
                                   std::string_view identifier);

// The user's folders for one application identifier.
struct Folders {
  std::optional<fs::path> home;
  std::string identifier;

  // home + "Library/Application Support" + identifier; "unknown path" without a home.
  Result<fs::path> app_data() const;
  // home + "Library/Caches" + identifier; "unknown path" without a home.
  Result<fs::path> app_cache() const;
  // home + "Downloads", not tested for existence.
  Result<fs::path> downloads() const;
};

}  // namespace talvenoro
