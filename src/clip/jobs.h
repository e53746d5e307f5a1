#pragma once
// Clip job folders: the id rule, where a job lives, and the exported clips folder.
#include <filesystem>
#include <string_view>

#include "common/folders.h"
#include "common/result.h"

namespace talvenoro {

namespace fs = std::filesystem;

// 1 to 40 bytes of "a"-"z", "0"-"9" and "-", not beginning with "-". Guards every page word
// that reaches a path or the engine's command line.
bool is_clip_token(std::string_view text);

// A job id is a token of at least this many bytes.
inline constexpr size_t kMinJobIdBytes = 4;

// home + "Library/Caches/Talvenoro/clipping" + job; "unknown job" for a bad id. Touches nothing.
Result<fs::path> clip_job_dir(const Folders& folders, std::string_view job);

// home + "Movies/Talvenoro Clips", where exported clips go.
Result<fs::path> clips_folder(const Folders& folders);

// True when path equals folder or lies below it, compared component by component.
bool is_inside(const fs::path& path, const fs::path& folder);

}  // namespace talvenoro
