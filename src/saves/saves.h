#pragma once
// The saving subsystem's state: every place the user picked, by id.
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <unordered_map>

namespace talvenoro {

struct SavePlace {
  std::filesystem::path path;
  uint64_t wrote = 0;  // target's mtime (ms) after our last completed save; 0 for none
  uint64_t at = 0;     // when it was picked (ms since 1970)
};

// Storage for one chunk's bytes, aligned for writes that bypass the page cache.
struct ChunkStorage {
  static constexpr size_t kAlign = 4096;
  struct Free {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kAlign}); }
  };
  std::unique_ptr<char[], Free> block;
  size_t capacity = 0;
};

struct Saves {
  std::mutex lock;
  std::unordered_map<std::string, SavePlace> places;  // under the lock
  // What the last chunk used, for the next (under the lock): fresh pages for every 4 MiB
  // cost as much as decoding into them.
  ChunkStorage spare;
};

}  // namespace talvenoro
