#pragma once
// The tool pack's state: the download's two flags, and what a download fetches.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace talvenoro {

// Where the pack lies and how it is proven: base address (ends in "/"), the joined
// archive's exact size and its SHA-256 in lower-case hex.
struct PackSource {
  std::string base_url;
  uint64_t size = 0;
  std::string digest;
};


// The download's waits; tests shorten them.
struct ToolLimits {
  std::chrono::milliseconds poll{200};  // between looks at a running curl
  uint64_t piece_max = 26214400;          // the largest piece (25 MiB), announced or not
};

struct Tools {
  std::atomic<bool> busy{false};  // a download thread runs
  std::atomic<bool> stop{false};  // that thread is asked to stop
  // Another pack than the settings' one; set before any "get" (tests hand in their own).
  std::optional<PackSource> pack;
  ToolLimits limits;
};

}  // namespace talvenoro
