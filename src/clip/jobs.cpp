#include "clip/jobs.h"

#include <algorithm>

#include "common/folders.h"

namespace talvenoro {

constexpr size_t kMaxTokenBytes = 40;

bool is_clip_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxTokenBytes || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Result<fs::path> clip_job_dir(const Folders& folders, std::string_view job) {
  if (!is_clip_token(job) || job.size() < kMinJobIdBytes) return make_error("unknown job");
  auto root = folder_under_home(folders.home, "Library/Caches/Talvenoro", "clipping");
  if (!root) return std::move(root).take_error();
  return *root / job;
}

Result<fs::path> clips_folder(const Folders& folders) {
  return folder_under_home(folders.home, "Movies", "Talvenoro Clips");
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A trailing separator on the folder reads as an empty last component.
    if (f->empty() && std::next(f) == folder.end()) return true;
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace talvenoro
