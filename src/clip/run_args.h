#pragma once
// The engine's argument list as clip_run builds it from the page's "args".
#include <string>
#include <vector>

#include "common/folders.h"
#include "common/result.h"

namespace talvenoro {

struct Clip;

// At most this many elements in "args" (at least one: the sub-command).
inline constexpr size_t kMaxRunArgs = 60;
// A "--name" value holds at most this many bytes.
inline constexpr size_t kMaxNameBytes = 1000;

// The sub-command, then each element checked against the allow-list, with "--sent" and
// "--pick" turned into "--src" and a path. "--pick" looks its id up in clip.picked under the
// lock. Errors: "that is not a clipping job", "unknown job", "choose the video again", or
// the folder resolver's text.
Result<std::vector<std::string>> engine_arguments(const std::vector<std::string>& args, Clip& clip,
                                                  const Folders& folders);

}  // namespace talvenoro
