#pragma once
// Per-user folders. The resolver only computes paths; it creates nothing.
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace talvenoro {

namespace fs = std::filesystem;

// HOME when set and not empty, else the user database's entry when not empty, else none.
std::optional<fs::path> home_folder();

// The same choice from the two candidates (either may be null).
std::optional<fs::path> choose_home(const char* env_home, const char* database_home);

// home + middle + identifier, or "unknown path" without a home.
Result<fs::path> folder_under_home(const std::optional<fs::path>& home, std::string_view middle,
                                   std::string_view identifier);

// home + "Library/Application Support" + identifier; "unknown path" without a home.
Result<fs::path> app_data_folder(std::string_view identifier);

// home + "Library/Caches" + identifier; "unknown path" without a home.
Result<fs::path> app_cache_folder(std::string_view identifier);

// home + "Downloads", not tested for existence.
Result<fs::path> downloads_folder();

}  // namespace talvenoro
