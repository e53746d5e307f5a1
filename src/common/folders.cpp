#include "common/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace talvenoro {

std::optional<fs::path> choose_home(const char* env_home, const char* database_home) {
  if (env_home != nullptr && *env_home != '\0') return fs::path(env_home);
  if (database_home != nullptr && *database_home != '\0') return fs::path(database_home);
  return std::nullopt;
}

std::optional<fs::path> home_folder() {
  const char* env = std::getenv("HOME");
  if (env != nullptr && *env != '\0') return fs::path(env);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const char* database = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    database = found->pw_dir;
  return choose_home(env, database);
}

Result<fs::path> folder_under_home(const std::optional<fs::path>& home, std::string_view middle,
                                   std::string_view identifier) {
  if (!home) return make_error("unknown path");
  return *home / middle / identifier;
}

Result<fs::path> app_data_folder(std::string_view identifier) {
  return folder_under_home(home_folder(), "Library/Application Support", identifier);
}

Result<fs::path> app_cache_folder(std::string_view identifier) {
  return folder_under_home(home_folder(), "Library/Caches", identifier);
}

Result<fs::path> downloads_folder() {
  auto home = home_folder();
  if (!home) return make_error("unknown path");
  return *home / "Downloads";
}

}  // namespace talvenoro
