#include "app/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/deadline.h"
#include "common/os_error.h"

namespace talvenoro {
namespace {

bool is_fifo(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The door of the instance that holds the lock: our reading end and our own writer. Without
// one the claim still holds; later launches then find nobody answering.
std::pair<unique_fd, unique_fd> open_door(const fs::path& path) {
  struct stat st {};
  // Whatever else stands at the door's name (never our pipe) is replaced.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return {};
  unique_fd door(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!door || !is_fifo(door.get())) return {};
  unique_fd keeper(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!keeper) return {};
  return {std::move(door), std::move(keeper)};
}

// Knocks once; false while nobody holds the door open for reading.
bool knock(const fs::path& path) {
  unique_fd door(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!door || !is_fifo(door.get())) return false;
  for (;;) {
    if (::write(door.get(), "\n", 1) == 1) return true;
    if (errno == EINTR) continue;
    // A full pipe holds knocks enough: the running instance has its call waiting.
    return errno == EAGAIN;
  }
}

}  // namespace

size_t InstanceClaim::take_knocks() {
  size_t knocks = 0;
  if (!door_) return 0;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(door_.get(), buf, sizeof buf);
    if (n > 0) {
      knocks += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return knocks;
  }
}

Result<InstanceOutcome> claim_instance(const fs::path& folder, InstanceLimits limits) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return os_error(ec.value());
  const fs::path lock_path = folder / kInstanceLockName, door_path = folder / kInstanceDoorName;
  unique_fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return last_os_error();
  const Deadline door_wait(limits.door_wait);
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto [door, keeper] = open_door(door_path);
      return InstanceOutcome(InstanceClaim(std::move(lock), std::move(door), std::move(keeper)));
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return last_os_error();
    if (knock(door_path)) return InstanceOutcome(InstanceAsked{});
    // The holder is still starting (its door not yet open), or has just ended: the lock is
    // tried again, so a launch racing one that dies becomes the first itself.
    if (door_wait.expired()) return InstanceOutcome(InstanceSilent{});
    std::this_thread::sleep_for(limits.door_retry);
  }
}

}  // namespace talvenoro
