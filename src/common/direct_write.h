#pragma once
// Large appends of decoded page bytes (saved files, uploaded videos) that bypass the page
// cache, and the aligned storage they are decoded into, kept from one call for the next.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "common/result.h"

namespace talvenoro {

// Storage for one call's bytes, aligned for writes that bypass the page cache.
struct AlignedStorage {
  static constexpr size_t kAlign = 4096;
  struct Free {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kAlign}); }
  };
  std::unique_ptr<char[], Free> block;
  size_t capacity = 0;
};

// The storage the last call used, kept for the next under its own lock: fresh pages for every
// few MiB cost as much as decoding into them. Calls in flight at once each get their own.
class SpareStorage {
 public:
  static constexpr size_t kKeptBytes = size_t{16} << 20;
  explicit SpareStorage(size_t keep_at_most = kKeptBytes) : keep_at_most_(keep_at_most) {}

  // Storage for at least `size` bytes: the spare one when it is large enough, else new.
  AlignedStorage take(size_t size);
  // Keeps the storage for the next call, unless it is larger than the limit (a rare giant
  // call does not pin its memory) or smaller than the one already kept.
  void give_back(AlignedStorage storage);
  // The capacity kept now, 0 for none.
  size_t kept();

 private:
  std::mutex lock_;
  AlignedStorage spare_;  // under the lock
  const size_t keep_at_most_;
};

// Storage taken from a spare for one call and given back when the call ends.
class HeldStorage {
 public:
  HeldStorage(SpareStorage& spare, size_t size) : spare_(spare), storage_(spare.take(size)) {}
  ~HeldStorage() { spare_.give_back(std::move(storage_)); }
  HeldStorage(const HeldStorage&) = delete;
  HeldStorage& operator=(const HeldStorage&) = delete;
  char* data() { return storage_.block.get(); }

 private:
  SpareStorage& spare_;
  AlignedStorage storage_;
};

// The two system calls of a direct append; tests hand in ones that refuse.
struct DirectCalls {
  bool (*set_direct)(int fd, bool on);
  ssize_t (*write)(int fd, const void* bytes, size_t count);
};
DirectCalls system_direct_calls();

// Appends bytes to a file now `size` long, as one whole write (interrupted and short writes
// continue). When the bytes sit in aligned storage, the place is block-aligned and the call
// is large, the whole blocks bypass the page cache and the tail goes the usual way; a file
// system that refuses direct writes gets the usual write, with nothing written twice.
Status append_bytes(int fd, uint64_t size, std::string_view bytes, DirectCalls calls = system_direct_calls());

}  // namespace talvenoro
