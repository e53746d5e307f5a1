#pragma once
#include <atomic>

namespace talvenoro {

// The tool-pack download's two flags.
struct Tools {
  std::atomic<bool> busy{false};  // a download thread runs
  std::atomic<bool> stop{false};  // that thread is asked to stop
};

}  // namespace talvenoro
