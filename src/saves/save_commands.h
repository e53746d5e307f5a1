#pragma once
// The page's two saving commands: pick a place in the save panel, write a file there in chunks.
#include <cstdint>
#include <filesystem>

#include "host/dispatcher.h"
#include "common/json_text.h"
#include "common/result.h"

namespace talvenoro {

// A part file may grow to exactly this size and no further.
inline constexpr uint64_t kMaxPartBytes = uint64_t{4} << 30;

// "name" → save panel → {"id", "name"} of a new save place, or null when cancelled.
Result<Json> save_pick(CommandCall& call);

// "id", "data" (base64), "first", "last", "auto" → null once the chunk is written (and, for
// the last one, the file is in place).
Result<Json> save_write(CommandCall& call);

// "." + target name + ".talvenoro-part" in the target's folder.
std::filesystem::path part_file_path(const std::filesystem::path& target);

}  // namespace talvenoro
