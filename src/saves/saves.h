#pragma once
// The saving subsystem's state: every place the user picked, by id.
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/direct_write.h"

namespace talvenoro {

struct SavePlace {
  std::filesystem::path path;
  uint64_t wrote = 0;  // target's mtime (ms) after our last completed save; 0 for none
  uint64_t at = 0;     // when it was picked (ms since 1970)
};

struct Saves {
  std::mutex lock;
  std::unordered_map<std::string, SavePlace> places;  // under the lock
  // What the last chunk was decoded into, for the next (its own lock, not the one above).
  SpareStorage spare;
};

}  // namespace talvenoro
