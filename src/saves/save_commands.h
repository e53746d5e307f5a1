#pragma once
// The page's two saving commands: pick a place in the save panel, write a file there in chunks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "common/json_text.h"
#include "common/result.h"

namespace talvenoro {

// A part file may grow to exactly this size and no further.
inline constexpr uint64_t kMaxPartBytes = uint64_t{4} << 30;

// Suggested names keep this many characters (Unicode scalar values).
inline constexpr size_t kMaxSuggestedChars = 200;

// "name" → save panel → {"id", "name"} of a new save place, or null when cancelled.
Result<Json> save_pick(CommandCall& call);

// "id", "data" (base64), "first", "last", "auto" → null once the chunk is written (and, for
// the last one, the file is in place).
Result<Json> save_write(CommandCall& call);

// The first 200 characters with slashes, colons, backslashes and controls made spaces.
std::string clean_save_name(std::string_view name);

// A cleaned name without leading and trailing Unicode white space (what the panel shows).
std::string trim_white_space(std::string_view text);

// "." + target name + ".talvenoro-part" in the target's folder.
std::filesystem::path part_file_path(const std::filesystem::path& target);

}  // namespace talvenoro
