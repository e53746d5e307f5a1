#include "common/direct_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/unique_fd.h"
#include "support/test_app.h"

namespace talvenoro {
namespace {

using testing::TempDir;

constexpr size_t kMiB = size_t{1} << 20;

std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

bool direct_is_on(int fd) { return (::fcntl(fd, F_GETFL) & O_DIRECT) != 0; }

// What the seams saw and how they refuse; one test at a time uses them.
struct Seam {
  int direct_writes = 0;   // writes made while O_DIRECT was on
  int refuse_after = -1;   // direct writes that pass before EINVAL; -1 never
  bool refuse_flag = false;
  size_t short_by = 0;     // each passing direct write takes this much less (a multiple of 4096)
};
Seam seam;

bool seam_set_direct(int fd, bool on) {
  if (on && seam.refuse_flag) {
    errno = EINVAL;
    return false;
  }
  return system_direct_calls().set_direct(fd, on);
}

ssize_t seam_write(int fd, const void* bytes, size_t count) {
  if (!direct_is_on(fd)) return ::write(fd, bytes, count);
  if (seam.refuse_after >= 0 && seam.direct_writes >= seam.refuse_after) {
    errno = EINVAL;
    return -1;
  }
  ++seam.direct_writes;
  if (seam.short_by > 0 && count > seam.short_by) count -= seam.short_by;
  return ::write(fd, bytes, count);
}

// Appends each piece as the commands do (decoded into spare storage, at the file's end) and
// answers the file's bytes; `shift` moves the bytes off the storage's alignment.
std::string append_all(const fs::path& file, const std::vector<std::string>& pieces, DirectCalls calls,
                       size_t shift = 0) {
  SpareStorage spare;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const int flags = i == 0 ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY | O_APPEND;
    unique_fd fd(::open(file.c_str(), flags | O_CLOEXEC, 0666));
    EXPECT_TRUE(fd);
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    HeldStorage held(spare, pieces[i].size() + shift);
    std::memcpy(held.data() + shift, pieces[i].data(), pieces[i].size());
    Status written = append_bytes(fd.get(), static_cast<uint64_t>(size), std::string_view(held.data() + shift, pieces[i].size()), calls);
    EXPECT_TRUE(written) << (written ? "" : written.error());
    EXPECT_FALSE(direct_is_on(fd.get())) << "the descriptor is left as it was opened";
    EXPECT_EQ(fd.close(), 0);
  }
  return read_file(file).value();
}

struct Row {
  const char* what;
  std::vector<size_t> sizes;
  bool goes_direct;  // whether any piece can bypass the cache
};

const Row kRows[] = {
    {"aligned 3 MiB pieces", {3 * kMiB, 3 * kMiB, 3 * kMiB}, true},
    {"aligned, then a tail of a few bytes", {3 * kMiB, 3 * kMiB, 5}, true},
    {"unaligned sizes", {3 * kMiB + 7, 2 * kMiB - 1}, true},
    {"an unaligned piece, then aligned ones at an unaligned place", {1000, 3 * kMiB, 3 * kMiB}, false},
    {"tiny pieces", {1, 2, 3, 0, 4096, 17}, false},
    {"just under the direct size", {kMiB - 4096, kMiB - 4096}, false},
    {"exactly the direct size, then a block", {kMiB, 4096, kMiB}, true},
    {"empty", {0}, false},
};

TEST(AppendBytes, EveryPieceSizeAndPlaceGivesExactlyTheConcatenatedBytes) {
  TempDir tmp;
  std::mt19937 rng(11);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> pieces;
    std::string whole;
    for (size_t n : row.sizes) {
      pieces.push_back(random_bytes(rng, n));
      whole += pieces.back();
    }
    seam = Seam{};
    const std::string got = append_all(tmp.path() / "file.bin", pieces, DirectCalls{seam_set_direct, seam_write});
    EXPECT_EQ(got.size(), whole.size());
    EXPECT_TRUE(got == whole);
    EXPECT_EQ(seam.direct_writes > 0, row.goes_direct);
    // The system's own calls, as the commands make them.
    const std::string plain = append_all(tmp.path() / "plain.bin", pieces, system_direct_calls());
    EXPECT_TRUE(plain == whole);
    // Bytes off the storage's alignment never go direct.
    seam = Seam{};
    EXPECT_TRUE(append_all(tmp.path() / "shifted.bin", pieces, DirectCalls{seam_set_direct, seam_write}, 1) == whole);
    EXPECT_EQ(seam.direct_writes, 0);
  }
}

// A file system that refuses direct writes, at the flag or at a write (also after some blocks
// went), or takes them in short steps: the rest goes through the cache, nothing twice.
TEST(AppendBytes, ARefusedOrShortDirectWriteFallsBackWithNothingWrittenTwice) {
  TempDir tmp;
  std::mt19937 rng(12);
  const std::vector<std::string> pieces = {random_bytes(rng, 3 * kMiB), random_bytes(rng, 3 * kMiB + 100),
                                           random_bytes(rng, 9)};
  const std::string whole = pieces[0] + pieces[1] + pieces[2];
  struct Case {
    const char* what;
    Seam seam;
    int direct_writes;
  };
  const Case cases[] = {
      {"flag refused", {.refuse_flag = true}, 0},
      {"first write refused", {.refuse_after = 0}, 0},
      {"refused after one write", {.refuse_after = 1, .short_by = kMiB}, 1},
      {"short writes", {.short_by = kMiB + 4096}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seam = c.seam;
    const std::string got = append_all(tmp.path() / "file.bin", pieces, DirectCalls{seam_set_direct, seam_write});
    EXPECT_EQ(got.size(), whole.size());
    EXPECT_TRUE(got == whole);
    EXPECT_EQ(seam.direct_writes, c.direct_writes);
  }
}

TEST(AppendBytes, AFailingWriteAnswersTheSystemsText) {
  TempDir tmp;
  unique_fd fd(::open((tmp.path() / "read-only").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
  ASSERT_TRUE(fd);
  SpareStorage spare;
  HeldStorage held(spare, 2 * kMiB);
  std::memset(held.data(), 'x', 2 * kMiB);
  for (size_t n : {size_t{10}, 2 * kMiB}) {
    Status written = append_bytes(fd.get(), 0, std::string_view(held.data(), n));
    ASSERT_FALSE(written) << n;
    EXPECT_EQ(written.error(), "Bad file descriptor (os error 9)") << n;
  }
}

TEST(SpareStorage, TheStorageIsReusedAlignedAndNotKeptWhenLarge) {
  SpareStorage spare(8 * kMiB);
  EXPECT_EQ(spare.kept(), 0u);
  AlignedStorage a = spare.take(3 * kMiB + 1);
  ASSERT_TRUE(a.block);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.block.get()) % AlignedStorage::kAlign, 0u);
  EXPECT_EQ(a.capacity, 3 * kMiB + 4096);
  char* first = a.block.get();
  spare.give_back(std::move(a));
  EXPECT_EQ(spare.kept(), 3 * kMiB + 4096);

  // A call that fits takes the same block, and the spare is empty while it is out.
  AlignedStorage b = spare.take(100);
  EXPECT_EQ(b.block.get(), first);
  EXPECT_EQ(spare.kept(), 0u);
  // Another call in flight at once gets storage of its own.
  AlignedStorage c = spare.take(100);
  EXPECT_NE(c.block.get(), first);
  spare.give_back(std::move(b));
  spare.give_back(std::move(c));  // smaller than the one kept: dropped
  EXPECT_EQ(spare.kept(), 3 * kMiB + 4096);
  EXPECT_EQ(spare.take(3 * kMiB).block.get(), first);

  // Over the limit: used once, not kept.
  AlignedStorage big = spare.take(8 * kMiB + 1);
  EXPECT_EQ(big.capacity, 8 * kMiB + 4096);
  spare.give_back(std::move(big));
  EXPECT_EQ(spare.kept(), 0u);
  // Exactly the limit is kept; an empty call still gets a block.
  spare.give_back(spare.take(8 * kMiB));
  EXPECT_EQ(spare.kept(), 8 * kMiB);
  SpareStorage other;
  AlignedStorage empty = other.take(0);
  EXPECT_TRUE(empty.block);
  EXPECT_EQ(empty.capacity, AlignedStorage::kAlign);
}

}  // namespace
}  // namespace talvenoro
