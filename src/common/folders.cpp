#include "common/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace talvenoro {

std::optional<fs::path> home_folder() {
  const char* env = std::getenv("HOME");
  if (env != nullptr && *env != '\0') return fs::path(env);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

namespace {

Result<fs::path> under_home(const char* middle, std::string_view identifier) {
  auto home = home_folder();
  if (!home) return make_error("unknown path");
  return *home / middle / identifier;
}

}  // namespace

Result<fs::path> app_data_folder(std::string_view identifier) {
  return under_home("Library/Application Support", identifier);
}

Result<fs::path> app_cache_folder(std::string_view identifier) {
  return under_home("Library/Caches", identifier);
}

Result<fs::path> downloads_folder() {
  auto home = home_folder();
  if (!home) return make_error("unknown path");
  return *home / "Downloads";
}

}  // namespace talvenoro
