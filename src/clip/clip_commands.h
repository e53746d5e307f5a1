#pragma once
// The page's clipping commands (all but tool_do).
#include <cstdint>

#include "host/dispatcher.h"
#include "common/json_text.h"
#include "common/result.h"

namespace talvenoro {

// upload.mp4 may grow to exactly this size and no further.
inline constexpr uint64_t kMaxUploadBytes = uint64_t{4} << 30;
// One clip_read answers at most this many bytes.
inline constexpr uint64_t kClipReadPiece = uint64_t{3} << 20;

// "job", "data" (base64), "first" → null once the chunk is appended to the job's upload.mp4.
Result<Json> clip_put(CommandCall& call);

// "job", "file" (relative to the job folder), "offset" → up to 3 MiB from there, as base64.
Result<Json> clip_read(CommandCall& call);

// "path" → null once the file manager was asked to show it; only inside the clips folder.
Result<Json> clip_reveal(CommandCall& call);

// "run", "args", optional "input" → null once the engine has started; its output follows
// as window.talvenoroClip notices.
Result<Json> clip_run(CommandCall& call);

// "run" ("" for every run) → null; SIGTERM to each matching run.
Result<Json> clip_stop(CommandCall& call);

// The open panel for one video; {"id"} of a new job for it, or null when cancelled. Answers
// later, from the panel's completion.
Result<Json> clip_pick(CommandCall& call);

}  // namespace talvenoro
