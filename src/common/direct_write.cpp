#include "common/direct_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"
#include "common/process.h"

namespace talvenoro {
namespace {

constexpr size_t kBlock = AlignedStorage::kAlign;
// Below this the cache pages cost little and a buffered write is as fast.
constexpr size_t kDirectAtLeast = size_t{1} << 20;

bool set_direct(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

}  // namespace

AlignedStorage SpareStorage::take(size_t size) {
  AlignedStorage storage;
  {
    std::lock_guard hold(lock_);
    storage = std::move(spare_);
    spare_ = AlignedStorage();
  }
  if (storage.block && storage.capacity >= size) return storage;
  storage.capacity = std::max<size_t>(1, (size + kBlock - 1) / kBlock) * kBlock;
  storage.block.reset(new (std::align_val_t{kBlock}) char[storage.capacity]);
  return storage;
}

void SpareStorage::give_back(AlignedStorage storage) {
  if (storage.capacity > keep_at_most_) return;
  std::lock_guard hold(lock_);
  if (spare_.capacity < storage.capacity) spare_ = std::move(storage);
}

size_t SpareStorage::kept() {
  std::lock_guard hold(lock_);
  return spare_.capacity;
}

DirectCalls system_direct_calls() { return DirectCalls{set_direct, ::write}; }

// Filling fresh cache pages (each zeroed first) cost most of a large write's time; whatever
// must reach stable storage is flushed by the caller either way.
Status append_bytes(int fd, uint64_t size, std::string_view bytes, DirectCalls calls) {
  const size_t whole = bytes.size() / kBlock * kBlock;
  const bool aligned = reinterpret_cast<uintptr_t>(bytes.data()) % kBlock == 0 && size % kBlock == 0;
  if (!aligned || whole < kDirectAtLeast || !calls.set_direct(fd, true)) return write_all(fd, bytes);
  size_t done = 0;
  while (done < whole) {
    const ssize_t n = calls.write(fd, bytes.data() + done, whole - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL) break;  // refused: nothing of this write went to the file
    if (n <= 0) {
      Status failed = last_os_error();
      (void)calls.set_direct(fd, false);
      return failed;
    }
    done += static_cast<size_t>(n);
  }
  if (!calls.set_direct(fd, false)) return last_os_error();
  return write_all(fd, bytes.substr(done));
}

}  // namespace talvenoro
