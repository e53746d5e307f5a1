#include "common/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace talvenoro {

std::optional<fs::path> choose_home(const char* env_home, const char* database_home) {
  if (env_home != nullptr && *env_home != '\0') return fs::path(env_home);
  if (database_home != nullptr && *database_home != '\0') return fs::path(database_home);
  return std::nullopt;
}

std::optional<fs::path> home_folder(std::optional<std::string_view> env_home) {
  if (env_home && !env_home->empty()) return fs::path(*env_home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const char* database = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    database = found->pw_dir;
  return choose_home(nullptr, database);
}

Result<fs::path> folder_under_home(const std::optional<fs::path>& home, std::string_view middle,
                                   std::string_view identifier) {
  if (!home) return make_error("unknown path");
  return *home / middle / identifier;
}

Result<fs::path> Folders::app_data() const { return folder_under_home(home, "Library/Application Support", identifier); }

Result<fs::path> Folders::app_cache() const { return folder_under_home(home, "Library/Caches", identifier); }

Result<fs::path> Folders::downloads() const {
  if (!home) return make_error("unknown path");
  return *home / "Downloads";
}

}  // namespace talvenoro
