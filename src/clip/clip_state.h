#pragma once
// The clipping state: videos picked per job, and the engine runs that are going.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "clip/kit.h"
#include "common/direct_write.h"

namespace talvenoro {

class App;

struct Clip {
  std::mutex lock;
  std::map<std::string, std::filesystem::path> picked;  // job id to the chosen video
  std::map<std::string, uint32_t> running;             // run id to the engine's pid
  // What clip_run writes into the kit folder; set once before any run, never under the lock.
  ClipKit kit = embedded_kit();
  // What the last clip_put piece was decoded into, for the next (its own lock, not the one
  // above: the uploads take no lock of the state).
  SpareStorage spare;
  // The same for the pieces clip_read reads.
  SpareStorage read_spare;
};

// Empties Clip.running and sends SIGTERM to each run through the kill program, waiting for
// each; failures are swallowed.
void stop_all_runs(App& app, Clip& clip);

}  // namespace talvenoro
