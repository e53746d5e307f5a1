#pragma once
// One running instance per user. The first launch holds a lock on a file in the app data
// folder and keeps a named pipe (the door) open beside it; a later launch finds the lock
// taken, knocks on the door so the first brings its window to the front, and ends. The lock
// goes with the process however it ends, so nothing stale is left to clean up after a kill;
// a pipe left behind is reused by the next first launch.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "common/unique_fd.h"

namespace talvenoro {

namespace fs = std::filesystem;

inline constexpr std::string_view kInstanceLockName = "instance.lock";
inline constexpr std::string_view kInstanceDoorName = "instance.fifo";

struct InstanceLimits {
  // How long a later launch waits for the running one to open its door (it may be starting).
  std::chrono::milliseconds door_wait{10'000};
  std::chrono::milliseconds door_retry{20};
};

// The first instance's hold on the folder, kept for the whole run.
class InstanceClaim {
 public:
  InstanceClaim(unique_fd lock, unique_fd door, unique_fd keeper)
      : lock_(std::move(lock)), door_(std::move(door)), keeper_(std::move(keeper)) {}
  // Readable whenever a later launch has knocked; -1 when the door could not be opened.
  int door() const { return door_.get(); }
  // Takes every knock that is waiting; how many there were.
  size_t take_knocks();

 private:
  unique_fd lock_, door_;
  // Our own writer on the door: without one, the door reads as hung up once a knocker leaves.
  unique_fd keeper_;
};

// Another instance runs and has been asked to come to the front.
struct InstanceAsked {};
// Another instance holds the lock but never opened its door.
struct InstanceSilent {};

using InstanceOutcome = std::variant<InstanceClaim, InstanceAsked, InstanceSilent>;

// Claims folder (made when missing) for this process, or knocks on the instance that holds
// it. An error when the folder or the lock file cannot be had.
Result<InstanceOutcome> claim_instance(const fs::path& folder, InstanceLimits limits = {});

}  // namespace talvenoro
